/*
 * Plays the streams of one presentation group, with pictures in a VideoDialog and sound in
 * AudioPlayers on the shared Mixer. A choice first releases what was there, then sets m_sourceKind
 * (0 live, 1 or 2 recorded), and then builds players and tiles, because the Mixer group name
 * depends on the kind. Recorded streams start in two steps: the Mixer and the dialog report their
 * sessions, and onSessionState goes on once m_audioReady and m_videoReady are both set.
 * sendStreamInfo merges both sides into the client's signals. A recorded group without sound holds
 * a dummy channel in the Mixer.
 */
#include "streams/PresentationGroup.h"

#include "streams/AudioPlayer.h"
#include "streams/VideoDialog.h"

#include "shell/PlaybackDirectories.h"

#include "widgets/singlechannel.h"
#include "widgets/workstationhelpers.h"
#include "widgets/workstationmixer.h"

#include "mixer/Mixer.h"

#include "ConfigKey.h"
#include "ConnectionExtensions.h"
#include "PlaybackInfo.h"
#include "UserContext.h"

#include <QDateTime>
#include <QUuid>

#include <algorithm>
#include <utility>

namespace workstation {

namespace {

const QString kLiveGroup = QStringLiteral("LIVE");
const QString kDummySession = QStringLiteral("Default/DUMMY_PLAYBACK_SESSION");
const QString kOriginValue = QStringLiteral("ZOL_MG_Origin");

::Mixer* mixer()
{
    return Mixer::getInstance();
}

const char* trueFalse(bool value)
{
    return value ? "true" : "false";
}

// Internal stream states (none, standing by, paused, playing) as the remote client reads them.
int mappedState(int state)
{
    // The index is the internal state: 0 none gives 3, 1 standing by gives 0, 2 paused gives 2 and
    // 3 playing gives 1. A value outside the table counts as none.
    static const int kMapped[] = { 3, 0, 2, 1 };
    return state >= 0 && state < 4 ? kMapped[state] : 3;
}

QString subtree(const char* name)
{
    return QLatin1String(name) + QLatin1Char('/') + *UserContext::getInstance();
}

// The audio channel of a live video channel: the last part of its origin value, else the stream.
QString audioChannelOf(const QString& videoSubtree, const QString& stream)
{
    const QString origin = ConfigKey(videoSubtree + QLatin1Char('/') + stream).getValue(kOriginValue);
    if (origin.isEmpty())
        return stream;
    // An origin of "a/b/c" gives "c". Without a slash lastIndexOf returns -1, so mid starts at 0
    // and the whole value is the channel.
    return origin.mid(origin.lastIndexOf(QLatin1Char('/')) + 1);
}

QString newPresentationId()
{
    return QUuid::createUuid().toString();
}

} // namespace

PresentationGroup::PresentationGroup(const QString& name, StreamMapping* mapping, bool createDialog, QObject* parent)
    : QObject(parent)
    , m_name(name)
    , m_streamMapping(mapping)
{
    if (createDialog)
        this->createDialog();
    connect(SingleChannel::getInstance(), &SingleChannel::usageChanged, this, &PresentationGroup::onSingleChannel);
    connect(&m_positionTimer, &QTimer::timeout, this, &PresentationGroup::onPosUpdateTimer);
    ::Mixer* audio = mixer();
    // The Mixer is one object for all groups, so its signals reach each group. onAudioSessionState
    // therefore compares the group name before it acts.
    connect(audio, &::Mixer::stateChanged, this, &PresentationGroup::onMixerStateChanged);
    connect(audio, &::Mixer::endOfRangeReached, this, &PresentationGroup::onEndOfRangeReached);
    connect(audio, &::Mixer::playbackSessionState, this, &PresentationGroup::onAudioSessionState);
}

PresentationGroup::~PresentationGroup()
{
    // Nothing the Mixer reports while the channels go may reach a group half gone.
    disconnect(mixer(), nullptr, this, nullptr);
    // Deleting through the guarded pointer does nothing when the dialog is already gone.
    delete m_dialog.data();
    removeDummyChannel();
    m_audioPlayers.clear();
}

// -- Stream ids and look-ups

bool PresentationGroup::hasSubKey(const QString& path, const QString& name)
{
    QList<ConfigKey> keys;
    ConfigKey(path).getSubKeys(&keys);
    return std::any_of(keys.begin(), keys.end(), [&](const ConfigKey& key) { return key.getName() == name; });
}

void PresentationGroup::getStreamInfo(const QString& text, double* start, double* end) const
{
    // A live stream has no recorded range: start and end are both the current time in whole
    // seconds.
    if (m_sourceKind == 0) {
        *start = *end = double(QDateTime::currentSecsSinceEpoch());
        return;
    }
    if (!AudioPlayer::parseStreamInfo(text, start, end))
        qWarning("%s %s StreamInfo has wrong format! %s", ZOL_CODE_POSITION, qUtf8Printable(m_name),
            qUtf8Printable(text));
}

// Live groups share one Mixer group, while a recorded group has its own under m_name. The result
// depends on m_sourceKind, so that must be set before players are created or the Mixer is asked
// for a position.
QString PresentationGroup::mixerGroupName() const
{
    return m_sourceKind != 0 ? m_name : kLiveGroup;
}

// -- The dialog

void PresentationGroup::createDialog()
{
    // A group has at most one dialog; an earlier one is deleted at once, together with its
    // connections.
    delete m_dialog.data();
    auto* dialog = new VideoDialog(m_name, m_streamMapping);
    dialog->setEnabled(true);
    connect(dialog, qOverload<const QString&>(&VideoDialog::close), this, &PresentationGroup::onDialogClose);
    connect(dialog, &VideoDialog::menuReleaseStream, this, &PresentationGroup::releaseStream);
    connect(dialog, &VideoDialog::menuChooseStream, this,
        [this](const QString& stream, bool mute) { chooseStream(stream, mute); });
    connect(dialog, &VideoDialog::muteStream, this, &PresentationGroup::muteStream);
    connect(dialog, &VideoDialog::volumeChanged, this, &PresentationGroup::volumeChangedByDialog);
    connect(dialog, &VideoDialog::reportVolumeChanged, this, &PresentationGroup::reportVolumeChangedByDialog);
    connect(dialog, &VideoDialog::singleViewToggled, this, &PresentationGroup::singleViewToggled);
    connect(dialog, &VideoDialog::menuChooseStreamOverview, this, [this](const VideoGroup& group, const QString& stream) {
        // The signal hands over a const group, while chooseStreamOverview takes a pointer to one
        // it may change.
        VideoGroup copy = group;
        chooseStreamOverview(&copy, stream);
    });
    connect(dialog, &VideoDialog::input, this, &PresentationGroup::inputEvent);
    connect(dialog, &VideoDialog::importStateChanged, this, &PresentationGroup::importStateChanged);
    // The group's own state lines are fed back to the dialog, so that its menu entries follow what
    // the client is told.
    connect(this, &PresentationGroup::streamStateChanged, dialog, &VideoDialog::updateMenuEntry);
    connect(dialog, &VideoDialog::menuStateChanged, this, &PresentationGroup::onMenuStateChanged);
    m_dialog = dialog;
}

VideoDialog* PresentationGroup::dialog() const
{
    return m_dialog.data();
}

bool PresentationGroup::dialogHasTiles() const
{
    return hasDialog() && !m_dialog->streams().isEmpty();
}

void PresentationGroup::setDialogProfile(const VideoDialogProfile& profile)
{
    if (!hasDialog())
        createDialog();
    m_dialog->setDialogProfile(profile);
}

void PresentationGroup::onMenuStateChanged(const QString& group, const QString& states)
{
    emit menuStateChanged(m_name, group, states);
}

void PresentationGroup::onDialogClose()
{
    qDebug("%s %s", ZOL_CODE_POSITION, qUtf8Printable(m_name));
    // The dialog is still emitting the signal that led here, so it is deleted later. The pointer
    // is cleared before the release, so that releaseStream no longer touches the closing dialog
    // and deals with the sound alone.
    if (hasDialog())
        m_dialog->deleteLater();
    m_dialog.clear();
    releaseStream(QStringLiteral("*"));
    // The stream manager may delete this group in here: nothing after it.
    emit dialogClosed(m_name);
}

void PresentationGroup::setEnabled(bool enabled)
{
    qDebug("%s %s %s", ZOL_CODE_POSITION, qUtf8Printable(m_name), trueFalse(enabled));
    if (!hasDialog())
        return;
    if (enabled) {
        m_dialog->activate();
        return;
    }
    releaseStream(QStringLiteral("*"));
    // The release emits signals whose receivers may close the dialog, so its existence is checked
    // a second time.
    if (hasDialog())
        m_dialog->deactivate();
}

// -- Players

bool PresentationGroup::anyPlayerHoldsChannel() const
{
    return playersHoldingChannel() > 0;
}

// A player can exist without channels, for example for a recorded stream that has only video. Such
// players stay in m_audioPlayers but do not count as sound here.
int PresentationGroup::playersHoldingChannel() const
{
    return int(std::count_if(m_audioPlayers.cbegin(), m_audioPlayers.cend(),
        [](const PlayerPointer& player) { return !player->hasNoChannels(); }));
}

QList<PresentationGroup::PlayerPointer> PresentationGroup::playersOf(const QString& stream) const
{
    const QString bare = removeSourceMarkers(stream);
    QList<PlayerPointer> players;
    for (const PlayerPointer& player : m_audioPlayers)
        if (player->getStream() == bare)
            players.append(player);
    return players;
}

// The member is emptied before the players are destroyed, so code that runs during their
// destruction already finds the group without players and cannot look up a dying one.
void PresentationGroup::dropAllPlayers()
{
    // The players go once nothing holds them; a copy keeps a player alive that is still emitting.
    const QHash<QString, PlayerPointer> dropped = std::exchange(m_audioPlayers, {});
    Q_UNUSED(dropped)
}

bool PresentationGroup::hasStream(const QString& bareId, int sourceKind) const
{
    // The same bare id can exist as a live and as a recorded stream, so the kind has to match as
    // well.
    if (sourceKind != m_sourceKind)
        return false;
    return m_audioPlayers.contains(bareId) || (hasDialog() && m_dialog->hasStream(bareId));
}

bool PresentationGroup::isEmpty() const
{
    return !anyPlayerHoldsChannel() && !dialogHasTiles();
}

bool PresentationGroup::isAllMuted() const
{
    // A player without channels counts as muted, and a group without players gives true.
    return std::all_of(m_audioPlayers.cbegin(), m_audioPlayers.cend(),
        [](const PlayerPointer& player) { return player->hasNoChannels() || player->isMuted(); });
}

// -- The dummy channel

void PresentationGroup::addDummyChannel()
{
    m_dummyChannel = mixer()->addPlaybackChannel(m_name, kDummySession, QStringLiteral(""), QString(),
        QStringLiteral(""), 0, 1.0);
}

void PresentationGroup::removeDummyChannel()
{
    // 0 stands for no dummy channel. Resetting the member after the removal makes repeated calls
    // harmless and lets updateDummyChannel add a new one.
    if (m_dummyChannel == 0)
        return;
    mixer()->removeRtpChannel(m_dummyChannel);
    m_dummyChannel = 0;
}

// Keeps one rule: the dummy channel exists just when the group is recorded and no player holds a
// channel. Call it after a change to the players or to the source kind; calling it again without a
// change does nothing.
void PresentationGroup::updateDummyChannel()
{
    if (anyPlayerHoldsChannel() || m_sourceKind == 0)
        removeDummyChannel();
    else if (m_dummyChannel == 0)
        addDummyChannel();
}

// -- Reports

int PresentationGroup::sendStreamInfo(const QString& stream, int flags)
{
    // A scripted group reports nothing but the mute line: flags 127 shrink to 32, and flags
    // without 32 end here. The returned 3 is the internal state for playing, so
    // setPositionUpdateInterval starts its timer for a scripted group.
    if (m_scripted) {
        if (!(flags & 32))
            return 3;
        flags = 32;
    }
    const QString bare = removeSourceMarkers(stream);
    const PlayerPointer player = m_audioPlayers.value(bare);
    const bool hasAudio = player && !player->hasNoChannels();
    const bool inDialog = hasDialog() && m_dialog->hasStream(bare);
    // A stream held by neither side is answered with state 3, which tells the client that it is
    // released. This happens whatever the flags are, even for 0.
    if (!hasAudio && !inDialog) {
        emit streamStateChanged(m_name, bare, 3);
        return 3;
    }
    double start = 0;
    double end = 0;
    double position = 0;
    int state = 0;
    if (hasAudio) {
        getStreamInfo(mixer()->getStreamInfo(mixerGroupName()), &start, &end);
        position = mixer()->getPlaybackStreamPosition(mixerGroupName()).toUnixTime();
        state = player->currentState();
    }
    if (inDialog) {
        double videoStart = 0;
        double videoEnd = 0;
        m_dialog->getRange(&videoStart, &videoEnd);
        // With both sound and picture the range spans both: sound 100 to 180 and video 90 to 200
        // give 90 to 200. The lower state wins, so playing sound (3) with a paused picture (2) is
        // reported as paused. The position stays that of the Mixer.
        if (hasAudio) {
            start = std::min(start, videoStart);
            end = std::max(end, videoEnd);
            state = std::min(state, m_dialog->playState(bare));
        } else {
            start = videoStart;
            end = videoEnd;
            position = m_dialog->currentPosition().toUnixTime();
            state = m_dialog->playState(bare);
        }
    }
    if (flags & 1)
        emit streamRangeChanged(m_name, bare, start, end);
    if (flags & 2)
        emit streamPosChanged(m_name, bare, position);
    if (flags & 4)
        emit streamSpeedChanged(m_name, bare, m_speed);
    if (flags & 8)
        emit streamStateChanged(m_name, bare, mappedState(state));
    if (flags & 16)
        emit streamModeChanged(m_name, bare, m_pint, m_modeEnabled);
    // Mute and volume belong to the player, so a stream without one gets neither line, whereas a
    // player without channels still reports them.
    if (flags & (32 | 64)) {
        const QList<PlayerPointer> players = playersOf(bare);
        if (!players.isEmpty()) {
            if (flags & 32)
                emit streamMuteStateChanged(m_name, bare, players.first()->isMuted());
            if (flags & 64)
                emit streamVolumeChangedLegacy(m_name, bare, m_volumeFactor);
        }
    }
    // The internal state is returned, not the mapped one that the client receives.
    return state;
}

void PresentationGroup::sendInfo(int flags)
{
    qDebug("%s %s %d", ZOL_CODE_POSITION, qUtf8Printable(m_name), flags);
    // The ids are collected before the first report goes out, because a receiver of the signals
    // may choose or release streams and so change the players and tiles.
    QSet<QString> streams;
    for (auto it = m_audioPlayers.cbegin(); it != m_audioPlayers.cend(); ++it)
        streams.insert(it.key());
    if (hasDialog()) {
        const QStringList shown = m_dialog->streams();
        for (const QString& stream : shown)
            streams.insert(stream);
    }
    for (const QString& stream : qAsConst(streams))
        sendStreamInfo(stream, flags);
}

void PresentationGroup::onAudioStreamStateChanged(const QString& stream)
{
    sendStreamInfo(stream, 8);
}

// -- Position reports

void PresentationGroup::setPositionUpdateInterval(const QString& stream, int ms)
{
    const bool all = stream == QLatin1String("*");
    if (ms != 0) {
        m_positionTimer.stop();
        m_positionTimer.setInterval(ms);
        // 3: playing, or a stream this group does not hold (its state line is out).
        if (sendStreamInfo(stream, 0) == 3)
            m_positionTimer.start();
        if (all) {
            for (auto it = m_audioPlayers.cbegin(); it != m_audioPlayers.cend(); ++it)
                m_positionStreams.insert(it.key());
            if (hasDialog()) {
                const QStringList shown = m_dialog->streams();
                for (const QString& id : shown)
                    m_positionStreams.insert(id);
            }
        } else {
            m_positionStreams.insert(stream);
        }
    } else {
        if (all)
            m_positionStreams.clear();
        else
            m_positionStreams.remove(stream);
        if (m_positionStreams.isEmpty())
            m_positionTimer.stop();
    }
    sendInfo(2);
}

void PresentationGroup::onPosUpdateTimer()
{
    // Works on a copy, because a receiver of the reports may change m_positionStreams while the
    // loop runs.
    const QSet<QString> streams = m_positionStreams;
    for (const QString& stream : streams)
        sendStreamInfo(stream, 2);
    if (!m_scripted)
        return;
    // The per-stream lines above are suppressed for a scripted group, so it sends one position for
    // the whole group instead. The tiles' clock is preferred, the Mixer's is used when there are
    // no tiles, and nothing goes out until sound and video are both ready.
    NTPTimestamp position;
    if (dialogHasTiles())
        position = m_dialog->currentPosition();
    else if (!m_audioPlayers.isEmpty())
        position = mixer()->getPlaybackStreamPosition(mixerGroupName());
    if (m_audioReady && m_videoReady)
        emit updatePosition(m_name, position);
}

// -- Choosing one stream

void PresentationGroup::chooseStream(const QString& stream, bool mute, bool scripted, bool keepPlayer)
{
    qDebug("%s %s %s", ZOL_CODE_POSITION, qUtf8Printable(m_name), qUtf8Printable(stream));
    QString bare;
    const int kind = parseStreamSource(stream, &bare);
    chooseStream(stream, bare, kind, mute, scripted, keepPlayer);
}

void PresentationGroup::chooseStream(const QString& id, const QString& bareId, int sourceKind, bool mute,
    bool scripted, bool keepPlayer)
{
    qDebug("%s %s %s %s %d", ZOL_CODE_POSITION, qUtf8Printable(m_name), qUtf8Printable(id), qUtf8Printable(bareId),
        sourceKind);
    if (!keepPlayer) {
        // The release must come before m_scripted and m_sourceKind are replaced: it uses the old
        // values to decide which state lines are sent and whether the old group was live.
        releaseStream(QStringLiteral("*"));
        setPositionUpdateInterval(id, 0);
        m_positionSet = false;
        m_scripted = scripted;
        if (hasDialog())
            disconnect(m_dialog, &VideoDialog::playbackSessionState, this, &PresentationGroup::onVideoSessionState);
        m_sourceKind = sourceKind;
    } else {
        // With keepPlayer nothing is released here, so players and tiles of the previous choice
        // can stay beside the new stream. The functions called below decide which players are
        // dropped.
        setPositionUpdateInterval(id, 0);
        m_positionSet = false;
        m_sourceKind = sourceKind;
        m_scripted = scripted;
    }
    switch (sourceKind) {
    case 0:
        chooseLiveStream(bareId, mute);
        break;
    case 1:
    case 2:
        // The table holds the recorded sources from index 0, so kind 1 takes entry 0 and kind 2
        // takes entry 1.
        choosePlaybackStream(&getPlaybackInfo()[sourceKind - 1], bareId, id, mute, keepPlayer);
        if (hasDialog())
            m_dialog->setName(mixerGroupName());
        break;
    default:
        break;
    }
    if (hasDialog()) {
        m_dialog->setMuted(mute);
        // A live choice sets the play command to 1, so its tiles follow the group at once. A
        // recorded choice with video sets 0 and has to wait until its sessions are ready.
        if (m_playCommand == 1 && !m_scripted)
            m_dialog->followPresentationGroup();
    }
    // The players are known only now. For a live stream this removes a dummy channel left from a
    // recorded one.
    updateDummyChannel();
    emit muteStateChanged(isAllMuted());
}

PresentationGroup::PlayerPointer PresentationGroup::createLivePlayer(
    const QString& channel, const QString& stream, const QString& presentationId, bool followsSingleView)
{
    PlayerPointer player(new AudioPlayer(
        channel, stream, mixerGroupName(), AudioPlayer::LiveMode, presentationId, followsSingleView));
    // A live player reports its state changes by itself through this connection. Players made by
    // createPlaybackPlayer lack it; their streams are reported by sendInfo when the sessions are
    // ready.
    connect(player.data(), &AudioPlayer::streamStateChanged, this, &PresentationGroup::onAudioStreamStateChanged);
    connect(player.data(), &AudioPlayer::muteStateChanged, this, &PresentationGroup::muteStateChanged);
    return player;
}

// Looks the stream up in the user's active channel lists to find out what it offers. A video
// channel may get its sound from another channel, named by its origin value, so the lists of sound
// channels are searched for that name and not for the stream id. Picture and sound get the same
// presentation id. The report at the end comes after both are set up, since sendStreamInfo asks
// the dialog and the player.
void PresentationGroup::chooseLiveStream(const QString& bareId, bool mute)
{
    const QString av = subtree("ActiveAVChannels");
    const QString video = subtree("ActiveVideoChannels");
    const bool isAV = hasSubKey(av, bareId);
    const QString presentationId = newPresentationId();
    const bool hasVideo = isAV || hasSubKey(video, bareId);
    const QString channel = hasVideo ? audioChannelOf(isAV ? av : video, bareId) : bareId;
    const bool isRt = hasSubKey(subtree("ActiveRtChannels"), channel);
    const bool isAnn = !isRt && hasSubKey(subtree("ActiveAnnouncementChannels"), channel);
    const bool hasAudio = isAV || isRt || isAnn;
    m_playCommand = 1;
    if (hasVideo) {
        // A live picture replaces all sound of the group. A stream with sound only leaves the
        // other players and replaces just the one with its own id.
        dropAllPlayers();
        if (!hasDialog()) {
            // Without a dialog the picture cannot be shown, so the stream is reported as released
            // and its sound is not started either.
            emit streamStateChanged(m_name, bareId, 3);
            return;
        }
        m_dialog->showStream(bareId, presentationId, false, false);
    }
    if (hasAudio) {
        m_audioPlayers.remove(bareId);
        const PlayerPointer player = createLivePlayer(channel, bareId, presentationId, !isRt && !isAnn);
        if (hasVideo)
            player->mute(mute, ReasonStream);
        m_audioPlayers.insert(bareId, player);
    }
    sendStreamInfo(bareId, 127);
}

// Builds one player for all audio tracks of a recorded stream. For each track the session
// parameters are looked up and a Mixer channel is requested; a track without parameters or without
// a channel is skipped and the others go on. The count handed back is that of distinct channels:
// two tracks that both get channel 7 give 1. A count of 0 means that no session report is to be
// expected for this stream.
PresentationGroup::PlayerPointer PresentationGroup::createPlaybackPlayer(PlaybackInfo* info, const QString& bareId,
    const StreamTracks& tracks, const QString& presentationId, bool followsSingleView, int* channels)
{
    PlayerPointer player(new AudioPlayer(
        bareId, bareId, mixerGroupName(), AudioPlayer::PlaybackMode, presentationId, followsSingleView));
    connect(player.data(), &AudioPlayer::muteStateChanged, this, &PresentationGroup::muteStateChanged);
    // The tracks of one stream share the Mixer's channel of that stream.
    QSet<quint64> added;
    for (const QString& track : tracks.audio) {
        const QString subStream = QStringLiteral("%1/audio:%2").arg(bareId, track);
        QString streamName;
        QString subStreamId;
        QString sessionName;
        QString host;
        quint16 port = 0;
        if (!info->getPlaybackSessionParams(subStream, streamName, subStreamId, sessionName, host, port))
            continue;
        // The extension is meant for remote hosts; the two spellings of the local machine are left
        // as they are.
        if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0 && host != QLatin1String("127.0.0.1"))
            host += ConnectionExtensions::getInstance()->m_playbackExtension;
        qDebug("%s %s %s %s %s %s %s %u", ZOL_CODE_POSITION, qUtf8Printable(m_name), qUtf8Printable(subStream),
            qUtf8Printable(streamName), qUtf8Printable(subStreamId), qUtf8Printable(sessionName),
            qUtf8Printable(host), unsigned(port));
        const quint64 channel
            = mixer()->addPlaybackChannel(mixerGroupName(), sessionName, streamName, subStreamId, host, port, 1.0);
        // A refused channel would count as sound that never comes.
        if (channel == 0) {
            qWarning("%s %s no playback channel for %s", ZOL_CODE_POSITION, qUtf8Printable(m_name),
                qUtf8Printable(subStream));
            continue;
        }
        // Adding the shared channel once keeps the player from holding the same channel twice.
        if (!added.contains(channel))
            player->addChannel(channel);
        added.insert(channel);
    }
    *channels = added.size();
    return player;
}

