#pragma once

#include "streams/MuteReason.h"

#include "ConfigKey.h"

#include <QList>
#include <QMap>
#include <QMultiHash>
#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <memory>

namespace workstation {

class SoundController;

// The audio of one stream in one presentation group. Live (mode 0): one SoundController per media
// server that the configuration tree names for the stream's audio channel, following the tree.
// Playback (mode 1): the Mixer playback channels the group made and handed in with addChannel.
// Applies the mute rules and the headset's ear routing to all of them, passes volume factors on
// and reports its play and mute state by signal.
//
// States: 0 no source, 1 standby, 2 paused, 3 playing.
//
// GUI thread only. Delete it outside the slots of its signals that a sound controller's
// connection or session drives (streamStateChanged after a session, muteStateChanged after a
// connect), or with deleteLater.
class AudioPlayer : public QObject
{
    Q_OBJECT

public:
    enum Mode
    {
        LiveMode = 0,
        PlaybackMode = 1
    };

    // name: live, the audio channel's key name below "ActiveRtChannels", "ActiveAnnouncementChannels"
    // or "ActiveAVChannels"; playback, the stream id. group: the Mixer presentation group.
    AudioPlayer(const QString& name, const QString& stream, const QString& group, int mode,
        const QString& presentationId, bool followsSingleView, QObject* parent = nullptr);
    ~AudioPlayer() override;

    // A Mixer channel the group made for this stream; the player mutes, routes and removes it.
    void addChannel(quint64 id);
    void addLiveSoundController(const QString& name, const QString& host, quint16 port, int channelType);
    // One controller per server value of the key when the key names this player's channel.
    void connectToHost(ConfigKey* channelKey, int channelType);
    // The group's stream range in Unix seconds; both left as they are when the mixer's text is no range.
    void getStreamRange(double* begin, double* end);
    // "<raw NTP begin>-<raw NTP end>" in Unix seconds; false (both untouched) for any other text.
    static bool parseStreamInfo(const QString& info, double* begin, double* end);

    bool hasNoChannels() const;
    bool isMuted() const;
    int currentState() const;
    QString getStream() const { return m_stream; }
    bool followsSingleView() const { return m_followsSingleView; }
    // The factors given by separate volume index, as every channel and controller has them.
    QMap<int, double> volumeFactors() const { return m_volumeFactors; }
    // The live sound controllers by server host.
    const QMultiHash<QString, QSharedPointer<SoundController>>& soundControllers() const
    {
        return m_controllers;
    }

signals:
    void streamStateChanged(QString name, int state);
    void muteStateChanged(bool muted);

public slots:
    void play(int speed);
    void play();
    void pause();
    void standBy();
    void stop(bool removeChannels);
    void mute(bool mute, workstation::MuteReason reason);
    void adjustVolumeFactor(double volumeFactor, int separateVolumeIndex);
    void restart();

private slots:
    void onConfigConnectionChanged(bool connected);
    void onConfigValueChanged(const QString& name, const QString& value, ConfigKey::VALUE_CHANGE_TYPE type);
    void onSessionComplete();
    void onControllerConnected();

private:
    void setState(int state);
    void connectLiveSources();
    void connectChannelTree(const QString& subtree, int channelType);
    void removeLiveSoundControllers(const QString& host, int channelType);
    void dropLiveControllers();

    int m_state = 1;
    const int m_mode;
    QString m_name;
    QString m_stream;
    QString m_group;
    QList<quint64> m_channelIds;
    int m_removedChannels = 0; // channels that stop removed from the Mixer; they still count
    QMultiHash<QString, QSharedPointer<SoundController>> m_controllers;
    std::unique_ptr<ConfigKey> m_configKey;
    QString m_presentationId;
    int m_muteReason = ReasonUnspecified;
    bool m_followsSingleView;
    int m_openSides = 0; // channel_t bits open on the controllers after their last mute or unmute
    QMap<int, double> m_volumeFactors;
};

} // namespace workstation
