#pragma once

#include "ConfigKey.h"
#include "NTPTimestamp.h"
#include "SharedPoolBuffer.h"

#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

class RecordingSession;
class SharedBufferPool;

// Records one stream into every recording session its recording definition names
// ("Session@host+Session2@host2[command]"), over one recording connection per session found in the
// directory of active record sessions. With queuing on (maximum pending seconds of 1 or more) the
// units stay queued until every connection has acknowledged them and are sent again, oldest
// first, to a connection that comes back. Lives in, and is driven by, its owner's thread.
class MulRecSession : public QObject
{
    Q_OBJECT

public:
    MulRecSession();
    ~MulRecSession() override;

    void init(const QString& context, const QString& recordingDefinition, const QString& streamName,
        const QString& subStreamId, int maxPendingSeconds);
    // Sends one unit to every connection. False when it cannot be taken now (recordingCanSend
    // follows), when no connection took it and it was not queued, or when it can never fit into a
    // connection's send queue.
    bool recordData(
        const QString& sdp, const NTPTimestamp& begin, const NTPTimestamp& end, const char* data, int length);
    bool canSend() const;
    // Start, stop and info commands in printable ASCII; true when at least one connection sent it.
    bool recordControl(const QString& command);
    // Remembers a start or stop command, sent to every connection that becomes ready.
    bool setLastRecordControl(const QString& command);
    void shutdown();

    QString getLastRecordControl() const { return m_lastRecordControl; }
    int getPendingCount() const { return m_pending.size(); }

signals:
    void recordingSessionState(QString session, bool bState);
    void recordingSessionControlMessage(QString session, QString msg);
    void recordingReceivedAck(qulonglong ntp);
    void recordingCanSend();

private slots:
    void onConfigAvailable(bool connected, qulonglong requestId);
    void activeRecordSessionsChanged(QString valueName, QString value, ConfigKey::VALUE_CHANGE_TYPE vct);
    void onRecordingDeviceStateChanged(bool bState);
    void onRecordingControlMessage(QString msg);
    void onRecordingReceivedAck(qulonglong tid);
    void slotCanSend();

private:
    struct _RECORDING_SESSION
    {
        bool obsolete = false;
        QString target;
        RecordingSession* session = nullptr;
    };
    struct _PENDING_DATA_ENTRY
    {
        SharedPoolBuffer payload;
        QSet<RecordingSession*> unacknowledged;
        NTPTimestamp begin;
        bool acknowledged = false; // some connection stored it and it was reported
    };

    bool queuing() const { return m_maxPendingSeconds >= 1; }
    void createRecordSessions();
    void createConnection(
        const QString& target, const QString& sessionName, const QString& host, quint16 port);
    // Shuts the connection down and starts it again on the given port.
    void restartConnection(
        RecordingSession* session, const QString& sessionName, const QString& host, quint16 port);
    void removeConnection(const QString& target);
    // The target of one of the own connections, or a null string.
    QString targetOf(QObject* sender) const;
    void catchUp(RecordingSession* session, const char* operation);
    // Whether the connection still has queued units older than tid to send first.
    bool hasOlderUnsent(RecordingSession* session, quint64 tid) const;
    bool sendUnit(RecordingSession* session, quint64 tid, const _PENDING_DATA_ENTRY& unit);
    void emitCanSendIfWanted();

    QString m_context;
    QString m_recordingTargets;
    QString m_streamName;
    QString m_subStreamId;
    quint64 m_nextTransactionId = 1;
    QMap<quint64, quint64> m_ackMap;
    QString m_lastRecordControl;
    SharedBufferPool* m_pool;
    QMap<QString, _RECORDING_SESSION> m_sessions;
    QMap<quint64, _PENDING_DATA_ENTRY> m_pending;
    int m_maxPendingSeconds = -1;
    NTPTimestamp m_maxPendingSpan;
    quint64 m_providerRequestId = 0;
    bool m_canSendWanted = true;
};