// Sets up sound first and then video, and prepares the flags that onSessionState waits for. A
// stream with sound only counts its video as ready and awaits one Mixer report. A stream with
// video waits for the dialog, and for the Mixer as well if its tracks got a channel. The flags are
// set here before control returns to the event loop.
void PresentationGroup::choosePlaybackStream(
    PlaybackInfo* info, const QString& bareId, const QString& id, bool mute, bool keepPlayer)
{
    removeDummyChannel();
    const StreamTracks tracks = getStreamTracks(info, bareId);
    const bool hasVideo = !tracks.video.isEmpty();
    if (m_scripted || hasVideo) {
        // The Mixer stays silent while the old players go, so their last reports cannot be taken
        // for those of the new choice. The previous blocking state is restored instead of plain
        // false, so that an outer block stays in force.
        const bool wasBlocked = mixer()->blockSignals(true);
        dropAllPlayers();
        mixer()->blockSignals(wasBlocked);
    }
    if (!hasVideo) {
        m_audioReady = false;
        m_pendingAudioSessions = 1;
        m_videoReady = true;
        // Other players may already be running when a sound is added with keepPlayer, and then the
        // play command in force is kept.
        if (m_audioPlayers.isEmpty())
            m_playCommand = 0;
    }
    // The group is paused before the new channels join it.
    mixer()->ctrlPause(m_name);
    const QString presentationId = newPresentationId();
    m_audioPlayers.remove(bareId);
    int channels = 0;
    const PlayerPointer player = createPlaybackPlayer(info, bareId, tracks, presentationId, hasVideo, &channels);
    m_audioPlayers.insert(bareId, player);
    // If no track got a channel, the dummy channel takes over, so that the Mixer still has a
    // channel for this group.
    updateDummyChannel();
    if (!hasVideo)
        return;
    // The Mixer reports a stream's audio once all its tracks are there: one report per stream, and
    // none for a stream whose tracks got no channel.
    m_pendingAudioSessions = channels > 0 ? 1 : 0;
    m_audioReady = channels == 0;
    m_videoReady = false;
    m_playCommand = 0;
    if (hasDialog()) {
        m_dialog->showStream(id, QString(), keepPlayer && m_scripted, keepPlayer);
        // With keepPlayer the earlier connection was not taken off, and a second one would deliver
        // each session report twice.
        connect(m_dialog, &VideoDialog::playbackSessionState, this, &PresentationGroup::onVideoSessionState,
            Qt::UniqueConnection);
        if (mute)
            player->mute(true, ReasonStream);
    } else if (!m_scripted) {
        emit streamStateChanged(m_name, bareId, 3);
    }
}

