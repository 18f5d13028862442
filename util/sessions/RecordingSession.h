#pragma once

#include "BufferSocketFixedFifo.h"
#include "DataStreamBuffer.h"
#include "RcpSocket.h"
#include "ZOL_TcpSocket.h"

#include <QAbstractSocket>
#include <QDataStream>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <vector>

// Client of one session on a recording server: keeps its control connection (command lines) and
// data connection (frames) up, reconnecting after every loss, sends record control commands and
// recorded units (already encoded by the caller) with flow control, and reports the server's
// acknowledgements and messages. Lives in, and is driven by, the thread that created it.
class RecordingSession : public QObject
{
    Q_OBJECT

public:
    enum State : quint32
    {
        StateIdle = 0,
        StateReconnectWait = 2,
        StateControlConnected = 3,
        StateSessionAcknowledged = 4,
        StateReady = 5
    };

    static constexpr int kSendFifoSize = 3145728;
    static constexpr int kFrameHeaderSize = 8;

    RecordingSession();
    ~RecordingSession() override;

    // False and no change when all five equal the stored values. Otherwise restarts: false, with
    // a critical log, without host or port, or with a name that cannot be quoted on a command line.
    bool init(const QString& sessionName, const QString& streamName, const QString& substreamId,
        const QString& host, const quint16& port);
    // Closes both connections and forgets session and stream name and the port.
    void shutdown();

    // Sends "control <id> <command>" when ready; only start, stop and info commands in printable
    // ASCII are sent.
    bool recordControl(const QString& command);
    // Queues the bytes as one frame when ready and the send FIFO can take it; the transaction id
    // then becomes the last sent id.
    bool recordData(const char* data, int length, quint64 transactionId);
    bool canSend() const;
    quint64 getLastSendId() const { return m_lastSentId; }
    quint32 getState() const { return m_state; }

    // Intervals of all sessions made afterwards and of timers started afterwards; tests shorten them.
    static void setKeepaliveInterval(int ms);
    static void setReconnectInterval(int ms);
    static int keepaliveInterval();
    static int reconnectInterval();

    // The server message of a "control:" line's arguments: "msg", this session's id (unsigned
    // decimal), then one to four words joined by blanks. False for every other line.
    static bool controlMessage(const std::vector<QString>& args, qint32 sessionId, QString* msg);

signals:
    void recordingDeviceState(bool bState);
    void recordingControlMessage(const QString& msg);
    void recordingReceivedAck(qulonglong ntp);
    void sigCanSend();

private slots:
    void onRecordingCtrlConnected();
    void onRecordingCtrlClosed();
    void onSendKeepalive();
    void onRecordingCtrlReconnect();
    void onRecordingDataConnected();
    void onRecordingDataClosed();
    void slotCanSend();
    void onRecordingCtrlMessage(const QString& token, const std::vector<QString>& args);
    void onRecordingIncomingUpstreamData(const char* pData, int size, ZOL_TcpSocket::QueuedConnNotAllowed);

private:
    void stopTimer(QPointer<QTimer>* timer);
    bool sendSessionCommand();

    QString m_sessionName;
    QString m_streamName;
    QString m_substreamId;
    QString m_host;
    quint16 m_port = 0;
    RcpSocket m_ctrlSocket;
    quint32 m_state = StateIdle;
    qint32 m_sessionId = 0;
    BufferSocketFixedFifo m_dataSocket;
    QPointer<QTimer> m_keepaliveTimer;
    QPointer<QTimer> m_reconnectTimer;
    quint32 m_outstandingKeepalives = 0;
    quint64 m_lastSentId = 0;
    DataStreamBuffer m_messageBuffer;
    QDataStream m_messageStream;
};
