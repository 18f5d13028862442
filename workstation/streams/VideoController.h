#pragma once

#include <QObject>
#include <QString>

#include <vector>

class QTimer;
class RcpSocket;
class TextOverlayItemManager;
class VideoWidget;

// The connection of one live video tile to the media server of its stream: asks for a video
// session towards the tile's view (unicast: the view's bound ports; multicast: the server names the
// group), keeps the connection alive, reconnects after a silent spell or a refusal, starts the view
// with the server's answer, carries camera commands ("control <session> <command>") and writes the
// overlay texts the server pushes into the tile's templates.
//
// GUI thread only. Owned by its tile; the view and the templates are the tile's and must outlive
// the controller. A receiver of its signals may delete it.
class VideoController : public QObject
{
    Q_OBJECT

public:
    // The longest overlay text the server can set, in characters; the rest of a longer one is
    // dropped (with one warning per controller).
    static constexpr int kMaxOverlayTextLength = 400;

    // Timers and the receiving ports asked of the view in unicast mode, for the controllers made
    // from now on. The workstation keeps the defaults; tests shorten the timers.
    struct Tuning
    {
        int keepaliveMs = 5000; // repeating "keepalive"
        int watchdogMs = 10000; // silence before a reconnect
        int retryMs = 15000; // reconnect after a refused or failed session
        quint16 rtpPort = 0; // 0: any
        quint16 rtcpPort = 0;
    };
    static void setTuning(const Tuning& tuning);
    static Tuning tuning();

    VideoController(VideoWidget* view, TextOverlayItemManager* templates, const QString& streamName,
        const QString& host, quint16 port, const QString& presentationId, QObject* parent = nullptr);
    ~VideoController() override;

    // Sends the line when connected with a valid session, else emits error and drops it.
    void sendMessage(const QString& line);
    // "control <session id> <command>" through sendMessage.
    void sendControl(const QString& command);
    bool isConnected() const;
    QString sessionId() const { return m_sessionId; }
    QString clientId() const { return m_clientId; }

signals:
    void sessionFailed(VideoController* ctl);
    void error(const QString& msg);

public slots:
    void reconnect();

private slots:
    void onConnect();
    void onDisconnect();
    void onRcpCommand(const QString& command, const std::vector<QString>& arguments);
    void keepaliveTrigger();
    void receiveTimeout();

private:
    void parseSession(const std::vector<QString>& arguments);
    // The view started with an "ok" answer of seven fields; false when the answer cannot be taken
    // (no receiving ports, no multicast group, a group the view cannot join).
    bool startView(const std::vector<QString>& arguments);
    void parseOverlayTextMsg(const std::vector<QString>& arguments);
    void clearOverlayTexts();
    void scheduleRetry();
    QString liveHostName() const;

    QString m_clientId;
    QString m_sessionId;
    VideoWidget* m_view;
    QString m_presentationId;
    bool m_multicast = false;
    QString m_host;
    quint16 m_port;
    RcpSocket* m_socket;
    QTimer* m_keepaliveTimer;
    QTimer* m_receiveWatchdog;
    // The one pending reconnect after a refusal; every reconnect stops it, so a late one never cuts
    // a session made meanwhile.
    QTimer* m_retryTimer;
    TextOverlayItemManager* m_templates;
    // The view holds its receiving ports (unicast), as found at the last connection.
    bool m_viewReady = false;
    // A line of the socket is being handled: a deletion then leaves the socket to the event loop.
    bool m_inSocketSignal = false;
    bool m_overlayTextCutWarned = false;
};