// -- Choosing an overview

void PresentationGroup::chooseStreamOverview(VideoGroup* group, const QString& stream)
{
    if (!group || group->streams.isEmpty()) {
        qWarning("%s Empty overview groups are not allowed", ZOL_CODE_POSITION);
        return;
    }
    QString bare;
    // The first stream decides the source kind for the whole overview. The group is copied because
    // the functions below take streams with sound only out of its list, which must not reach the
    // caller's group.
    const int kind = parseStreamSource(group->streams.first(), &bare);
    VideoGroup copy = *group;
    chooseStreamOverview(copy, kind, stream);
}

void PresentationGroup::chooseStreamOverview(VideoGroup& videoGroup, int sourceKind, const QString& stream)
{
    qDebug("%s %s %s %d", ZOL_CODE_POSITION, qUtf8Printable(m_name), qUtf8Printable(videoGroup.name), sourceKind);
    // As for a single stream, the release runs before the source kind is changed, since it still
    // has to treat the old streams by their old kind.
    releaseStream(QStringLiteral("*"));
    m_scripted = false;
    setPositionUpdateInterval(QStringLiteral("*"), 0);
    m_positionSet = false;
    dropAllPlayers();
    if (hasDialog()) {
        m_dialog->clearLayout();
        disconnect(m_dialog, &VideoDialog::playbackSessionState, this, &PresentationGroup::onVideoSessionState);
    }
    m_sourceKind = sourceKind;
    switch (sourceKind) {
    case 0:
        chooseLiveStreamOverview(videoGroup, stream);
        break;
    case 1:
    case 2:
        choosePlaybackStreamOverview(&getPlaybackInfo()[sourceKind - 1], stream, videoGroup);
        if (hasDialog())
            m_dialog->setName(mixerGroupName());
        break;
    default:
        break;
    }
    if (hasDialog() && m_playCommand == 1)
        m_dialog->followPresentationGroup();
    updateDummyChannel();
}

