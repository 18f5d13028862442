#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>

class QTcpServer;
class QTcpSocket;

// One recorded unit as the simulator serves it: SDP text, raw NTP begin and end, media bytes.
struct SimulatedUnit
{
    QString sdp;
    quint64 begin = 0;
    quint64 end = 0;
    QByteArray data;
    // The media bytes are data this many times over: a unit of tens of megabytes costs the
    // simulator no more than data.
    int repeat = 1;
};

// A playback server for tests, built on Qt's own sockets so that it shares nothing with the
// client code under test. It is strict where a lenient server would let client faults pass: its
// control port is on 127.0.0.1 but its data port on dataHost() (127.0.0.2), so a client must use
// the host that the session reply names; its list answer names only the context part of the
// session name; and it greets a little after accepting, dropping a connection (and counting a
// protocol violation) that sends "session" or "list" before the greeting. It speaks the record and
// playback server protocol:
//
// - Control port: greets every connection with "RCP_SRV/1.0"; lines are CR LF terminated, tokens
//   split at blanks and tabs, double quotes group. It answers
//     session "S" "name" "sub"   -> "session: ok <id> 127.0.0.2 <data port>" (see SessionReply;
//                                   "session: failed ..." for a stream it does not hold)
//     list "C/S"                 -> info block (when a usage is set), then "list: ok "C"" (the
//                                   context part; the whole name when it has none), one quoted
//                                   stream id per line, "}"
//     keepalive                  -> "keepalive: ok" (unless switched off)
//     control <id> getstreaminfo / gettimeline [1] / getprotectionlist <b> <e> [1] /
//                  setprotection <b> <e> <base64> / delprotection <b> <e>
//   Stream information and time line follow from the units unless set explicitly. A session that
//   asked "gettimeline 1" gets the changes a test announces (sendTimeLineUpdate).
// - Data port: frames of an 8-byte little-endian header ("BSCE", payload length) and a QDataStream
//   payload. The first frame binds the connection to a session (int32 id) and is answered with an
//   int32 0; every later frame is a unit request (quint64 transaction id, quint64 raw time, int32
//   type) answered with one unit message (quint64 id, QString SDP, quint64 begin, quint64 end,
//   quint32 count, bytes). Type 0 serves the unit holding the time, 1 the one before, 2 the one
//   after; without such a unit the answer is empty: no SDP, begin = end = requested time, no bytes.
//
// Typical use:
//     PlaybackServerSimulator server;
//     ASSERT_TRUE(server.listen());
//     server.addStream("Cam1/video:0", units);
//     session.init("Ctx/S", "Cam1", "video:0", "127.0.0.1", server.controlPort());
//     waitUntil([&] { return server.unitRequests().size() == 1; });
//
// Lives in the thread that creates it; that thread's event loop must run (waitUntil does).
class PlaybackServerSimulator : public QObject
{
    Q_OBJECT

public:
    // How "session" commands are answered.
    enum class SessionReply
    {
        Ok,
        Failed, // "session: failed refused"
        MissingPort, // "session: ok <id> 127.0.0.2", one argument short
        NoBindingAnswer, // ok, but binding frames are never answered
        PortOutOfRange, // ok, with the data port plus 65536 (the port modulo 65536 listens)
    };

    struct UnitRequest
    {
        qint32 sessionId = 0;
        quint64 transactionId = 0;
        quint64 time = 0;
        qint32 type = 0;
    };

    struct Protection
    {
        quint64 begin = 0;
        quint64 end = 0;
        QString description;
    };

    explicit PlaybackServerSimulator(QObject* parent = nullptr);
    ~PlaybackServerSimulator() override;

    // Listens on 127.0.0.1 for control and dataHost() for data (port 0: the kernel chooses).
    // Calling it again after close() with the old port restarts the server on the same address.
    bool listen(quint16 controlPort = 0);
    // Listens for control on a socket that listens already, e.g. one that held its port until
    // now (HeldTcpPort::takeListening), so the port cannot have gone to another process. The
    // server takes the descriptor over, also on failure.
    bool listenOn(qintptr controlDescriptor);
    // Stops listening and drops every connection.
    void close();
    // Drops every connection and keeps listening.
    void dropConnections();
    quint16 controlPort() const;
    quint16 dataPort() const;
    // The loopback address of the data port, as the session reply names it.
    static QString dataHost();

    // Content. A stream id is "name/substream"; units are kept sorted by begin.
    void addStream(const QString& streamId, const QList<SimulatedUnit>& units = {});
    void setStreamInfo(const QString& streamId, const QString& info);
    void setTimeLine(const QString& streamId, const QStringList& ranges);
    void addProtection(const QString& streamId, const Protection& protection);
    QList<Protection> protections(const QString& streamId) const;
    // What "list" answers; by default the ids of all streams.
    void setStreamList(const QStringList& streamIds);
    // Sent as an information block ("playbackusage=<n>") before each list answer; < 0: none.
    void setPlaybackUsage(int usage);

