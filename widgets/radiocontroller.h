#pragma once

#include "controller.h"

#include <QHostAddress>

class ColorButton;
class ComChannelVolCtrl;
class Mixer;

// One voice-radio or announcement channel's connection to one of its media servers: the channel's
// live audio as an RTP channel of the process-wide Mixer (unicast, or multicast as configured by
// "ZOL_Interface/radioAddressType" or "ZOL_Interface/announcementAddressType"), its ears following
// the row's two buttons (reported to the server as CHANNELUSAGE), the operator's volume from the
// volume dialog, and push-to-talk: SPEECHREQOP out, and on SPEECHGRANTOP the Mixer's microphone
// sender towards the server's upstream address.
//
// The channel hears only the upstream address the session reply names: until a session is up a
// unicast channel hears nobody, and a multicast one nobody but that sender afterwards.
//
// GUI thread only. The buttons belong to the row and must outlive the controller (either may be
// null: that ear then counts as off).
class RadioController : public Controller
{
    Q_OBJECT

public:
    RadioController(const QString& name, const QString& host, quint16 port, Controller::ChannelType type,
        ColorButton* left, ColorButton* right, QObject* parent = nullptr);
    ~RadioController() override;

    // Both ears off, or back to what the buttons say.
    void mute(bool on);
    // Switches the microphone sender off if this controller switched it on.
    void disableRtp();
    // Removes the audio channel and stops sending.
    void clearConnection();

    // The Mixer channel of this connection; 0 while there is none.
    quint64 channelId() const { return m_channelId; }

signals:
    // Each carries the client id "<user>/<name>".
    void granted(QString channel);
    void denied(QString channel);
    void error(QString channel);

public slots:
    void onLeftChannelToggled(bool enabled);
    void onRightChannelToggled(bool enabled);
    void requestCts(char prio);
    void stopSending();

protected slots:
    void onConnect() override;
    void onDisconnect() override;
    void onError(QString msg);
    void reconnect() override;

private slots:
    void setVoldB(int vol);

protected:
    void parseSession(const std::vector<QString>& arguments) override;
    void parseControl(const std::vector<QString>& arguments) override;

private:
    static ::Mixer* mixer();
    bool hasSession() const;
    bool leftChecked() const;
    bool rightChecked() const;
    // Mixer ear 1 (left) or 2 (right) on or off, and the ear use to the server.
    void setEar(int ear, bool used);
    void reportEar(int ear, bool used);
    void applyOperatorVolume();
    void grant();

    quint64 m_channelId = 0;
    QHostAddress m_upstreamAddress;
    quint16 m_upstreamRtpPort = 0;
    quint16 m_upstreamRtcpPort = 0;
    bool m_multicast = false;
    bool m_sending = false;
    ColorButton* m_leftButton;
    ColorButton* m_rightButton;
    ComChannelVolCtrl* (*m_volumePanel)() = nullptr;
};