// Gives each stream with sound a player and hands the streams with a picture to the dialog as one
// group. Streams with sound only are collected, reported and taken off the list, so that the
// dialog makes no tile for them. The rest is reported after showGroup, because before it the
// dialog does not yet hold those streams.
void PresentationGroup::chooseLiveStreamOverview(VideoGroup& videoGroup, const QString& stream)
{
    const QString av = subtree("ActiveAVChannels");
    const QString video = subtree("ActiveVideoChannels");
    QStringList audioOnly;
    bool showsVideo = false;
    const QStringList streams = videoGroup.streams;
    for (const QString& s : streams) {
        const bool isAV = hasSubKey(av, s);
        const bool isVideo = hasSubKey(video, s);
        const QString channel = isAV ? audioChannelOf(av, s) : isVideo ? audioChannelOf(video, s) : s;
        const bool isRt = hasSubKey(subtree("ActiveRtChannels"), channel);
        const bool isAnn = !isRt && hasSubKey(subtree("ActiveAnnouncementChannels"), channel);
        const bool only = !isAV && !isVideo;
        if (isRt || isAnn || isAV) {
            const QString presentationId = videoGroup.uniqueIds[s];
            const PlayerPointer player = createLivePlayer(channel, s, presentationId, !only);
            // The group's mute is meant for streams shown as tiles; a stream with sound only
            // starts unmuted.
            player->mute(only ? false : videoGroup.mute, ReasonStream);
            m_audioPlayers.insert(s, player);
            if (only)
                audioOnly.append(s);
        }
        if (isAV || isVideo) {
            if (!hasDialog()) {
                // Without a dialog the overview is given up as a whole, including players made for
                // earlier streams in this loop.
                dropAllPlayers();
                emit streamStateChanged(m_name, s, 3);
                return;
            }
            showsVideo = true;
        }
    }
    for (const QString& s : qAsConst(audioOnly)) {
        sendStreamInfo(s, 127);
        videoGroup.streams.removeAll(s);
    }
    if (showsVideo) {
        m_dialog->showGroup(&videoGroup, stream);
        m_dialog->setMuted(videoGroup.mute);
    }
    const QStringList left = videoGroup.streams;
    for (const QString& s : left)
        sendStreamInfo(s, 127);
}

