// The presentation group's playback verbs, volume and mute rules, and the calls it only passes on
// to its video dialog.
#include "streams/PresentationGroup.h"

#include "streams/AudioPlayer.h"
#include "streams/VideoDialog.h"

#include "widgets/workstationhelpers.h"
#include "widgets/workstationmixer.h"

#include "mixer/Mixer.h"

#include "NTPRange.h"

#include <QtMath>

#include <limits>

namespace workstation {

namespace {

// StreamControl without a speed.
constexpr int kNoSpeed = std::numeric_limits<int>::max();

::Mixer* mixer()
{
    return Mixer::getInstance();
}

} // namespace

// -- Playback verbs

void PresentationGroup::play(int speed)
{
    qDebug("%s %s %d", ZOL_CODE_POSITION, qUtf8Printable(m_name), speed);
    // Loops run on a copy of the hash. It is implicitly shared, so copying is cheap, and it holds
    // a reference to each player: a slot that changes m_audioPlayers during the loop can neither
    // upset the iteration nor destroy a player in use.
    const QHash<QString, PlayerPointer> players = m_audioPlayers;
    if (m_sourceKind == 0) {
        // Live material plays at 100 whatever was asked for. m_speed is left alone, so the stored
        // speed is still there for recorded material.
        speed = 100;
    } else {
        if (speed == kNoSpeed)
            speed = m_speed;
        else
            m_speed = speed;
        // The pause muted the whole Mixer group: each player's own mute state again.
        if (m_playCommand == 2)
            for (const PlayerPointer& player : players)
                muteStream(player->isMuted(), player->getStream());
    }
    // Play commands are 1 play, 2 pause and 3 stop. This must come after the check for 2 above,
    // which needs the previous command to know that a pause is being ended.
    m_playCommand = 1;
    mixer()->ctrlStartPlayback(mixerGroupName(), speed);
    for (const PlayerPointer& player : players) {
        player->play(speed);
        player->mute(false, ReasonUnspecified);
    }
    // m_dialog is a QPointer and turns null when the dialog is destroyed, so it is tested before
    // each use. A scripted group at speed 100 lets the dialog follow the presentation group;
    // otherwise the dialog gets the speed and plays by it.
    if (hasDialog()) {
        if (m_scripted && speed == 100)
            m_dialog->followPresentationGroup();
        else
            m_dialog->play(speed);
    }
    // 14 = 2 + 4 + 8: position, speed and state.
    sendInfo(14);
    // An interval of 0 means no periodic position reports. Started with 0, a QTimer would fire on
    // every pass of the event loop.
    if (m_positionTimer.interval() > 0)
        m_positionTimer.start();
}

void PresentationGroup::pause()
{
    qDebug("%s %s", ZOL_CODE_POSITION, qUtf8Printable(m_name));
    m_playCommand = 2;
    const QHash<QString, PlayerPointer> players = m_audioPlayers;
    // Recorded material has a Mixer group of its own, which can be paused and muted as a whole.
    // Live material shares the group "LIVE" with other presentation groups, so only this group's
    // players are muted. play() lifts either mute.
    if (m_sourceKind != 0) {
        mixer()->ctrlPause(mixerGroupName());
        mixer()->mute(mixerGroupName(), BOTH_CHANNELS);
    } else {
        for (const PlayerPointer& player : players)
            player->mute(true, ReasonUnspecified);
    }
    for (const PlayerPointer& player : players)
        player->pause();
    if (hasDialog())
        m_dialog->pause();
    m_positionTimer.stop();
    // 10 = 2 + 8: position and state.
    sendInfo(10);
}

void PresentationGroup::stop(bool removeChannels)
{
    qDebug("%s %s", ZOL_CODE_POSITION, qUtf8Printable(m_name));
    m_playCommand = 3;
    if (hasDialog())
        m_dialog->stop();
    const QHash<QString, PlayerPointer> players = m_audioPlayers;
    if (m_sourceKind != 0) {
        mixer()->ctrlStop(mixerGroupName());
        for (const PlayerPointer& player : players)
            player->stop(removeChannels);
    } else {
        // Stopping live material only silences it, and removeChannels has no effect here. The
        // players stay, and the next play() unmutes them.
        for (const PlayerPointer& player : players)
            player->mute(true, ReasonUnspecified);
    }
    // Only a scripted group forgets its position streams. The timer keeps its interval when
    // stopped, so a later play() starts it again.
    if (m_scripted)
        m_positionStreams.clear();
    m_positionTimer.stop();
    sendInfo(10);
}

void PresentationGroup::onEndOfRangeReached(const QString& presentationGroup)
{
    // The Mixer serves the whole process, so a name can belong to another group.
    if (presentationGroup != mixerGroupName())
        return;
    mixer()->ctrlStop(mixerGroupName());
    if (hasDialog())
        m_dialog->stop();
    m_playCommand = 3;
    // A scripted group leaves the reaction to whoever receives the signal and sends no state line
    // itself.
    if (m_scripted)
        emit endOfRangeReached(m_name);
    else
        sendInfo(8);
}

void PresentationGroup::onMixerStateChanged(const QString& presentationGroup, int state, const QString& detail)
{
    Q_UNUSED(presentationGroup)
    Q_UNUSED(state)
    Q_UNUSED(detail)
}

void PresentationGroup::positionAbsolute(double unixSeconds)
{
    qDebug("%s %s %.2f", ZOL_CODE_POSITION, qUtf8Printable(m_name), unixSeconds);
    mixer()->ctrlSetAbsolutePlaybackPosition(mixerGroupName(), NTPTimestamp::fromUnixTime(unixSeconds));
    // Playing at normal speed the recorded tiles follow the Mixer clock.
    if (hasDialog() && !(m_speed == 100 && m_playCommand == 1))
        m_dialog->positionAbsolute(unixSeconds);
    m_positionSet = true;
    sendInfo(2);
    // A dummy channel means that no audio channel is there, so the dialog's range decides whether
    // the position has material. With a range of 1000 to 1600, a jump to 1700 stops the group,
    // while 1600 itself is still inside. The channels are kept.
    if (m_dummyChannel != 0 && hasDialog()) {
        double begin = 0;
        double end = 0;
        m_dialog->getRange(&begin, &end);
        if (unixSeconds < begin || unixSeconds > end)
            stop(false);
    }
}

void PresentationGroup::positionRelative(double seconds)
{
    qDebug("%s %s %.2f", ZOL_CODE_POSITION, qUtf8Printable(m_name), seconds);
    // Counted from the Mixer's clock, not from the dialog: at 1000.0, a value of -10 leads to
    // 990.0.
    positionAbsolute(mixer()->getPlaybackStreamPosition(mixerGroupName()).toUnixTime() + seconds);
    sendInfo(2);
}

void PresentationGroup::forwardSingleStep()
{
    if (hasDialog()) {
        // The dialog steps first because it determines where the step ends; the Mixer's clock is
        // then set to that position. In the opposite order the clock would get the position from
        // before the step.
        m_dialog->forwardSingleStep();
        mixer()->ctrlSetAbsolutePlaybackPosition(mixerGroupName(), m_dialog->currentPosition());
    }
    sendInfo(2);
}

void PresentationGroup::rewindSingleStep()
{
    if (hasDialog()) {
        m_dialog->rewindSingleStep();
        mixer()->ctrlSetAbsolutePlaybackPosition(mixerGroupName(), m_dialog->currentPosition());
    }
    sendInfo(2);
}

void PresentationGroup::setSpeed(int speed)
{
    // No speed given: the speed stays, its line goes out.
    if (speed != kNoSpeed) {
        // Stored as well as applied, so that a later play() without a speed uses it.
        m_speed = speed;
        mixer()->ctrlSetSpeed(mixerGroupName(), speed);
        if (hasDialog())
            m_dialog->setSpeed(speed);
    }
    sendInfo(4);
}

void PresentationGroup::setMode(bool limited, double from, double to)
{
    // Without a limit, from and to are ignored and the range reaches up to the largest 64-bit
    // timestamp.
    const NTPRange range = limited
        ? NTPRange(NTPTimestamp::fromUnixTime(from), NTPTimestamp::fromUnixTime(to))
        : NTPRange(NTPTimestamp(), NTPTimestamp::fromRawHostByteOrder(std::numeric_limits<quint64>::max()));
    mixer()->ctrlSetPlaybackRange(mixerGroupName(), range);
    // 17 = 1 + 16: range and mode.
    sendInfo(17);
}

void PresentationGroup::pint(bool on)
{
    qDebug("%s %s %s", ZOL_CODE_POSITION, qUtf8Printable(m_name), on ? "true" : "false");
    // Addressed by the group's own name, not by mixerGroupName(), so the shared group "LIVE" is
    // not touched while the material is live.
    mixer()->ctrlInterpretPause(m_name, on);
    m_pint = on;
    if (m_dummyChannel != 0 && hasDialog())
        m_dialog->interpretBreaks(on);
    sendInfo(16);
}

void PresentationGroup::adjustCamera(const QString& command)
{
    if (hasDialog())
        m_dialog->adjustCamera(command);
    sendInfo(8);
}

// -- Volume

void PresentationGroup::adjustVolumeFactor(int separateVolumeIndex, double volumeFactor)
{
    m_volumeFactor = volumeFactor;
    const QHash<QString, PlayerPointer> players = m_audioPlayers;
    for (const PlayerPointer& player : players)
        player->adjustVolumeFactor(volumeFactor, separateVolumeIndex);
    sendInfo(64);
}

void PresentationGroup::volumeChangedByDialog(int newVal, const QString& stream)
{
    // Decibels to a linear amplitude factor: 0 gives 1.0, -20 gives 0.1 and 20 gives 10. Dividing
    // by 20.0 keeps the fraction that an integer division would drop. m_volumeFactor keeps its
    // value.
    const double factor = qPow(10.0, newVal / 20.0);
    for (const PlayerPointer& player : playersOf(stream))
        player->adjustVolumeFactor(factor, 1);
}

void PresentationGroup::reportVolumeChangedByDialog(int newVal, const QString& stream)
{
    emit streamVolumeChangedUser(m_name, removeSourceMarkers(stream), newVal);
}

// -- Mute rules

void PresentationGroup::mute(bool state)
{
    const QHash<QString, PlayerPointer> players = m_audioPlayers;
    for (const PlayerPointer& player : players)
        player->mute(state, ReasonUser);
    if (hasDialog())
        m_dialog->setMuted(state);
    sendInfo(32);
}

void PresentationGroup::mute(bool mute, const QString& stream)
{
    // The markers are removed before comparing, so "*(S)" also addresses all streams.
    if (removeSourceMarkers(stream) == QLatin1String("*")) {
        this->mute(mute);
        return;
    }
    for (const PlayerPointer& player : playersOf(stream)) {
        player->mute(mute, ReasonUser);
        // Inside the loop, so the dialog changes only if a player matches. It gets the id as
        // passed in, marker included.
        if (hasDialog())
            m_dialog->setMuted(mute, stream);
    }
    sendInfo(32);
}

void PresentationGroup::muteStream(bool state, const QString& stream)
{
    for (const PlayerPointer& player : playersOf(stream))
        player->mute(state, ReasonStream);
    sendInfo(32);
}

void PresentationGroup::singleViewToggled(bool state, const QString& stream)
{
    // Players hold bare ids, so the marker must go before the comparison; otherwise the stream
    // shown alone would be muted with the rest. Its own player is left as it is.
    const QString bare = removeSourceMarkers(stream);
    const QHash<QString, PlayerPointer> players = m_audioPlayers;
    for (const PlayerPointer& player : players)
        if (player->getStream() != bare && player->followsSingleView())
            player->mute(state, ReasonShow);
    sendInfo(32);
}

void PresentationGroup::refreshMuteState()
{
    const QHash<QString, PlayerPointer> players = m_audioPlayers;
    // Each player is given the mute state it already reports, so its mute handling runs again
    // without a new choice being made.
    for (const PlayerPointer& player : players)
        player->mute(player->isMuted(), ReasonUser);
}

void PresentationGroup::onSingleChannel(bool isUsed)
{
    Q_UNUSED(isUsed)
    const QHash<QString, PlayerPointer> players = m_audioPlayers;
    for (const PlayerPointer& player : players)
        player->mute(player->isMuted(), ReasonUnspecified);
}

// -- Passed on to the dialog

void PresentationGroup::showTextOverlay(const QString& tmpl, const QString& stream)
{
    if (hasDialog())
        m_dialog->showTextOverlay(tmpl, stream);
}

void PresentationGroup::hideTextOverlay(const QString& tmpl, const QString& stream)
{
    if (hasDialog())
        m_dialog->hideTextOverlay(tmpl, stream);
}

void PresentationGroup::setTimeZone()
{
    if (hasDialog())
        m_dialog->updateTime();
}

void PresentationGroup::setVideoProfile(const QList<VideoGroup>& groups)
{
    if (hasDialog())
        m_dialog->setProfile(groups);
}

QStringList PresentationGroup::deleteVideoProfile()
{
    if (hasDialog())
        m_dialog->dropProfile();
    return {};
}

QString PresentationGroup::getDialogState() const
{
    // An empty string stands for a group without a dialog.
    return hasDialog() ? m_dialog->getDialogState() : QString();
}

void PresentationGroup::chooseImport(const QString& path, bool recursive)
{
    if (hasDialog())
        m_dialog->import(path, recursive);
}

void PresentationGroup::releaseImport()
{
    if (hasDialog())
        m_dialog->releaseImport();
}

} // namespace workstation
