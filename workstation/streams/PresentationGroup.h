#pragma once

#include "streams/StreamSource.h"

#include "shell/VideoDialogProfile.h"
#include "shell/VideoGroup.h"

#include "NTPTimestamp.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

class PlaybackInfo;
class StreamMapping;
class VideoDialog;

namespace workstation {

class AudioPlayer;

// Everything one video dialog id presents: the video dialog with the tiles of the chosen streams,
// one AudioPlayer per stream for its sound, and for recorded material a presentation group of the
// process-wide Mixer named like this group, whose clock the recorded tiles follow (kept running
// by a serverless dummy channel while no audio channel is there). Live material uses the Mixer's
// group "LIVE".
//
// One source kind at a time: 0 live, 1 the central recording servers ("(S)"), 2 the private local
// record server ("(L)"). A choice replaces what the group held unless the caller keeps the tile.
// The group reports every stream by the stream signals, with bare ids (no source marker) and the
// group's name as device; stream states go out mapped: none 3, standing by 0, paused 2, playing 1.
//
// GUI thread only; every connection it makes is a direct call there.
class PresentationGroup : public QObject
{
    Q_OBJECT

public:
    PresentationGroup(const QString& name, StreamMapping* mapping, bool createDialog, QObject* parent = nullptr);
    ~PresentationGroup() override;

    // The source kind of a stream id: 1 for "(S)" or "(s)", 2 for "(L)" or "(l)" (anything may follow
    // the marker), 0 otherwise; bareId gets the text before the marker, trimmed, or the id unchanged.
    static int parseStreamSource(const QString& id, QString* bareId) { return workstation::parseStreamSource(id, bareId); }
    // The id without any "(S)" and "(L)" in either case, trimmed.
    static QString removeSourceMarkers(const QString& stream) { return workstation::removeSourceMarkers(stream); }
    static StreamTracks getStreamTracks(PlaybackInfo* info, const QString& bareId)
    {
        return workstation::getStreamTracks(info, bareId);
    }
    // Whether the configuration key at path has a direct sub-key of exactly that name.
    static bool hasSubKey(const QString& path, const QString& name);

    // Called by the stream manager.
    void chooseStream(const QString& id, const QString& bareId, int sourceKind, bool mute, bool scripted,
        bool keepPlayer);
    // Works on the caller's copy of the group: audio-only streams leave its list.
    void chooseStreamOverview(VideoGroup& videoGroup, int sourceKind, const QString& stream);
    bool hasStream(const QString& bareId, int sourceKind) const;
    bool isEmpty() const;
    bool isAllMuted() const;
    // Flags: 1 range, 2 position, 4 speed, 8 state, 16 mode, 32 mute, 64 volume factor.
    void sendInfo(int flags);
    void setPositionUpdateInterval(const QString& stream, int ms);
    void setEnabled(bool enabled);
    void setDialogProfile(const VideoDialogProfile& profile);
    bool getPint() const { return m_pint; }

    // Playback control of the whole group; a speed of 2147483647 keeps the stored one.
    void play(int speed);
    void pause();
    void stop(bool removeChannels);
    void positionAbsolute(double unixSeconds);
    void positionRelative(double seconds);
    void forwardSingleStep();
    void rewindSingleStep();
    void setSpeed(int speed);
    void setMode(bool limited, double from, double to);
    void pint(bool on);
    void adjustCamera(const QString& command);
    void adjustVolumeFactor(int separateVolumeIndex, double volumeFactor);

    // Passed on to the dialog; nothing without one.
    void setTimeZone();
    void setVideoProfile(const QList<VideoGroup>& groups);
    QStringList deleteVideoProfile();
    QString getDialogState() const;
    void chooseImport(const QString& path, bool recursive);
    void releaseImport();

    // The Mixer presentation group: the name for recorded material, "LIVE" for live material.
    QString mixerGroupName() const;