// Creates a player for each stream and counts how many Mixer reports have to arrive before the
// sound is ready. Three streams of which two got channels give m_pendingAudioSessions = 2. Players
// are stored under the bare id, while the presentation ids and the tile list use the id as it
// came, with its source marker.
void PresentationGroup::choosePlaybackStreamOverview(PlaybackInfo* info, const QString& stream, VideoGroup& videoGroup)
{
    m_playCommand = 0;
    m_videoReady = false;
    m_audioReady = false;
    m_pendingAudioSessions = 0;
    QStringList audioOnly;
    bool anyAudioTrack = false;
    const QStringList streams = videoGroup.streams;
    for (const QString& s : streams) {
        QString bare;
        parseStreamSource(s, &bare);
        const StreamTracks tracks = getStreamTracks(info, bare);
        const bool hasVideo = !tracks.video.isEmpty();
        const QString presentationId = videoGroup.uniqueIds[s];
        int channels = 0;
        const PlayerPointer player = createPlaybackPlayer(info, bare, tracks, presentationId, hasVideo, &channels);
        // One Mixer report per stream with audio, as for a single choice.
        m_pendingAudioSessions += channels > 0 ? 1 : 0;
        anyAudioTrack = anyAudioTrack || channels > 0;
        m_audioPlayers.insert(bare, player);
        if (!hasVideo) {
            audioOnly.append(s);
            continue;
        }
        player->mute(videoGroup.mute, ReasonStream);
        if (!hasDialog()) {
            dropAllPlayers();
            emit streamStateChanged(m_name, bare, 3);
        }
    }
    // Without a single channel no Mixer report will come, so waiting for one would hold up the
    // start for good.
    if (!anyAudioTrack)
        m_audioReady = true;
    for (const QString& s : qAsConst(audioOnly))
        videoGroup.streams.removeAll(s);
    if (hasDialog()) {
        // Connected before showGroup, so that a session state reported while the tiles are being
        // set up is not missed.
        connect(m_dialog, &VideoDialog::playbackSessionState, this, &PresentationGroup::onVideoSessionState,
            Qt::UniqueConnection);
        m_dialog->showGroup(&videoGroup, stream);
        m_dialog->setMuted(videoGroup.mute);
    }
}

