#pragma once

#include "NTPRange.h"
#include "NTPTimestamp.h"
#include "PlaybackCaches.h"
#include "SharedPoolBuffer.h"
#include "ZOL_TcpSocket.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <vector>

class BufferSocketQueued;
class DataStreamBuffer;
class QDataStream;
class QTimer;
class RcpSocket;
class SharedBufferPool;

// Client of one session on a playback server: a control connection of text lines ("RCP_SRV/1.0")
// and a framed binary data connection that carries unit requests and units. Three forms, chosen
// by init(): a stream session (session, stream and substream given), a list session (empty stream
// name: only the server session's stream list) and the local dummy session, which answers unit
// requests at once with silent audio and needs no server.
//
// Keeps itself connected: every loss is reported by playbackSessionState(false) and followed by a
// new attempt after the reconnect interval, until shutdown(). Lives in the thread that creates it;
// that thread runs an event loop. Received units are read into pooled buffers that stay valid
// after the session is gone.
class PlaybackSession : public QObject
{
    Q_OBJECT

public:
    using PROTECTION_ENTRY = PlaybackProtectionEntry;

    enum UnitRequestType
    {
        UNIT_CURRENT = 0, // the unit that contains the time
        UNIT_PREVIOUS = 1, // the unit before it
        UNIT_NEXT = 2, // the unit after it
    };

    enum State : quint32
    {
        STATE_IDLE = 0,
        STATE_WAIT_RECONNECT = 2,
        STATE_CONTROL_CONNECTED = 3,
        STATE_SESSION_ACKNOWLEDGED = 4,
        STATE_READY = 5,
        STATE_DUMMY = 6,
    };

    static const char* const DummySessionName;
    static const char* const DummyStreamInfo;
    static const char* const DummySdp;

    PlaybackSession();
    ~PlaybackSession() override;

    // False, changing nothing, when all five equal the stored ones, when a name holds a '"' or a
    // control character (it would break the server's command line), or when a server session has
    // no host or port. Otherwise the old session ends silently and the new one starts connecting.
    bool init(const QString& sessionName, const QString& streamName, const QString& substreamId,
        const QString& host, quint16 port);
    void shutdown();

    bool requestUnit(const quint64& transactionId, const NTPTimestamp& time, UnitRequestType type);
    bool requestStreamInfo();
    bool requestTimeLine(bool withUpdates);
    bool requestProtectionList(const NTPTimestamp& begin, const NTPTimestamp& end, bool withUpdates);
    bool addProtection(const NTPTimestamp& begin, const NTPTimestamp& end, const QString& description);
    bool removeProtection(const NTPTimestamp& begin, const NTPTimestamp& end);

    // Cached answers, no server round trip.
    QStringList getTimeLine() const;
    bool getStreamList(QStringList& streamList) const;
    QList<PROTECTION_ENTRY> getProtectionList() const { return m_protectionCache; }

    bool updateTimelineCacheFront(const NTPTimestamp& begin);
    bool updateTimelineCacheBetween(const NTPTimestamp& begin, const NTPTimestamp& end);
    bool updateTimelineCacheEnd(const NTPTimestamp& begin, const NTPTimestamp& end);
    bool updateProtectionCacheAdd(const PROTECTION_ENTRY& entry);
    bool updateProtectionCacheDel(const PROTECTION_ENTRY& entry);

    const QString& getSessionName() const { return m_sessionName; }
    const QString& getStreamName() const { return m_streamName; }
    const QString& getSubstreamId() const { return m_substreamId; }
    const QString& getServerHost() const { return m_serverHost; }
    quint16 getServerPort() const { return m_serverPort; }
    const QString& getStreamInfo() const { return m_streamInfo; }
    qint32 getPlaybackUsage() const { return m_playbackUsage; }
    quint32 getState() const { return m_state; }

    // The keepalive period and the pause before a reconnect; changes apply to timers started later.
    void setKeepaliveInterval(int milliseconds) { m_keepaliveIntervalMs = milliseconds; }
    void setReconnectInterval(int milliseconds) { m_reconnectIntervalMs = milliseconds; }

signals:
    void playbackSessionState(bool bState);
    void onUnit(const quint64& transactionId, const QString& sdp, const NTPTimestamp& absNtpTimeBegin,
        const NTPTimestamp& absNtpTimeEnd, const SharedPoolBuffer& data);
    void onStreamInfo(const QString& streamInfo);
    void onTimeLine(const QStringList& timeLine);
    void onUpdateTimeLine(const QString& updateInfo);
    void onStreamList(const QStringList& streamList);
    void onProtectionList(const QList<PROTECTION_ENTRY>& protections);
    void onUpdateProtections(const NTPRange& updateInfo, QString description, int uty);
    void onProtectionAddState(bool bState);
    void onProtectionRemoveState(bool bState);

private slots:
    void onPlaybackCtrlConnected();
    void onPlaybackCtrlClosed();
    void onSendKeepalive();
    void onPlaybackCtrlReconnect();
    void onPlaybackCtrlMessage(const QString& token, const std::vector<QString>& args);
    void onPlaybackDataConnected();
    void onPlaybackDataClosed();
    void onPlaybackIncomingData(const char* pData, int size, ZOL_TcpSocket::QueuedConnNotAllowed);

private:
    enum Block : quint32
    {
        BLOCK_NONE = 0,
        BLOCK_STREAM_LIST = 1,
        BLOCK_SERVER_INFO = 2,
        BLOCK_TIME_LINE = 3,
        BLOCK_PROTECTIONS = 4
    };

    void offerToOpenBlock(const QString& token);
    void handleControlReply(const std::vector<QString>& args);
    void handleTimeLineUpdate(const QString& update);
    void handleProtectionUpdate(const QString& update);
    void sendSessionCommand();
    bool sendControl(const QString& request);
    void produceDummyUnit(const quint64& transactionId, const NTPTimestamp& time, UnitRequestType type);
    void disposeTimer(QTimer** timer);

    QString m_contextPart;
    QString m_sessionName;
    QString m_streamName;
    QString m_substreamId;
    QStringList m_streamList;
    QStringList m_pendingStreamList;
    QString m_streamInfo;
    QList<NTPRange> m_timelineCache;
    QList<PROTECTION_ENTRY> m_protectionCache;
    NTPTimestamp m_dummyBegin;
    NTPTimestamp m_dummyEnd;
    QString m_serverHost;
    quint16 m_serverPort = 0;
    RcpSocket* m_ctrlSocket;
    quint32 m_state = STATE_IDLE;
    quint32 m_openBlock = BLOCK_NONE;
    qint32 m_sessionId = 0;
    qint32 m_playbackUsage = -1;
    BufferSocketQueued* m_dataSocket;
    QTimer* m_keepaliveTimer = nullptr;
    QTimer* m_reconnectTimer = nullptr;
    quint32 m_outstandingKeepalives = 0;
    DataStreamBuffer* m_messageBuffer;
    QDataStream* m_messageStream;
    SharedBufferPool* m_unitPool;
    int m_keepaliveIntervalMs = 20000;
    int m_reconnectIntervalMs = 10000;
};

Q_DECLARE_METATYPE(PlaybackSession::UnitRequestType)