    // State, for the stream manager's lines and for tests.
    const QString& name() const { return m_name; }
    int sourceKind() const { return m_sourceKind; }
    int speed() const { return m_speed; }
    bool isScripted() const { return m_scripted; }
    int playCommand() const { return m_playCommand; }
    double volumeFactor() const { return m_volumeFactor; }
    quint64 dummyChannel() const { return m_dummyChannel; }
    int pendingAudioSessions() const { return m_pendingAudioSessions; }
    bool isAudioReady() const { return m_audioReady; }
    bool isVideoReady() const { return m_videoReady; }
    bool hasPositionBeenSet() const { return m_positionSet; }
    // The video dialog; null while the group has none.
    VideoDialog* dialog() const;
    bool hasDialog() const { return !m_dialog.isNull(); }
    const QHash<QString, QSharedPointer<AudioPlayer>>& audioPlayers() const { return m_audioPlayers; }
    const QSet<QString>& positionStreams() const { return m_positionStreams; }
    const QTimer& positionTimer() const { return m_positionTimer; }

signals:
    void dialogClosed(const QString& group);
    void streamStateChanged(const QString& device, const QString& stream, int state);
    void streamPosChanged(const QString& device, const QString& stream, double pos);
    void streamRangeChanged(const QString& device, const QString& stream, double start, double end);
    void streamSpeedChanged(const QString& device, const QString& stream, int speed);
    void streamModeChanged(const QString& device, const QString& stream, bool playBreaks, bool modeEnabled);
    void streamMuteStateChanged(const QString& device, const QString& stream, bool muted);
    void streamVolumeChangedLegacy(const QString& device, const QString& stream, double volumeFactor);
    void streamVolumeChangedUser(const QString& device, const QString& stream, int volumedB);
    void muteStateChanged(bool muted);
    void playbackSessionReady(const QString& name, bool valid);
    void endOfRangeReached(const QString& name);
    void updatePosition(const QString& name, const NTPTimestamp& pos);
    void inputEvent(const QString& msg);
    void importStateChanged(const QString& file, int state);
    void menuStateChanged(const QString& device, const QString& group, const QString& channelStates);

public slots:
    void releaseStream(const QString& stream);
    void chooseStream(const QString& stream, bool mute, bool scripted = false, bool keepPlayer = false);
    void chooseStreamOverview(workstation::VideoGroup* group, const QString& stream);
    void mute(bool state);
    void mute(bool mute, const QString& stream);
    void showTextOverlay(const QString& tmpl, const QString& stream);
    void hideTextOverlay(const QString& tmpl, const QString& stream);
    void refreshMuteState();

private slots:
    void onAudioSessionState(const QString& presentationGroup, bool valid, const QString& streamInfo,
        const QString& stream);
    void onVideoSessionState(bool valid);
    void onEndOfRangeReached(const QString& presentationGroup);
    void onMixerStateChanged(const QString& presentationGroup, int state, const QString& detail);
    void onDialogClose();
    void onPosUpdateTimer();
    void muteStream(bool state, const QString& stream);
    void volumeChangedByDialog(int newVal, const QString& stream);
    void reportVolumeChangedByDialog(int newVal, const QString& stream);
    void singleViewToggled(bool state, const QString& stream);
    void onAudioStreamStateChanged(const QString& stream);
    void onSingleChannel(bool isUsed);
    void onMenuStateChanged(const QString& group, const QString& states);

private:
    // Its deleteDialog closes the dialog as the operator would.
    friend class StreamManager;

    using PlayerPointer = QSharedPointer<AudioPlayer>;

    void createDialog();
    // Whether the dialog exists and shows at least one tile.
    bool dialogHasTiles() const;
    void chooseLiveStream(const QString& bareId, bool mute);
    void choosePlaybackStream(PlaybackInfo* info, const QString& bareId, const QString& id, bool mute,
        bool keepPlayer);
    void chooseLiveStreamOverview(VideoGroup& videoGroup, const QString& stream);
    void choosePlaybackStreamOverview(PlaybackInfo* info, const QString& stream, VideoGroup& videoGroup);
    // A recorded stream's player with the Mixer channel of the stream's audio tracks in the
    // directory; channels: how many distinct channels it got (the tracks of a stream share one).
    PlayerPointer createPlaybackPlayer(PlaybackInfo* info, const QString& bareId, const StreamTracks& tracks,
        const QString& presentationId, bool followsSingleView, int* channels);
    PlayerPointer createLivePlayer(const QString& channel, const QString& stream, const QString& presentationId,
        bool followsSingleView);
    // Sends the lines of one stream; returns its internal state (3 for a stream not held).
    int sendStreamInfo(const QString& stream, int flags);
    void getStreamInfo(const QString& text, double* start, double* end) const;
    void onSessionState(bool valid);
    void updateDummyChannel();
    void addDummyChannel();
    void removeDummyChannel();
    bool anyPlayerHoldsChannel() const;
    int playersHoldingChannel() const;
    // The players whose stream is the bare id of the given one.
    QList<PlayerPointer> playersOf(const QString& stream) const;
    void dropAllPlayers();

    QString m_name;
    bool m_positionSet = false;
    QTimer m_positionTimer;
    int m_sourceKind = 1;
    int m_speed = 100;
    bool m_pint = true;
    bool m_modeEnabled = false;
    bool m_scripted = false;
    int m_pendingAudioSessions = 0;
    bool m_audioReady = false;
    bool m_videoReady = false;
    quint64 m_dummyChannel = 0;
    int m_playCommand = 0;
    double m_volumeFactor = 1.0;
    StreamMapping* m_streamMapping;
    QPointer<VideoDialog> m_dialog;
    QHash<QString, PlayerPointer> m_audioPlayers;
    QSet<QString> m_positionStreams;
};

} // namespace workstation