// -- Readiness of recorded sessions

void PresentationGroup::onAudioSessionState(
    const QString& presentationGroup, bool valid, const QString& streamInfo, const QString& stream)
{
    qDebug("%s %s %s %s %s", ZOL_CODE_POSITION, qUtf8Printable(presentationGroup), trueFalse(valid),
        qUtf8Printable(streamInfo), qUtf8Printable(stream));
    // The signal arrives for the groups of other windows too; without this check their reports
    // would be counted here.
    if (presentationGroup != mixerGroupName())
        return;
    // One session that cannot be opened ends the whole group, not just its own stream.
    if (!valid) {
        releaseStream(QStringLiteral("*"));
        return;
    }
    // With two sessions pending, the first report leaves 1 and the second reaches 0 and marks the
    // sound ready. onSessionState is called each time and returns early until the video is ready
    // as well.
    if (--m_pendingAudioSessions == 0)
        m_audioReady = true;
    onSessionState(true);
}

void PresentationGroup::onVideoSessionState(bool valid)
{
    m_videoReady = valid;
    if (valid)
        onSessionState(true);
    else
        releaseStream(QStringLiteral("*"));
}

// Runs the start of a recorded choice once both sides are ready, whichever came last. It finds the
// earliest beginning of all ranges, moves there unless a position was already given, reports all
// streams and then announces the group as ready. The reports come first, so that a receiver of
// playbackSessionReady already has the ranges and positions.
void PresentationGroup::onSessionState(bool valid)
{
    if (!m_audioReady || !m_videoReady)
        return;
    // The current time serves as the upper bound for the search: a recorded range begins earlier,
    // so the minimum below picks it up.
    double start = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    double end = 0;
    if (hasDialog())
        m_dialog->getRange(&start, &end);
    // A player without channels has no range: the Mixer group's would be the dummy channel's.
    const QHash<QString, PlayerPointer> players = m_audioPlayers;
    for (const PlayerPointer& player : players) {
        if (player->hasNoChannels())
            continue;
        // The player's range starts from the values found so far, so a player that leaves them
        // untouched does not change the result.
        double playerStart = start;
        double playerEnd = end;
        player->getStreamRange(&playerStart, &playerEnd);
        start = std::min(start, playerStart);
        end = std::max(end, playerEnd);
    }
    // A position requested while the sessions were still opening takes precedence over the
    // earliest beginning.
    if (!m_positionSet) {
        qDebug("%s %s %s %.2f", ZOL_CODE_POSITION, qUtf8Printable(m_name), trueFalse(valid), start);
        positionAbsolute(start);
    }
    sendInfo(127);
    emit playbackSessionReady(m_name, valid);
}