    // Behaviour.
    void setSessionReply(SessionReply reply);
    void setAnswerKeepalives(bool answer);
    void setFirstSessionId(qint32 id);
    void setRefuseProtectionRequests(bool refuse);
    // Unit answers leave this much later (in order); 0, the default, answers at once.
    void setUnitAnswerDelay(int milliseconds) { m_unitAnswerDelayMs = milliseconds; }
    // While false, "getstreaminfo" requests are recorded but not answered.
    void setAnswerStreamInfo(bool answer) { m_answerStreamInfo = answer; }
    // How long after accepting a control connection the greeting goes out (10 ms).
    void setGreetingDelay(int milliseconds) { m_greetingDelayMs = milliseconds; }
    // While held, unit requests are recorded but their answers wait, in order, until released.
    void setHoldUnitAnswers(bool hold);
    int heldUnitAnswers() const { return m_heldAnswers.size(); }
    // Sends the oldest held answer; false when none waits.
    bool releaseUnitAnswer();

    // Pushed to every client: a control line (CR LF appended), a framed data message, raw bytes on
    // the data connections.
    void sendControlLine(const QString& line);
    // "control: msg <id> updatetimeline <begin>-<end>:<type>" to every session of the stream that
    // asked for time-line updates (raw NTP values; type 0 front cut, 1 span deleted, 2 span added);
    // how many sessions got it. The stored time line stays as it is.
    int sendTimeLineUpdate(const QString& streamId, quint64 begin, quint64 end, int type);
    void sendDataFrame(const QByteArray& payload);
    void sendRawData(const QByteArray& bytes);

    // Wire formats.
    static QByteArray frame(const QByteArray& payload);
    static QByteArray unitMessage(quint64 transactionId, const SimulatedUnit& unit);
    static QByteArray unitRequestMessage(quint64 transactionId, quint64 time, qint32 type);

    // What arrived, in order: control lines without CR LF, every byte of the control connections,
    // the payloads of data frames (binding frames included), decoded unit requests.
    QStringList receivedLines() const { return m_lines; }
    QByteArray receivedControlBytes() const { return m_controlBytes; }
    QList<QByteArray> receivedDataFrames() const { return m_dataFrames; }
    QList<UnitRequest> unitRequests() const { return m_unitRequests; }
    int acceptedControlConnections() const { return m_acceptedControl; }
    int openControlConnections() const;
    int openDataConnections() const;
    int boundDataConnections() const;
    // Control connections dropped for sending "session" or "list" before the greeting.
    int protocolViolations() const { return m_violations; }

    // Splits a control line as the protocol does: blanks and tabs separate, double quotes group.
    static QStringList tokenize(const QString& line);

private:
    struct Stream
    {
        QList<SimulatedUnit> units; // by begin
        // Each unit begins at or after the end of the one before: lookups search by halves.
        bool apart = true;
        QString info;
        QStringList timeLine;
        bool infoSet = false;
        bool timeLineSet = false;
        QList<Protection> protections;
    };
    struct ControlConnection
    {
        bool greeted = false;
        QByteArray pending;
        qint32 sessionId = 0;
        QString streamId;
        bool timeLineUpdates = false;
    };
    struct DataConnection
    {
        QByteArray pending;
        bool bound = false;
        qint32 sessionId = 0;
        QList<QByteArray> outgoing; // not yet handed to the socket, from outgoingOffset on
        qint64 outgoingOffset = 0;
    };

    void onControlConnection();
    void onDataConnection();
    void onControlData(QTcpSocket* socket);
    void onDataBytes(QTcpSocket* socket);
    void handleLine(QTcpSocket* socket, const QString& line);
    void handleControl(QTcpSocket* socket, const QStringList& args);
    void handleDataFrame(QTcpSocket* socket, const QByteArray& payload);
    void reply(QTcpSocket* socket, const QString& line);
    void greet(QTcpSocket* socket);
    bool listenForData();
    void dropControl(QTcpSocket* socket);
    SimulatedUnit findUnit(const QString& streamId, quint64 time, qint32 type) const;
    static QList<QByteArray> unitPieces(quint64 transactionId, const SimulatedUnit& unit, bool framed);
    // Data connection output goes out in order through one queue per connection.
    void queueData(QTcpSocket* socket, const QList<QByteArray>& pieces);
    void pumpData(QTcpSocket* socket);
    // The same by a scan, for units that overlap.
    static SimulatedUnit findUnitIn(const QList<SimulatedUnit>& units, quint64 time, qint32 type);
    QString streamInfo(const Stream& stream) const;
    QStringList timeLine(const Stream& stream) const;
    QString streamOfSession(qint32 sessionId) const;

    QTcpServer* m_controlServer;
    QTcpServer* m_dataServer;
    std::map<QTcpSocket*, ControlConnection> m_control;
    std::map<QTcpSocket*, DataConnection> m_data;
    QMap<QString, Stream> m_streams;
    QStringList m_streamList;
    bool m_streamListSet = false;
    int m_playbackUsage = -1;
    SessionReply m_sessionReply = SessionReply::Ok;
    bool m_answerKeepalives = true;
    bool m_refuseProtections = false;
    int m_unitAnswerDelayMs = 0;
    bool m_answerStreamInfo = true;
    qint32 m_nextSessionId = 1;
    int m_greetingDelayMs = 10;
    bool m_holdAnswers = false;
    // Held unit answers: the data connection and the framed answer.
    QList<QPair<QPointer<QTcpSocket>, QList<QByteArray>>> m_heldAnswers;
    int m_violations = 0;

    QStringList m_lines;
    QByteArray m_controlBytes;
    QList<QByteArray> m_dataFrames;
    QList<UnitRequest> m_unitRequests;
    int m_acceptedControl = 0;
};
