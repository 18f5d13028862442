#pragma once

#include "widgets/controller.h"

#include "mixer/MixerTypes.h"

#include <QMap>
#include <QString>

#include <vector>

namespace workstation {

// The connection of one audio player to one media server that carries a live stream's audio
// channel: a media-server client that asks for an audio session and owns the one live RTP
// channel of the process-wide Mixer on which that audio arrives. Unicast (local ports bound at
// connect and named in the request) or multicast (the group the "ok" reply names), as the
// workstation setting named by addressTypeKey says at each connect.
//
// The open ears and the volume factors set on it outlive its channels: a channel made after a
// reconnect gets them again. The channel hears only the sender named on each "ok" reply: the
// reply's upstream address, or the server's own address when that is no unicast address.
//
// GUI thread only. Delete it outside the slots of its own signals (they run inside its socket's
// signals), or with deleteLater; the destructor removes its channel.
class SoundController : public Controller
{
    Q_OBJECT

public:
    SoundController(const QString& name, const QString& host, quint16 port, Controller::ChannelType type,
        const QString& addressTypeKey, const QString& presentationId, QObject* parent = nullptr);
    ~SoundController() override;

    // Opens (mute false) or closes the sides on the channel and remembers them for later channels.
    void mute(channel_t side, bool mute);
    // Factor index 0 or 1 of the channel; the channel plays at their product.
    void adjustVolumeFactor(int index, double factor);
    void removeChannel();

    const QString& clientId() const { return m_clientId; }
    const QString& sessionId() const { return m_sessionId; }
    Controller::ChannelType channelType() const { return m_channelType; }
    // The Mixer channel of this connection; 0 while there is none.
    quint64 channelId() const { return m_channelId; }
    // The sides (channel_t bits) open on the channel, and on the next one.
    int openSides() const { return m_openSides; }
    QMap<int, double> volumeFactors() const { return m_volumeFactors; }

public slots:
    // Logs and handles it as a disconnect.
    void onError(QString msg);

protected slots:
    void onConnect() override;
    void reconnect() override;
    void onDisconnect() override;

protected:
    void parseSession(const std::vector<QString>& arguments) override;

private:
    // The stored factors and open sides onto a new channel.
    void applyToNewChannel();
    void nameSender(const QString& upstream);
    void sendSessionRequest(const QString& address, quint16 rtpPort, quint16 rtcpPort);

    quint64 m_channelId = 0;
    int m_openSides = 0;
    QString m_addressTypeKey;
    bool m_multicast = false;
    QString m_presentationId;
    QMap<int, double> m_volumeFactors;
};

} // namespace workstation
