/*
 * Keeps a list of loaded scripts, finds records by script id and dialog, and turns each command
 * into signals and report lines. An interpreted script goes from setScript through
 * onScriptLoadFinished, which chooses the first line's stream; onPlaybackSessionReady then seeks,
 * sets the range and starts playback if the script is running. Later line changes, by setPosition
 * or at an end of range, take the same way through chooseLineStream. Downloads reach their record
 * through recordOfSender instead and answer in their own slots. The record's state decides what
 * start, halt and setPosition may do, so it is changed before the signals that depend on it.
 */
#include "streams/ScriptHandler.h"

#include "shell/RcpReplies.h"

#include "widgets/workstationhelpers.h"

#include "ScriptEntry.h"
#include "ScriptEntrySession.h"
#include "ScriptInterpreter.h"
#include "ScriptUnitDownloader.h"
#include "UserContext.h"

#include <QMap>

#include <algorithm>

#include <cmath>

namespace workstation {

namespace {

const QString kLocalRecord = QStringLiteral("LOCAL_RECORD");
const QString kAllScripts = QStringLiteral("*");

// The duration placeholder stands twice in this line; info() fills it with 0 seconds.
const QString kScriptInfo = QStringLiteral("230 \"%1\" \"%2\" 0 %3 %3 SCRIPTINFO");
const QString kScriptState = QStringLiteral("231 \"%1\" \"%2\" %3 SCRIPTSTATE");
const QString kScriptPosition = QStringLiteral("233 \"%1\" \"%2\" \"%3\" %4 %5 SCRIPTPOS");

ScriptHandler*& instance()
{
    // Returned by reference so that getInstance can fill the pointer and destroyInstance can clear
    // it.
    static ScriptHandler* handler = nullptr;
    return handler;
}

QString seconds(double value)
{
    // Two decimals in plain notation, never an exponent: 1.5 gives "1.50".
    return QString::number(value, 'f', 2);
}

QString positionLine(const LoadedScript& script, const QString& stream, const NTPTimestamp& time, double positionMs)
{
    // The stream time goes out as Unix seconds, the script position as seconds from milliseconds:
    // 12340 becomes "12.34".
    return rcp::fill(kScriptPosition, script.scriptId, script.dialog, stream, seconds(time.toUnixTime()),
        seconds(positionMs / 1000));
}

// A script position in whole milliseconds; false for one that no script holds (negative, not a
// number, beyond the counter).
bool wholeMilliseconds(double ms, quint64* out)
{
    // The upper bound is 2 to the power of 64, the first value beyond quint64; converting a double
    // outside the range would be undefined. A fraction is cut off, so 1234.9 gives 1234. On
    // failure the output stays untouched.
    if (!std::isfinite(ms) || ms < 0 || ms >= 18446744073709551616.0)
        return false;
    *out = quint64(ms);
    return true;
}

} // namespace

ScriptHandler* ScriptHandler::getInstance()
{
    ScriptHandler*& handler = instance();
    if (!handler)
        handler = new ScriptHandler;
    return handler;
}

void ScriptHandler::destroyInstance()
{
    delete instance();
    // Cleared so that a later getInstance makes a new handler instead of returning a dangling
    // pointer.
    instance() = nullptr;
}

ScriptHandler::ScriptHandler()
{
    qRegisterMetaType<NTPRange>("NTPRange");
    qRegisterMetaType<NTPTimestamp>("NTPTimestamp");
}

// Records still held here go without a 231 line or a release signal; releaseAll must run first if
// clients are to hear of them.
ScriptHandler::~ScriptHandler() = default;

bool ScriptHandler::canLoad(const QString& scriptId, const QString& dialog) const
{
    // setScript releases the held script before adding the new one, so a replacement does not
    // raise the count, even at the limit.
    if (find(scriptId, dialog))
        return true;
    const auto ofDialog = std::count_if(
        m_scripts.cbegin(), m_scripts.cend(), [&dialog](const auto& script) { return script->dialog == dialog; });
    return ofDialog < kMaxScriptsPerDevice && m_scripts.size() < size_t(kMaxScripts);
}

void ScriptHandler::releaseAll()
{
    // Each pass removes at least the front record, so the loop ends; releaseScript takes its
    // arguments by reference, and references into the record would dangle once it is destroyed.
    while (!m_scripts.empty()) {
        // Copies: the record goes during the release.
        const QString scriptId = m_scripts.front()->scriptId;
        const QString dialog = m_scripts.front()->dialog;
        releaseScript(scriptId, dialog, true);
    }
}

LoadedScript* ScriptHandler::find(const QString& scriptId, const QString& dialog) const
{
    for (const auto& script : m_scripts) {
        if (script->dialog == dialog && script->scriptId == scriptId)
            return script.get();
    }
    return nullptr;
}

LoadedScript* ScriptHandler::firstOfDialog(const QString& dialog) const
{
    // Records stand in load order, so with several scripts in one dialog the oldest one receives
    // the dialog's reports. The search ends at that record, even if it is a download and the
    // answer is null.
    for (const auto& script : m_scripts) {
        if (script->dialog == dialog)
            return script->interpreter ? script.get() : nullptr;
    }
    return nullptr;
}

LoadedScript* ScriptHandler::recordOfSender() const
{
    // Valid only inside a slot that a signal invoked. Elsewhere sender() is null, and null would
    // match the first record, as each record leaves one of its two pointers empty.
    const QObject* from = sender();
    for (const auto& script : m_scripts) {
        if (script->interpreter.data() == from || script->downloader.data() == from)
            return script.get();
    }
    return nullptr;
}

void ScriptHandler::sendInfo(const LoadedScript& script, double durationSeconds)
{
    emit rcpMessage(rcp::fill(kScriptInfo, script.scriptId, script.dialog, seconds(durationSeconds)));
}

void ScriptHandler::sendState(const QString& scriptId, const QString& dialog, int state)
{
    emit rcpMessage(rcp::fill(kScriptState, scriptId, dialog, QString::number(state)));
}

void ScriptHandler::sendPosition(const LoadedScript& script)
{
    emit rcpMessage(positionLine(script, script.stream, script.streamTime, script.position));
}

void ScriptHandler::takeLine(LoadedScript* script, quint16 line)
{
    // The line must exist, because the entry is used unchecked: callers pass a number the
    // interpreter has just returned or that they have looked up. Position and stream time are not
    // touched here and remain the caller's task.
    const ScriptEntry* entry = script->interpreter->getScriptEntry(line);
    script->line = line;
    script->duration = double(script->interpreter->getDuration());
    script->range = entry->range;
    // The suffix selects the recording source: an entry "abc" on the private server becomes
    // "abc(L)", otherwise "abc(S)".
    script->stream = entry->name + (entry->privateServer ? QStringLiteral("(L)") : QStringLiteral("(S)"));
    script->volumeFactor = entry->volumeFactor;
    script->speed = entry->speed;
}

void ScriptHandler::chooseLineStream(const LoadedScript& script)
{
    const ScriptEntry* entry = script.interpreter->getScriptEntry(script.line);
    // Needs takeLine first, since the stream name comes from the record while the mute and pint
    // flags are read from the entry. Seeking and starting wait for onPlaybackSessionReady.
    emit chooseStream(script.dialog, script.stream, entry->mute, entry->pint, true);
}

void ScriptHandler::setScript(const QString& scriptId, const QString& dialog, const QString& script)
{
    // Replaces a script of the same id without a "not ready" line for an interpreted one; the new
    // load reports its own result.
    releaseScript(scriptId, dialog, false);
    auto record = std::make_unique<LoadedScript>();
    record->scriptId = scriptId;
    record->dialog = dialog;
    const QString context = *UserContext::getInstance();

    if (dialog == kLocalRecord) {
        record->downloader = QSharedPointer<ScriptUnitDownloader>::create();
        ScriptUnitDownloader* downloader = record->downloader.data();
        connect(downloader, &ScriptUnitDownloader::downloadReadyForStart, this, &ScriptHandler::onDownloadReady);
        connect(downloader, &ScriptUnitDownloader::downloadFinished, this, &ScriptHandler::onDownloadFinished);
        // The slot name has two overloads, so the one for downloads must be picked explicitly.
        connect(downloader, &ScriptUnitDownloader::positionUpdate, this,
            qOverload<qulonglong, qulonglong, ushort, const QString&, const QString&, const NTPTimestamp&>(
                &ScriptHandler::onPositionUpdate));
        // Stored before the download begins, so that recordOfSender finds the record even if a
        // signal arrives during the call. The raw pointer stays valid, as the moved record still
        // owns the object.
        m_scripts.push_back(std::move(record));
        downloader->downLoadToPrivateRecordSession(context, script);
        return;
    }

    record->interpreter = QSharedPointer<ScriptInterpreter>::create(context);
    ScriptInterpreter* interpreter = record->interpreter.data();
    connect(interpreter, &ScriptInterpreter::signalLoadFinished, this, &ScriptHandler::onScriptLoadFinished);
    // In the list before loading for the same reason: a load that finishes inside loadScript must
    // already find its record.
    m_scripts.push_back(std::move(record));
    // A text without a single valid line loads nothing and would never report: it fails at once.
    if (!interpreter->loadScript(script) || interpreter->getNumOfScriptEntries() == 0)
        releaseScript(scriptId, dialog, true);
}

void ScriptHandler::releaseScript(const QString& scriptId, const QString& dialog, bool notify)
{
    // Every match goes, each under its own id: "*" is all scripts of the dialog.
    bool released = false;
    // No increment after a removal, because erasing moves the next record to the same index. With
    // matches at 0 and 1, index 0 is handled twice.
    for (size_t i = 0; i < m_scripts.size();) {
        LoadedScript* script = m_scripts[i].get();
        if (script->dialog != dialog || (scriptId != kAllScripts && script->scriptId != scriptId)) {
            ++i;
            continue;
        }
        // Taken out of the list but kept alive to the end of this pass: its id is still needed for
        // the report, while a slot reacting to the signals no longer finds the script.
        std::unique_ptr<LoadedScript> taken = std::move(m_scripts[i]);
        m_scripts.erase(m_scripts.begin() + ptrdiff_t(i));
        released = true;
        if (taken->downloader) {
            taken->downloader->unload();
            // The download's end is always reported.
            sendState(taken->scriptId, dialog, ScriptNotReady);
        } else {
            taken->interpreter->unloadScript();
            // The overload with one argument is the signal, not a recursive call.
            emit releaseScript(dialog);
            if (notify)
                sendState(taken->scriptId, dialog, ScriptNotReady);
        }
    }
    // A release of an unknown id is still answered with state 3; "*" on a dialog without scripts
    // stays silent.
    if (!released && notify && scriptId != kAllScripts)
        sendState(scriptId, dialog, ScriptNotReady);
}

void ScriptHandler::onScriptLoadFinished(bool error, const QString& errortext)
{
    LoadedScript* script = recordOfSender();
    if (!script)
        return;
    qDebug("%s script \"%s\" of \"%s\" loaded%s%s", ZOL_CODE_POSITION, qUtf8Printable(script->scriptId),
        qUtf8Printable(script->dialog), error ? ", error: " : "", qUtf8Printable(errortext));
    script->position = 0;
    NTPTimestamp time;
    quint16 line = 0;
    QMap<unsigned short, ScriptEntrySession*> sessions;
    // The error flag is only logged. What decides is whether position 0 leads to a line, so a
    // script reported with an error can still become ready.
    if (!script->interpreter->getStreamParamFromScriptPosition(0, time, line, sessions)) {
        // Nothing to play: the record says what the clients are told.
        script->state = ScriptNotReady;
        sendState(script->scriptId, script->dialog, ScriptNotReady);
        return;
    }
    script->state = ScriptStopped;
    // Time, line and state must be in the record before the stream is chosen, because
    // onPlaybackSessionReady reads them and may run during that signal.
    script->streamTime = time;
    takeLine(script, line);
    chooseLineStream(*script);
    sendInfo(*script, script->duration / 1000);
    sendState(script->scriptId, script->dialog, ScriptStopped);
    sendPosition(*script);
}

void ScriptHandler::onPlaybackSessionReady(const QString& dialog, bool valid)
{
    LoadedScript* script = firstOfDialog(dialog);
    if (!script)
        return;
    if (!valid) {
        sendState(script->scriptId, dialog, ScriptNotReady);
        return;
    }
    // Position and range go out before the start, so that playback begins at the right place and
    // within the current line. A script that was running when its line changed resumes here
    // without a new start command.
    emit positionAbsolute(dialog, script->stream, script->streamTime);
    emit setRange(dialog, script->stream, script->range);
    if (script->state == ScriptRunning)
        emit startScript(dialog, script->stream, script->interval, script->volumeFactor, script->speed);
}

void ScriptHandler::start(const QString& scriptId, const QString& dialog, int interval)
{
    LoadedScript* script = find(scriptId, dialog);
    if (!script) {
        sendState(scriptId, dialog, ScriptNotReady);
        return;
    }
    if (script->downloader) {
        // Only a stopped or paused download can start; a running or not ready one is merely
        // answered with its state. Nothing is reported on a successful start, and an interval of 0
        // leaves the downloader's setting alone.
        if (script->state == ScriptStopped || script->state == ScriptPaused) {
            script->state = ScriptRunning;
            script->downloader->start();
            if (interval > 0)
                script->downloader->updatePositionEveryMS(unsigned(interval));
            return;
        }
        sendState(scriptId, dialog, script->state);
        return;
    }
    if (script->state != ScriptNotReady) {
        script->state = ScriptRunning;
        // Kept so that onPlaybackSessionReady can repeat the start with the same interval after a
        // line change.
        script->interval = interval;
        emit startScript(dialog, script->stream, interval, script->volumeFactor, script->speed);
    }
    sendState(scriptId, dialog, script->state);
}

void ScriptHandler::pause(const QString& scriptId, const QString& dialog)
{
    halt(scriptId, dialog, ScriptPaused);
}

void ScriptHandler::stop(const QString& scriptId, const QString& dialog)
{
    halt(scriptId, dialog, ScriptStopped);
}

void ScriptHandler::halt(const QString& scriptId, const QString& dialog, int state)
{
    LoadedScript* script = find(scriptId, dialog);
    // A script that is not ready has nothing to pause or stop.
    if (!script || script->state == ScriptNotReady) {
        sendState(scriptId, dialog, ScriptNotReady);
        return;
    }
    script->state = state;
    const bool pausing = state == ScriptPaused;
    // Downloads get no state or position line here; interpreted scripts get both below.
    if (script->downloader) {
        if (pausing)
            script->downloader->pause();
        else
            script->downloader->stop();
        return;
    }
    if (pausing)
        emit pauseScript(dialog);
    else
        emit stopScript(dialog, false);
    // State first, then the position at which playback was halted, taken from the last update in
    // the record.
    sendState(scriptId, dialog, state);
    sendPosition(*script);
}

void ScriptHandler::setPosition(const QString& scriptId, const QString& dialog, double seconds)
{
    LoadedScript* script = find(scriptId, dialog);
    if (!script || !script->interpreter || script->state == ScriptNotReady) {
        sendState(scriptId, dialog, ScriptNotReady);
        return;
    }
    // Stored before the check, so the closing 233 line carries the requested position even when no
    // line holds it: 12.5 seconds become 12500.
    script->position = seconds * 1000;
    quint64 ms = 0;
    NTPTimestamp time;
    quint16 line = 0;
    QMap<unsigned short, ScriptEntrySession*> sessions;
    if (!wholeMilliseconds(script->position, &ms)
        || !script->interpreter->getStreamParamFromScriptPosition(ms, time, line, sessions)) {
        // Outside the script, playback stops; the stop sends its own state and position lines.
        stop(scriptId, dialog);
    } else if (line == script->line) {
        // Within the current line the chosen stream stays and a seek is enough. Another line needs
        // its stream chosen first, and the seek follows from streamTime once that session is
        // ready.
        script->streamTime = time;
        emit positionAbsolute(dialog, script->stream, time);
    } else {
        script->streamTime = time;
        takeLine(script, line);
        chooseLineStream(*script);
    }
    sendPosition(*script);
}

void ScriptHandler::onEndOfRangeReached(const QString& dialog)
{
    LoadedScript* script = firstOfDialog(dialog);
    if (!script)
        return;
    const ScriptEntry* current = script->interpreter->getScriptEntry(script->line);
    // The last line ends the script. Otherwise the state stays as it is, so a running script
    // continues with the next line as soon as its session is ready.
    if (current && current->lastLine) {
        script->state = ScriptStopped;
        sendState(script->scriptId, dialog, ScriptStopped);
        emit stopScript(dialog, false);
        return;
    }
    ++script->line;
    if (!script->interpreter->getScriptEntry(script->line)) {
        qWarning("%s Should not be here.", ZOL_CODE_POSITION);
        return;
    }
    takeLine(script, script->line);
    // Must follow takeLine, which brings in the new line's range; the script position is then
    // derived from that line and its beginning.
    script->streamTime = script->range.begin;
    script->position = double(script->interpreter->getScriptPositionFromStreamParam(script->line, script->streamTime));
    sendPosition(*script);
    chooseLineStream(*script);
}

void ScriptHandler::onPositionUpdate(const QString& dialog, const NTPTimestamp& pos)
{
    LoadedScript* script = firstOfDialog(dialog);
    if (!script)
        return;
    script->streamTime = pos;
    // The reverse of the lookup in setPosition: the current line tells the interpreter which entry
    // the stream time belongs to.
    script->position = double(script->interpreter->getScriptPositionFromStreamParam(script->line, pos));
    sendPosition(*script);
}

void ScriptHandler::onPositionUpdate(qulonglong scriptPosMS, qulonglong, ushort, const QString& curStreamId,
    const QString&, const NTPTimestamp& absStreamPos)
{
    // Relayed without storing anything, so position and stream time in a download's record do not
    // follow its progress.
    const LoadedScript* script = recordOfSender();
    if (script)
        emit rcpMessage(positionLine(*script, curStreamId, absStreamPos, double(scriptPosMS)));
}

void ScriptHandler::onDownloadReady(
    qulonglong, qulonglong scriptTimeMS, ushort scriptLine, const QString& curStreamId)
{
    LoadedScript* script = recordOfSender();
    if (!script)
        return;
    // From here on start() accepts the download. Its total time is turned into seconds, 90000
    // giving "90.00", and the first position reported is 0.
    script->state = ScriptStopped;
    sendInfo(*script, double(scriptTimeMS) / 1000);
    sendState(script->scriptId, script->dialog, ScriptStopped);
    // The stream time of a ready download is where its current line begins.
    const NTPTimestamp begin = script->downloader->getRangeOfScriptLine(scriptLine).begin;
    emit rcpMessage(positionLine(*script, curStreamId, begin, 0));
}

void ScriptHandler::onDownloadFinished(bool error, const QString& errortext)
{
    LoadedScript* script = recordOfSender();
    if (!script)
        return;
    script->downloader->stop();
    // The record keeps what the clients are told, so that a later start acts on it.
    if (error) {
        qWarning("%s ScriptError: %s", ZOL_CODE_POSITION, qUtf8Printable(errortext));
        script->state = ScriptNotReady;
    } else {
        // A finished download can be started again, while after an error start() only reports that
        // it is not ready.
        script->state = ScriptStopped;
    }
    sendState(script->scriptId, script->dialog, script->state);
}

void ScriptHandler::info(const QString& scriptId, const QString& dialog)
{
    const LoadedScript* script = find(scriptId, dialog);
    // An unknown script gets no answer at all, unlike with the other commands.
    if (script)
        sendInfo(*script, 0);
}

int ScriptHandler::getState(const QString& scriptId, const QString& dialog) const
{
    const LoadedScript* script = find(scriptId, dialog);
    return script ? script->state : ScriptNotReady;
}

void ScriptHandler::onDialogClosed(const QString& name)
{
    // The streams go; the scripts stay loaded for a later control.
    for (size_t i = 0; i < m_scripts.size(); ++i) {
        // Sent once for each script of the dialog, so receivers must cope with repeats.
        if (m_scripts[i]->dialog == name)
            emit releaseScript(name);
    }
}

} // namespace workstation
