#pragma once

#include "channeltypes.h"

#include <QAbstractSocket>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <vector>

class QTimer;
class RcpSocket;

// The timers of a Controller. Tests shorten them; the workstation keeps the defaults.
struct ControllerIntervals
{
    int keepaliveMs = 5000; // repeating "keepalive"
    int watchdogMs = 10000; // silence from the server before a reconnect
    int closedReconnectMs = 2000; // after "session: ... closed"
    int failedReconnectMs = 15000; // after a session reply that fails
};

// The intervals of the controllers made from now on, of this class and of its subclasses in the
// workstation. GUI thread only.
void setControllerIntervals(const ControllerIntervals& intervals);
ControllerIntervals controllerIntervals();

// The client side of one connection to a media server's line protocol: keeps the connection alive
// (a "keepalive" line at a fixed interval, a reconnect after a silent spell), holds the session id
// the server hands out, turns replies and notifications into signals and collects the lists the
// server sends between "{" and "}".
//
// Every quoted value of an outgoing line (stream, camera, device, template, overlay text, client
// id) and the free command text of controlRecord and controlDevice come from outside this class;
// a value that would break out of its quotes or add a line is refused: nothing is sent, a warning
// is logged and ewError is emitted.
//
// GUI thread only. Owned by its creator; delete it outside the slots of its own signals (those run
// inside its socket's signals), or with deleteLater.
class Controller : public QObject
{
    Q_OBJECT

public:
    enum ChannelType
    {
        VOICE_RADIO_CHANNEL = 0,
        ANNOUNCEMENT_CHANNEL = 1,
        VIDEO_AUDIO_CHANNEL = 2,
        OTHER_CHANNEL = 3
    };

    // One line of an EW signal-state list.
    struct Signal
    {
        QString command;
        QString stream; // the user prefix removed
        QString second;
        QString third;
    };

    Controller(const QString& name, const QString& host, quint16 port, bool startSession, ChannelType type,
        QObject* parent = nullptr);
    ~Controller() override;

    void getEwSignalList();
    void queryEwSignalState(int mode);
    void queryEventState(int mode);
    void queryAbsolutePtz(const QString& camera, int mode);
    void ewChooseStream(const QString& stream);
    void releaseEwSignal(const QString& stream);
    // The command is one or several words, inserted unquoted.
    void controlRecord(const QString& stream, const QString& command);
    void controlDevice(const QString& device, const QString& command);
    // The text is read as a Latin-1 C string, up to its first zero byte.
    void setOverlayText(const QString& stream, const QString& streamTemplate, const QByteArray& text);

    // The channel or link name given at construction.
    const QString& getName() const { return m_name; }
    ChannelActivity activity() const { return m_activity; }

    qint8 m_priority = 0; // sent with EW selection and release lines
    QList<Signal> m_signalList; // the last EW signal-state list

signals:
    void connected();
    void disconnected();
    void sessionInitDone();
    void sessionComplete();
    void sessionFailed();
    void controlCompleted(QString cmd);
    void channelActivityChanged(QString channel, ChannelActivity state);
    void ewSignalList(QStringList list);
    void ewSelected(bool eloka);
    void ewReleased();
    void ewReleased(QString channel, QString stream);
    void updateEwSignalState();
    void ewError(QString msg);
    void eventList(QStringList list);
    void ptzPositionUpdate(QString ptzPos);
    void recordInfo(QString info);
    void deviceControlInfo(QString info);

protected slots:
    virtual void onConnect();
    virtual void reconnect();
    virtual void onDisconnect();
    virtual void onRcpCommand(const QString& command, const std::vector<QString>& arguments);
    virtual void initSession();
    virtual void keepaliveTrigger();
    virtual void receiveTimeout();

protected:
    virtual void sendMessage(const QString& line);
    virtual void parseSession(const std::vector<QString>& arguments);
    virtual void parseControl(const std::vector<QString>& arguments);
    virtual void setActivity(ChannelActivity activity);
    virtual double getVolumeFactor();

    // The value, or "<user>/<value>", in double quotes into *quoted; false when it cannot be.
    bool quoteUserValue(const QString& value, QString* quoted);
    bool quote(const QString& value, QString* quoted);
    // "session <address> <ports> "<client id>" udp"; false (warning, ewError) when the client id
    // cannot be quoted.
    bool sessionRequest(const QString& address, const QString& ports, QString* line);
    // The server's host name with the live host-name extension of the user profile.
    QString liveHostName() const;
    QString userPrefix() const;

    QString m_clientId;
    QString m_name;
    ChannelType m_channelType;
    QString m_sessionId;
    QString m_host;
    quint16 m_port;
    RcpSocket* m_socket;
    QTimer* m_keepaliveTimer;
    QTimer* m_receiveWatchdog;

    // The warning and ewError of a line that is not sent.
    void refuse(const char* what);
    // A session reply that cannot be taken: sessionFailed, and a reconnect after the failure interval.
    void failSession();

private:
    void onListLine(const QString& command, const std::vector<QString>& arguments);
    void openList(int mode);
    // Counts a line of the open list; false (warning, list dropped, connection reset) past the bound.
    bool takeListLine(const QString& command, const std::vector<QString>& arguments);
    void onReply(const QString& command, const std::vector<QString>& arguments);
    void parseRecording(const std::vector<QString>& arguments);
    void parseDeviceControl(const std::vector<QString>& arguments);
    void scheduleReconnect(int milliseconds);

    int m_listMode = 0; // 0 none, 1 EW signal list, 2 EW signal states, 3 events
    bool m_startSession;
    bool m_eventQueryPending = false;
    QStringList m_collectedList;
    ChannelActivity m_activity = CHANNEL_ACTIVITY_IDLE;
    bool m_repeatEventQuery = false;
    bool m_repeatEwStateQuery = false;
    // The one pending delayed reconnect ("closed", failed session reply); every reconnect and every
    // accepted session stops it, so it never cuts a session made meanwhile.
    QTimer* m_delayedReconnect;
    int m_closedReconnectMs;
    int m_failedReconnectMs;
    // A server that opens a list and never closes it would have every later line kept and every
    // reply swallowed: lines and characters of one list are bounded ("ZOL_Interface/maxListLines",
    // "ZOL_Interface/maxListBytes").
    int m_maxListLines;
    qint64 m_maxListBytes;
    int m_listLines = 0;
    qint64 m_listBytes = 0;
};
