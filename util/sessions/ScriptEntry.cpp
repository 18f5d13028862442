/*
 * Holds one script line together with its sub-stream sessions and condenses their signals into one
 * result for the line. sessions() takes over the map and listens to its members; the line reports
 * itself initialized once all of them are, and failed as soon as one reports an error.
 */
#include "ScriptEntry.h"

#include "ScriptEntrySession.h"

ScriptEntry::ScriptEntry(unsigned short scriptEntryID_, const QString& name_, const NTPRange& range_, bool mute_,
    bool pint_, short speed_, double volumeFactor_, bool privateServer_, bool lastLine_, QObject* parent)
    : QObject(parent)
    , name(name_)
    , range(range_)
    , mute(mute_)
    , pint(pint_)
    , speed(speed_)
    , scriptEntryID(scriptEntryID_)
    , privateServer(privateServer_)
    , lastLine(lastLine_)
    , volumeFactor(volumeFactor_)
{
}

ScriptEntry::~ScriptEntry()
{
    blockSignals(true);
    // The line owns the sessions handed to sessions() and deletes them here.
    qDeleteAll(subStreamSessions);
}

bool ScriptEntry::sessions(const QMap<unsigned short, ScriptEntrySession*>& newSessions)
{
    // Sessions can be set once. A refused map is not stored, so its sessions stay with the caller.
    if (!subStreamSessions.isEmpty()) {
        qWarning("ScriptEntry::sessions() ScriptEntrySessions available");
        return false;
    }
    subStreamSessions = newSessions;
    for (ScriptEntrySession* s : newSessions) {
        qDebug("ScriptEntry::sessions() connect");
        connect(s, &ScriptEntrySession::signalInitialized, this, &ScriptEntry::slotSessionInitialized);
        connect(s, &ScriptEntrySession::signalError, this, &ScriptEntry::slotSessionError);
    }
    // A sub-stream on a session that another script established is ready before anyone listened.
    for (ScriptEntrySession* s : newSessions) {
        // If all sessions are ready already, signalInitialized goes out before this method
        // returns, so receivers must be connected beforehand.
        if (s->state() == ScriptEntrySession::STATE_INITIALIZED)
            slotSessionInitialized(s->scriptEntrySessionID());
    }
    return true;
}

ScriptEntrySession* ScriptEntry::session(unsigned short scriptEntrySessionID) const
{
    return subStreamSessions.value(scriptEntrySessionID, nullptr);
}

bool ScriptEntry::isAnySessionNotReady() const
{
    for (const ScriptEntrySession* s : subStreamSessions) {
        if (!s->isFinished())
            return true;
    }
    return false;
}

bool ScriptEntry::hasVideo() const
{
    for (const ScriptEntrySession* s : subStreamSessions) {
        if (s->getSubStreamId().contains(QLatin1String("video:")))
            return true;
    }
    return false;
}

bool ScriptEntry::hasAudioVideo() const
{
    if (subStreamSessions.size() <= 1)
        return false;
    bool audio = false;
    bool video = false;
    for (const ScriptEntrySession* s : subStreamSessions) {
        const QString id = s->getSubStreamId();
        audio = audio || id.contains(QLatin1String("audio:"));
        video = video || id.contains(QLatin1String("video:"));
    }
    return audio && video;
}

bool ScriptEntry::isMultiTrackAudioStream() const
{
    // Without this check an empty map would pass the loop and count as multi-track.
    if (subStreamSessions.size() <= 1)
        return false;
    for (const ScriptEntrySession* s : subStreamSessions) {
        if (!s->getSubStreamId().contains(QLatin1String("audio:")))
            return false;
    }
    return true;
}

void ScriptEntry::slotSessionInitialized(unsigned short scriptEntrySessionID)
{
    qDebug("ScriptEntry::slotSessionInitialized(%u) line %u", unsigned(scriptEntrySessionID), unsigned(scriptEntryID));
    ScriptEntrySession* reporting = session(scriptEntrySessionID);
    // A line without length plays the whole recording that the server announces.
    if (range.begin == range.end && reporting)
        range = reporting->streamRange();
    // With three sessions, the first two reports normally end here and the third completes the
    // line.
    for (const ScriptEntrySession* s : subStreamSessions) {
        if (s->state() != ScriptEntrySession::STATE_INITIALIZED)
            return;
    }
    // A repeated report from a session does not announce the line twice. After a failure the state
    // differs, so the line can still become initialized and is then announced.
    if (state == STATE_INITIALIZED)
        return;
    state = STATE_INITIALIZED;
    emit signalInitialized(scriptEntryID);
}

void ScriptEntry::slotSessionError(unsigned short scriptEntrySessionID, QString error)
{
    qDebug("ScriptEntry::slotSessionError(%u) line %u: %s", unsigned(scriptEntrySessionID), unsigned(scriptEntryID),
           qUtf8Printable(error));
    // One failing session fails the whole line, even if others are ready; further errors are
    // passed on too.
    state = STATE_FAILED;
    emit signalError(scriptEntryID, scriptEntrySessionID, error);
}
