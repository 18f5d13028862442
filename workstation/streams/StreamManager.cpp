/*
 * Takes the commands, profile changes and script calls for the video side and hands each to the
 * presentation group of its dialog id, or to the local record. Groups live in one table, m_groups,
 * filled from the settings, by a dialog profile or by the first stream chosen for an unknown id.
 * Commands on a stream pass through controlTarget, which answers for a missing stream, while
 * script and profile calls look up the trimmed id and skip that check. Group signals come back
 * through the connections made in createGroup. Group calls can emit straight back into this object
 * and change the table, so loops run on copies and callers hold shared pointers.
 */
#include "streams/StreamManager.h"

#include "streams/PresentationGroup.h"

#include "widgets/workstationhelpers.h"

#include "streaming/FrameBuffer.h"

#include <QSettings>

namespace workstation {

namespace {

const QString kLocalRecord = QStringLiteral("LOCAL_RECORD");
// Serves in two places: as a dialog id it means every dialog (deleteVideoProfile), as a stream id
// it means everything a group holds (releaseStream).
const QString kAll = QStringLiteral("*");

bool isLocalRecord(const QString& dialog)
{
    // Exact match, so " LOCAL_RECORD" with a leading space is an ordinary dialog id and goes to
    // the group table, unless the caller has trimmed it first.
    return dialog == kLocalRecord;
}

} // namespace

// The local record shares its handlers with the groups. It is no PresentationGroup, so
// senderSuffix gives its lines no suffix.
StreamManager::StreamManager(StreamMapping* mapping, QObject* parent)
    : QObject(parent)
    , m_mapping(mapping)
{
    createDialogs();
    connect(&m_localRecord, &LocalRecord::streamStateChanged, this, &StreamManager::onStreamStateChanged);
    connect(&m_localRecord, &LocalRecord::streamRangeChanged, this, &StreamManager::onStreamRangeChanged);
    connect(&m_localRecord, &LocalRecord::streamMuteStateChanged, this, &StreamManager::onStreamMuteStateChanged);
    connect(&m_localRecord, &LocalRecord::streamPosChanged, this, &StreamManager::onStreamPosChanged);
    connect(&m_localRecord, &LocalRecord::streamModeChanged, this, &StreamManager::onStreamModeChanged);
    connect(&m_localRecord, &LocalRecord::streamSpeedChanged, this, &StreamManager::onStreamSpeedChanged);
}

StreamManager::~StreamManager()
{
    // The members go after this body, the local record first, then the groups with their dialogs:
    // nothing they emit on the way may reach this object.
    disconnect(&m_localRecord, nullptr, this, nullptr);
    // The QObject base would cut these connections too, but its destructor runs only after the
    // members are gone; until then a dying group could still call a slot that works on m_groups.
    for (const GroupPointer& group : qAsConst(m_groups))
        disconnect(group.data(), nullptr, this, nullptr);
}

// -- The table

StreamManager::GroupPointer StreamManager::createGroup(const QString& name, bool createDialog)
{
    // The connections follow the construction, so nothing the group emits inside its constructor
    // is heard here. The caller must put the result into m_groups: the returned pointer is the
    // only owner.
    GroupPointer group(new PresentationGroup(name, m_mapping, createDialog));
    PresentationGroup* g = group.data();
    connect(g, &PresentationGroup::dialogClosed, this, &StreamManager::onDialogClosed);
    connect(g, &PresentationGroup::streamStateChanged, this, &StreamManager::onStreamStateChanged);
    connect(g, &PresentationGroup::menuStateChanged, this, &StreamManager::onMenuStateChanged);
    connect(g, &PresentationGroup::streamRangeChanged, this, &StreamManager::onStreamRangeChanged);
    connect(g, &PresentationGroup::streamMuteStateChanged, this, &StreamManager::onStreamMuteStateChanged);
    connect(g, &PresentationGroup::streamVolumeChangedLegacy, this, &StreamManager::onStreamVolumeChangedLegacy);
    connect(g, &PresentationGroup::streamVolumeChangedUser, this, &StreamManager::onStreamVolumeChangedUser);
    connect(g, &PresentationGroup::streamPosChanged, this, &StreamManager::onStreamPosChanged);
    connect(g, &PresentationGroup::streamModeChanged, this, &StreamManager::onStreamModeChanged);
    connect(g, &PresentationGroup::streamSpeedChanged, this, &StreamManager::onStreamSpeedChanged);
    // This signal and the next three go straight on to signals of this object, for the script side
    // and other listeners; they produce no numbered line here.
    connect(g, &PresentationGroup::playbackSessionReady, this, &StreamManager::playbackSessionReady);
    connect(g, &PresentationGroup::endOfRangeReached, this, &StreamManager::endOfRangeReached);
    connect(g, &PresentationGroup::updatePosition, this, &StreamManager::updateScriptPosition);
    connect(g, &PresentationGroup::inputEvent, this, &StreamManager::inputEvent);
    connect(g, &PresentationGroup::importStateChanged, this, &StreamManager::onImportState);
    connect(g, &PresentationGroup::muteStateChanged, this, &StreamManager::onMuteStateChanged);
    return group;
}

// Starts the table over: groups made by earlier choices or profiles leave it as well, not just
// those from the settings.
void StreamManager::createDialogs()
{
    m_groups.clear();
    QSettings* settings = getSettings();
    // The prefix stays on the settings object until endGroup. It is taken off before the groups
    // are made, since any read through the same object would otherwise look below "VideoWindows".
    settings->beginGroup(QStringLiteral("VideoWindows"));
    const QStringList names = settings->childGroups();
    settings->endGroup();
    for (const QString& name : names) {
        // Stored under the trimmed name, because the profile and script calls search with trimmed
        // ids: a child group " A " is found as "A". If two names trim to the same id, the later
        // one replaces the earlier.
        const QString dialog = name.trimmed();
        m_groups.insert(dialog, createGroup(dialog, true));
    }
    freeUnusedFrameBuffer();
}

StreamManager::GroupPointer StreamManager::trimmedGroup(const QString& dialog) const
{
    // value() gives a null pointer for an unknown id and adds nothing. Using operator[] would
    // insert a null entry, and the loops over the table dereference their entries unchecked.
    return m_groups.value(dialog.trimmed());
}

void StreamManager::dropIfEmpty(const QString& dialog, const GroupPointer& group)
{
    // The choice just made may have removed or replaced the group through its signals; then the
    // entry under this id is no longer this group's and must be left alone.
    if (m_groups.value(dialog) != group || !group->isEmpty())
        return;
    // A group with a dialog keeps its entry, because the dialog is still on screen; it only lets
    // go of everything. One without a dialog has nothing left to stand for.
    if (group->hasDialog())
        group->releaseStream(kAll);
    else
        m_groups.remove(dialog);
}

QStringList StreamManager::getVideoDialogStates()
{
    QStringList states;
    // The copy shares its data until someone writes. If a group call changes m_groups, the table
    // detaches and this loop continues over the old entries, whose pointers keep the groups alive.
    const QHash<QString, GroupPointer> groups = m_groups;
    for (const GroupPointer& group : groups)
        if (group->hasDialog())
            states.append(group->getDialogState());
    return states;
}

// -- Profiles, dialogs and imports

void StreamManager::setVideoProfile(const QString& dialog, const QList<VideoGroup>& groups)
{
    if (const GroupPointer group = trimmedGroup(dialog))
        group->setVideoProfile(groups);
}

QStringList StreamManager::deleteVideoProfile(const QString& dialog)
{
    // Compared before trimming, so only a bare "*" means every dialog.
    if (dialog == kAll) {
        const QHash<QString, GroupPointer> groups = m_groups;
        for (const GroupPointer& group : groups)
            group->deleteVideoProfile();
    } else if (const GroupPointer group = trimmedGroup(dialog)) {
        group->deleteVideoProfile();
    }
    // Read after the deletion, so the answer describes the new state.
    return getVideoDialogStates();
}

void StreamManager::setDialogProfile(const VideoDialogProfile& profile)
{
    const QString dialog = profile.dialog_id.trimmed();
    // A group that is already in the table, even one that chooseStream made without a dialog, is
    // kept and given the profile.
    GroupPointer group = m_groups.value(dialog);
    if (!group) {
        group = createGroup(dialog, true);
        // Entered before the profile is applied, so that a signal raised by setDialogProfile
        // already finds the group under its id.
        m_groups.insert(dialog, group);
    }
    group->setDialogProfile(profile);
}

QStringList StreamManager::deleteDialog(const QString& dialog)
{
    // Held here: the group may leave the table inside its own close.
    if (const GroupPointer group = trimmedGroup(dialog))
        group->onDialogClose();
    return getVideoDialogStates();
}

// Trims the id like the profile calls. An id without a group is ignored, and no stream state line
// goes out.
void StreamManager::chooseImport(const QString& dialog, const QString& path, bool recursive)
{
    if (const GroupPointer group = trimmedGroup(dialog))
        group->chooseImport(path, recursive);
}

void StreamManager::releaseImport(const QString& dialog)
{
    if (const GroupPointer group = trimmedGroup(dialog))
        group->releaseImport();
}

void StreamManager::onDialogClosed(const QString& groupName)
{
    // The argument lives in the group, which may go below.
    const QString name = groupName;
    qDebug("%s %s", ZOL_CODE_POSITION, qUtf8Printable(name));
    const GroupPointer group = m_groups.value(name);
    // A group that still holds something stays in the table after its dialog has gone, and
    // commands for its id still reach it.
    if (group && group->isEmpty())
        m_groups.remove(name);
    emit dialogClosed(name);
    // Comes after the removal, so a group that has just left the table no longer counts as a
    // source of sound.
    onMuteStateChanged();
}

// Only switching off touches the local record; switching on again does not reopen it here.
void StreamManager::setEnabled(bool enabled)
{
    // The video side goes off with the profile: the local copy ends with it.
    if (!enabled)
        m_localRecord.close();
    const QHash<QString, GroupPointer> groups = m_groups;
    for (const GroupPointer& group : groups)
        group->setEnabled(enabled);
}

void StreamManager::refreshMuteState()
{
    const QHash<QString, GroupPointer> groups = m_groups;
    for (const GroupPointer& group : groups)
        group->refreshMuteState();
}

void StreamManager::setTimeZone()
{
    const QHash<QString, GroupPointer> groups = m_groups;
    for (const GroupPointer& group : groups)
        if (group->hasDialog())
            group->setTimeZone();
}

// -- Choosing and releasing

void StreamManager::chooseStream(
    const QString& dialog, const QString& stream, bool mute, bool pint, bool scripted, bool keepPlayer)
{
    if (isLocalRecord(dialog)) {
        // The mute, pint, scripted and keepPlayer arguments have no effect on the local record.
        m_localRecord.chooseStream(stream);
        return;
    }
    GroupPointer group = m_groups.value(dialog);
    if (!group) {
        group = createGroup(dialog, false);
        m_groups.insert(dialog, group);
    }
    QString bare;
    // The group receives the stream id as received as well as the bare id and the source kind
    // parsed from it.
    const int kind = PresentationGroup::parseStreamSource(stream, &bare);
    group->chooseStream(stream, bare, kind, mute, scripted, keepPlayer);
    // Asked after the choice, so the comparison is with the state the group has now; pint is
    // called only for a real change.
    if (pint != group->getPint())
        group->pint(pint);
    // A choice that brought nothing must not leave an empty entry behind: a group made above for
    // it leaves the table again.
    dropIfEmpty(dialog, group);
}

void StreamManager::chooseStreamOverview(const QString& dialog, const VideoGroup& videoGroup)
{
    qDebug("%s %s %s (%s)", ZOL_CODE_POSITION, qUtf8Printable(dialog), qUtf8Printable(videoGroup.name),
        qUtf8Printable(videoGroup.streams.join(QStringLiteral(", "))));
    // Must come before first(), which may not be called on an empty list, and before a group is
    // created, so that a refused overview leaves the table as it was.
    if (videoGroup.streams.isEmpty()) {
        qWarning("%s Empty overview groups are not allowed", ZOL_CODE_POSITION);
        return;
    }
    QString bare;
    // The kind of the first stream is passed on for the whole overview; the other streams are not
    // parsed here.
    const int kind = PresentationGroup::parseStreamSource(videoGroup.streams.first(), &bare);
    GroupPointer group = m_groups.value(dialog);
    if (!group) {
        group = createGroup(dialog, false);
        m_groups.insert(dialog, group);
    }
    VideoGroup copy = videoGroup;
    group->chooseStreamOverview(copy, kind, QString());
    dropIfEmpty(dialog, group);
}

void StreamManager::releaseStream(const QString& dialog, const QString& stream)
{
    qDebug("%s %s %s", ZOL_CODE_POSITION, qUtf8Printable(dialog), qUtf8Printable(stream));
    if (isLocalRecord(dialog)) {
        m_localRecord.releaseStream(stream);
        return;
    }
    QString bare;
    PresentationGroup::parseStreamSource(stream, &bare);
    // If the dialog's group does not hold the stream, controlTarget has already sent the state 3
    // line, and the steps below still run.
    if (const GroupPointer group = controlTarget(dialog, stream))
        group->releaseStream(bare);
    // Looked up again without the check for the stream, which may just have been released. An
    // interval of 0 is set under the id as received, not the bare one.
    if (const GroupPointer group = m_groups.value(dialog))
        group->setPositionUpdateInterval(stream, 0);
    // Sweeps the whole table, not just this dialog, and so also collects groups that were emptied
    // elsewhere. keys() is a copy, so entries can be removed on the way.
    const QStringList dialogs = m_groups.keys();
    for (const QString& id : dialogs) {
        // Looked up by id because an earlier round may have removed it. The local pointer also
        // delays the group's destruction until remove() has finished with the table.
        const GroupPointer group = m_groups.value(id);
        if (group && group->isEmpty() && !group->hasDialog())
            m_groups.remove(id);
    }
}

// -- StreamControl

StreamManager::GroupPointer StreamManager::controlTarget(const QString& dialog, const QString& stream)
{
    QString bare;
    const int kind = PresentationGroup::parseStreamSource(stream, &bare);
    const GroupPointer group = m_groups.value(dialog);
    // The dialog id is not trimmed here, and the group is asked for the bare id together with its
    // source kind.
    if (group && group->hasStream(bare, kind))
        return group;
    // "*" addresses a group that holds anything.
    if (group && stream.contains(QLatin1Char('*')) && !group->isEmpty())
        return group;
    // Reached for an unknown dialog, a stream the group does not hold, or "*" on an empty group.
    // Stream "cam1" on dialog "A" gives: 223 "cam1" "A" 3 STREAMSTATE.
    sendStreamState3(dialog, stream);
    return {};
}

// This command and those after it down to mute have no branch for the local record: "LOCAL_RECORD"
// is looked up like any other id and answered with state 3 when no group has it.
void StreamManager::rewindSingleStep(const QString& dialog, const QString& stream)
{
    if (const GroupPointer group = controlTarget(dialog, stream))
        group->rewindSingleStep();
}

void StreamManager::forwardSingleStep(const QString& dialog, const QString& stream)
{
    if (const GroupPointer group = controlTarget(dialog, stream))
        group->forwardSingleStep();
}

void StreamManager::adjustCamera(const QString& dialog, const QString& stream, const QString& control)
{
    if (const GroupPointer group = controlTarget(dialog, stream))
        group->adjustCamera(control);
}

void StreamManager::positionRelative(const QString& dialog, const QString& stream, double seconds)
{
    if (const GroupPointer group = controlTarget(dialog, stream))
        group->positionRelative(seconds);
}

void StreamManager::pint(const QString& dialog, const QString& stream, int on)
{
    if (const GroupPointer group = controlTarget(dialog, stream))
        group->pint(on != 0);
}

void StreamManager::setSpeed(const QString& dialog, const QString& stream, int speed)
{
    if (const GroupPointer group = controlTarget(dialog, stream))
        group->setSpeed(speed);
}

void StreamManager::hideTextOverlay(const QString& dialog, const QString& tmpl, const QString& stream)
{
    QString bare;
    PresentationGroup::parseStreamSource(stream, &bare);
    if (const GroupPointer group = controlTarget(dialog, stream))
        group->hideTextOverlay(tmpl, bare);
}

void StreamManager::adjustVolumeFactor(const QString& dialog, const QString& stream, double factor)
{
    // Index 0 is also the one onStartScript sets, so this command and a script start write the
    // same factor.
    if (const GroupPointer group = controlTarget(dialog, stream))
        group->adjustVolumeFactor(0, factor);
}

void StreamManager::showTextOverlay(const QString& dialog, const QString& tmpl, const QString& stream)
{
    QString bare;
    PresentationGroup::parseStreamSource(stream, &bare);
    if (const GroupPointer group = controlTarget(dialog, stream))
        group->showTextOverlay(tmpl, bare);
}

void StreamManager::mute(const QString& dialog, const QString& stream, int on)
{
    if (const GroupPointer group = controlTarget(dialog, stream))
        group->mute(on != 0, stream);
}

void StreamManager::pause(const QString& dialog, const QString& stream)
{
    if (isLocalRecord(dialog)) {
        m_localRecord.pause(stream);
        return;
    }
    if (const GroupPointer group = controlTarget(dialog, stream))
        group->pause();
}

void StreamManager::stop(const QString& dialog, const QString& stream)
{
    if (isLocalRecord(dialog)) {
        m_localRecord.stop(stream);
        return;
    }
    // The argument is the one onStopScript passes as removeAudioChannels; a stop command does not
    // ask for that removal.
    if (const GroupPointer group = controlTarget(dialog, stream))
        group->stop(false);
}

void StreamManager::sendInfo(const QString& dialog, const QString& stream)
{
    if (isLocalRecord(dialog)) {
        m_localRecord.sendInfo(15);
        return;
    }
    if (const GroupPointer group = controlTarget(dialog, stream))
        group->sendInfo(127);
}

void StreamManager::play(const QString& dialog, const QString& stream, int speed)
{
    if (isLocalRecord(dialog)) {
        // The speed is not passed on to the local record.
        m_localRecord.play(stream);
        return;
    }
    if (const GroupPointer group = controlTarget(dialog, stream))
        group->play(speed);
}

void StreamManager::positionAbsolute(const QString& dialog, const QString& stream, double unixSeconds)
{
    if (isLocalRecord(dialog)) {
        m_localRecord.positionAbsolute(stream, unixSeconds);
        return;
    }
    if (const GroupPointer group = controlTarget(dialog, stream))
        group->positionAbsolute(unixSeconds);
}

void StreamManager::setPositionUpdateInterval(const QString& dialog, const QString& stream, int ms)
{
    if (isLocalRecord(dialog)) {
        m_localRecord.positionUpdate(stream, ms);
        return;
    }
    if (const GroupPointer group = controlTarget(dialog, stream))
        group->setPositionUpdateInterval(stream, ms);
}

void StreamManager::setMode(const QString& dialog, const QString& stream, int mode, double from, double to)
{
    if (isLocalRecord(dialog)) {
        m_localRecord.setMode(stream, mode != 0, from, to);
        return;
    }
    if (const GroupPointer group = controlTarget(dialog, stream))
        group->setMode(mode != 0, from, to);
}

// -- Scripts

void StreamManager::onScriptedChooseStream(
    const QString& dialog, const QString& stream, bool mute, bool pint, bool keepPlayer)
{
    // Trimmed before the call because chooseStream compares ids exactly; the later script calls
    // trim too and so find the same group.
    chooseStream(dialog.trimmed(), stream, mute, pint, true, keepPlayer);
}

void StreamManager::onStartScript(
    const QString& dialog, const QString& stream, int interval, double volumeFactor, int speed)
{
    const QString id = dialog.trimmed();
    const GroupPointer group = m_groups.value(id);
    if (!group) {
        // A start creates no group: the stream must have been chosen before. For stream "cam1" and
        // dialog "A" the line is: 231 "cam1" A 3 SCRIPTSTATE, with the dialog id unquoted.
        emit rcpMessage(QStringLiteral("231 \"%1\" %2 %3 SCRIPTSTATE").arg(stream, id, QStringLiteral("3")));
        return;
    }
    // Volume and mute are set before play, so that playback does not begin with the old sound
    // settings.
    group->adjustVolumeFactor(0, volumeFactor);
    // At a speed of 50 or 200 the group is muted; at 100 its mute state is left as it is, so an
    // earlier mute is not lifted here.
    if (speed != 100)
        group->mute(true);
    group->play(speed);
    group->setPositionUpdateInterval(stream, interval);
}

// Like the other script calls below, this bypasses controlTarget: an unknown dialog is ignored
// without a state line.
void StreamManager::onStopScript(const QString& dialog, bool removeAudioChannels)
{
    if (const GroupPointer group = trimmedGroup(dialog))
        group->stop(removeAudioChannels);
}

void StreamManager::onPauseScript(const QString& dialog)
{
    if (const GroupPointer group = trimmedGroup(dialog))
        group->pause();
}

void StreamManager::onScriptPosition(const QString& dialog, const QString& stream, const NTPTimestamp& pos)
{
    // The position applies to the whole group, whichever stream the script named. The group takes
    // Unix seconds, hence the conversion from NTP time.
    Q_UNUSED(stream)
    if (const GroupPointer group = trimmedGroup(dialog))
        group->positionAbsolute(pos.toUnixTime());
}

void StreamManager::onSetRange(const QString& dialog, const QString& stream, const NTPRange& range)
{
    // Has the same effect as the setMode command with a nonzero mode, with both ends of the range
    // converted to Unix seconds.
    Q_UNUSED(stream)
    if (const GroupPointer group = trimmedGroup(dialog))
        group->setMode(true, range.begin.toUnixTime(), range.end.toUnixTime());
}

void StreamManager::onReleaseScript(const QString& dialog)
{
    // Does not touch the table itself; a group left empty without a dialog is collected by the
    // sweep in releaseStream.
    if (const GroupPointer group = trimmedGroup(dialog))
        group->releaseStream(kAll);
}

} // namespace workstation