// -- Releasing

void PresentationGroup::releaseStream(const QString& stream)
{
    qDebug("%s %s %s", ZOL_CODE_POSITION, qUtf8Printable(m_name), qUtf8Printable(stream));
    setPositionUpdateInterval(stream, 0);
    QStringList shown;
    if (hasDialog()) {
        // Read before releaseVideo, after which the dialog no longer lists the released tiles.
        shown = m_dialog->streams();
        m_dialog->releaseVideo(stream);
    }
    if (stream == QLatin1String("*")) {
        if (!m_scripted) {
            // A live tile may have no player, so the tiles are reported by themselves. A recorded
            // stream gets a player even when it has no sound, so the loop over the players covers
            // it.
            if (m_sourceKind == 0)
                for (const QString& s : qAsConst(shown))
                    emit streamStateChanged(m_name, s, 3);
            // The copy keeps the players alive and the loop valid while receivers of the signal
            // change the group.
            const QHash<QString, PlayerPointer> players = m_audioPlayers;
            for (const PlayerPointer& player : players)
                emit streamStateChanged(m_name, player->getStream(), 3);
        }
        dropAllPlayers();
        removeDummyChannel();
    } else {
        const QString bare = removeSourceMarkers(stream);
        const PlayerPointer released = m_audioPlayers.value(bare);
        // The clock of the tiles left runs on when the last sound goes.
        if (m_sourceKind != 0 && playersHoldingChannel() == 1 && m_dummyChannel == 0 && released
            && !released->hasNoChannels() && dialogHasTiles())
            addDummyChannel();
        // The player goes only after the dummy channel has been added above, so the Mixer group is
        // not without a channel in between.
        m_audioPlayers.remove(bare);
        if (!m_scripted)
            emit streamStateChanged(m_name, bare, 3);
    }
    // The next recorded session then starts at its own beginning and not at a position given for
    // the old one.
    m_positionSet = false;
    if (!anyPlayerHoldsChannel() && !dialogHasTiles()) {
        m_playCommand = 3;
        m_pint = true;
        if (hasDialog())
            m_dialog->interpretBreaks(true);
    }
    // Sent at the end, when the remaining players are settled; a group left without players counts
    // as muted.
    emit muteStateChanged(isAllMuted());
}

} // namespace workstation
