/*
 * Runs one playback session over a text control connection and a binary data connection. init()
 * connects the control socket, the server's greeting triggers sendSessionCommand(), and the reply
 * either fills the stream list or names the data connection, whose first answer makes the session
 * ready. Losing either connection leads to onPlaybackCtrlClosed(), which starts a timer that
 * repeats the handshake. m_state decides which requests are accepted and how incoming data is
 * read, and m_openBlock tells which multi-line reply is arriving. A dummy session answers requests
 * for units, stream info, time line and protection list itself.
 */
#include "PlaybackSession.h"

#include "BufferSocketQueued.h"
#include "DataStreamBuffer.h"
#include "RcpSocket.h"
#include "ServerCommandLine_p.h"
#include "SharedBufferPool.h"
#include "TextHelpers.h"

#include <QDataStream>
#include <QRegularExpression>
#include <QTimer>

// init() with this session name needs neither host nor port and is ready at once.
const char* const PlaybackSession::DummySessionName = "Default/DUMMY_PLAYBACK_SESSION";
const char* const PlaybackSession::DummyStreamInfo = "0-18446744073709551613";
const char* const PlaybackSession::DummySdp
    = "v=0\r\no=ZOL_Interface\r\ns=G711-Stream\r\nm=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n";

namespace {

const int kMaxControlLine = 524288;
// One second of A-law silence at 8 kHz.
const int kDummyUnitBytes = 8000;
const char kAlawSilence = 0x55;

const QString kOk = QStringLiteral("ok");

// Reads a decimal raw time; false for text that is no unsigned 64-bit number.
bool rawTime(const QString& text, NTPTimestamp* t)
{
    // 18446744073709551615 is the largest value accepted; one more fails, and *t keeps its old
    // value.
    bool ok = false;
    const quint64 raw = text.toULongLong(&ok, 10);
    if (ok)
        *t = NTPTimestamp::fromRawHostByteOrder(raw);
    return ok;
}

// Undoes the encoding done in addProtection(): UTF-8 text carried as base64.
QString decodeDescription(const QString& base64)
{
    return QString::fromUtf8(QByteArray::fromBase64(base64.toLatin1()));
}

} // namespace

// The stream stays bound to m_messageBuffer for the life of the object; a sender resets the
// buffer, writes one message and sends what lies before the write position. Members are
// initialised in declaration order, so the buffer has to be declared before the stream.
PlaybackSession::PlaybackSession()
    : m_ctrlSocket(new RcpSocket(QStringLiteral("RCP_SRV"), kMaxControlLine, true))
    , m_dataSocket(new BufferSocketQueued())
    , m_messageBuffer(new DataStreamBuffer())
    , m_messageStream(new QDataStream(m_messageBuffer))
    , m_unitPool(new SharedBufferPool())
{
    qDebug("PlaybackSession: ctor");
    // Registered by name so that queued signal connections can carry these types.
    qRegisterMetaType<QList<PROTECTION_ENTRY>>("QList<PROTECTION_ENTRY>");
    qRegisterMetaType<NTPRange>("NTPRange");
    qRegisterMetaType<QList<NTPRange>>("QList<NTPRange>");
}

PlaybackSession::~PlaybackSession()
{
    blockSignals(true);
    shutdown();
    // The stream goes before the buffer it writes to.
    delete m_messageStream;
    delete m_messageBuffer;
    delete m_dataSocket;
    delete m_ctrlSocket;
    // Units handed out keep the pool alive until they come back.
    m_unitPool->release();
}

bool PlaybackSession::init(const QString& sessionName, const QString& streamName, const QString& substreamId,
    const QString& host, quint16 port)
{
    // False also means "nothing to do": with the same parameters the running session is left
    // alone.
    if (sessionName == m_sessionName && streamName == m_streamName && substreamId == m_substreamId
        && host == m_serverHost && port == m_serverPort)
        return false;
    QString line;
    // Building the command here serves as a check of the names. It comes before the shutdown, so a
    // refused call leaves the current session running.
    if (!ServerCommandLine::session(sessionName, streamName, substreamId, &line)) {
        qWarning(
            "PlaybackSession::init: session refused, a name holds a double quote or a control character");
        return false;
    }

    // The old session ends without a false state being reported. The previous blocking state is
    // put back, because the caller may have blocked signals itself.
    const bool wasBlocked = blockSignals(true);
    shutdown();
    blockSignals(wasBlocked);

    if (sessionName == QLatin1String(DummySessionName)) {
        m_sessionName = sessionName;
        m_streamInfo = QString::fromLatin1(DummyStreamInfo);
        m_state = STATE_DUMMY;
        // Emitted inside init(), so a listener has to be connected before the call.
        emit playbackSessionState(true);
        return true;
    }
    // By now the old session is gone, so a bad address leaves the object idle.
    if (host.isEmpty() || port == 0) {
        qCritical("PlaybackSession::init: PlaybackCtrl device address failure!");
        return false;
    }

    // "Default/News" gives the context part "Default", which later decides whether a stream list
    // from the server is accepted.
    const QStringList parts = sessionName.split(QLatin1Char('/'));
    if (parts.size() == 2)
        m_contextPart = parts.first();
    m_sessionName = sessionName;
    m_streamName = streamName;
    m_substreamId = substreamId;
    m_serverHost = host;
    m_serverPort = port;

    // Made anew for a new session because shutdown() removes them; without that removal a second
    // init() would double the slot calls.
    connect(m_dataSocket, &BufferSocketBase::connected, this, &PlaybackSession::onPlaybackDataConnected);
    connect(m_dataSocket, &BufferSocketBase::disconnected, this, &PlaybackSession::onPlaybackDataClosed);
    // An error is handled like a close, so a failed connection attempt also leads to a retry.
    connect(m_dataSocket, &BufferSocketBase::error, this, &PlaybackSession::onPlaybackDataClosed);
    // Direct, because the slot reads through a bare pointer: a queued call would run after the
    // emit had returned, when the bytes may be gone.
    connect(m_dataSocket, &BufferSocketBase::incomingBuffer, this, &PlaybackSession::onPlaybackIncomingData,
        Qt::DirectConnection);
    connect(m_ctrlSocket, &RcpSocket::connected, this, &PlaybackSession::onPlaybackCtrlConnected);
    connect(m_ctrlSocket, &RcpSocket::disconnected, this, &PlaybackSession::onPlaybackCtrlClosed);
    connect(m_ctrlSocket, &RcpSocket::error, this, &PlaybackSession::onPlaybackCtrlClosed);
    connect(m_ctrlSocket, &RcpSocket::incomingRcpCommand, this, &PlaybackSession::onPlaybackCtrlMessage);

    qDebug("PlaybackSession::init: Connecting to playback device %s:%d", qPrintable(host), int(port));
    m_ctrlSocket->connectToHost(host, port);
    return true;
}

// Returns the object to idle. The false state is emitted first, while the session's fields still
// hold their values, and it is emitted even when no session was running.
void PlaybackSession::shutdown()
{
    emit playbackSessionState(false);
    disposeTimer(&m_keepaliveTimer);
    disposeTimer(&m_reconnectTimer);
    m_ctrlSocket->close();
    m_dataSocket->close();
    m_sessionId = 0;
    // With the names and the port cleared, a later init() with the same parameters no longer
    // counts as unchanged and connects again.
    m_sessionName.clear();
    m_streamName.clear();
    m_serverPort = 0;
    m_outstandingKeepalives = 0;
    m_state = STATE_IDLE;
    m_openBlock = BLOCK_NONE;
    m_streamList.clear();
    // -1 means that the usage is unknown until the server sends an info block; PlaybackInfo does
    // not choose such a session.
    m_playbackUsage = -1;
    m_ctrlSocket->disconnect(this);
    m_dataSocket->disconnect(this);
}

bool PlaybackSession::requestUnit(
    const quint64& transactionId, const NTPTimestamp& time, UnitRequestType type)
{
    // The dummy unit is emitted before this returns, so a directly connected receiver gets it
    // during its own request.
    if (m_state == STATE_DUMMY) {
        produceDummyUnit(transactionId, time, type);
        return true;
    }
    if (m_state != STATE_READY)
        return false;
    // The message is transaction id, raw time and request type, in this order. The id comes back
    // with the unit, so the caller can match the two.
    m_messageBuffer->reset();
    *m_messageStream << transactionId << time.toHostByteOrder() << qint32(type);
    return m_dataSocket->sendBuffer(m_messageBuffer->getBuffer(), int(m_messageBuffer->pos()));
}

bool PlaybackSession::requestStreamInfo()
{
    if (m_state == STATE_DUMMY) {
        emit onStreamInfo(m_streamInfo);
        return true;
    }
    // Returns before the answer is there; handleControlReply() delivers it later as
    // onStreamInfo().
    return sendControl(QStringLiteral("getstreaminfo"));
}

bool PlaybackSession::requestTimeLine(bool withUpdates)
{
    if (m_state == STATE_DUMMY) {
        emit onTimeLine(getTimeLine());
        return true;
    }
    return sendControl(withUpdates ? QStringLiteral("gettimeline 1") : QStringLiteral("gettimeline"));
}

bool PlaybackSession::requestProtectionList(
    const NTPTimestamp& begin, const NTPTimestamp& end, bool withUpdates)
{
    if (m_state == STATE_DUMMY) {
        emit onProtectionList(m_protectionCache);
        return true;
    }
    // With updates, raw times 100 and 200 give "getprotectionlist 100 200 1"; without them the
    // last field is left out.
    return sendControl(QStringLiteral("getprotectionlist %1 %2%3")
                           .arg(begin.toHostByteOrder())
                           .arg(end.toHostByteOrder())
                           .arg(withUpdates ? QStringLiteral(" 1") : QString()));
}

bool PlaybackSession::addProtection(
    const NTPTimestamp& begin, const NTPTimestamp& end, const QString& description)
{
    // Base64 contains no spaces, quotes or line ends, so any description stays a single field of
    // the command line.
    return sendControl(QStringLiteral("setprotection %1 %2 %3")
                           .arg(begin.toHostByteOrder())
                           .arg(end.toHostByteOrder())
                           .arg(QString::fromLatin1(description.toUtf8().toBase64())));
}

bool PlaybackSession::removeProtection(const NTPTimestamp& begin, const NTPTimestamp& end)
{
    return sendControl(
        QStringLiteral("delprotection %1 %2").arg(begin.toHostByteOrder()).arg(end.toHostByteOrder()));
}

QStringList PlaybackSession::getTimeLine() const
{
    // Writes the spans in the form the server uses, such as "100-200".
    QStringList list;
    for (const NTPRange& r : m_timelineCache)
        list.append(QStringLiteral("%1-%2").arg(r.begin.toHostByteOrder()).arg(r.end.toHostByteOrder()));
    return list;
}

bool PlaybackSession::getStreamList(QStringList& streamList) const
{
    qDebug("PlaybackSession::getStreamList chache request ... ");
    // A false return leaves streamList untouched. A dummy session succeeds with an empty list.
    if (m_state != STATE_READY && m_state != STATE_DUMMY)
        return false;
    streamList = m_streamList;
    return true;
}

bool PlaybackSession::updateTimelineCacheFront(const NTPTimestamp& begin)
{
    return PlaybackCaches::timelineFront(&m_timelineCache, begin);
}

bool PlaybackSession::updateTimelineCacheBetween(const NTPTimestamp& begin, const NTPTimestamp& end)
{
    return PlaybackCaches::timelineBetween(&m_timelineCache, begin, end);
}

bool PlaybackSession::updateTimelineCacheEnd(const NTPTimestamp& begin, const NTPTimestamp& end)
{
    return PlaybackCaches::timelineEnd(&m_timelineCache, begin, end);
}

bool PlaybackSession::updateProtectionCacheAdd(const PROTECTION_ENTRY& entry)
{
    return PlaybackCaches::protectionAdd(&m_protectionCache, entry);
}

bool PlaybackSession::updateProtectionCacheDel(const PROTECTION_ENTRY& entry)
{
    return PlaybackCaches::protectionDel(&m_protectionCache, entry);
}

void PlaybackSession::onPlaybackCtrlConnected()
{
    qDebug("PlaybackSession::onPlaybackCtrlConnected: Control connection to playback device established -> "
           "starting keepalive procedure!");
    // No command is sent yet: the session or list command waits for the server's greeting, handled
    // in onPlaybackCtrlMessage().
    disposeTimer(&m_keepaliveTimer);
    m_keepaliveTimer = new QTimer(this);
    connect(m_keepaliveTimer, &QTimer::timeout, this, &PlaybackSession::onSendKeepalive);
    m_keepaliveTimer->start(m_keepaliveIntervalMs);
    m_outstandingKeepalives = 0;
    m_state = STATE_CONTROL_CONNECTED;
}

void PlaybackSession::onSendKeepalive()
{
    // The first two ticks send a keepalive and raise the count to 2; the third finds 2 unanswered
    // and drops the connection. Answers reset the count only in the ready state, so a handshake
    // that is not finished by then is dropped as well.
    if (m_outstandingKeepalives >= 2) {
        onPlaybackCtrlClosed();
        return;
    }
    ++m_outstandingKeepalives;
    m_ctrlSocket->sendRcpCommand(QStringLiteral("keepalive"));
}

// Common end for a closed or failed connection, missing keepalive answers and a refused session
// command. The session's names, host and port are kept, because the reconnect uses them again.
void PlaybackSession::onPlaybackCtrlClosed()
{
    emit playbackSessionState(false);
    qDebug("PlaybackSession::onPlaybackCtrlClosed: Control connection to playback device closed -> starting "
           "reconnect procedure!");
    m_ctrlSocket->close();
    m_dataSocket->close();
    m_state = STATE_WAIT_RECONNECT;
    // A reply cut off halfway must not swallow the first lines of the next connection.
    m_openBlock = BLOCK_NONE;
    m_streamList.clear();
    disposeTimer(&m_keepaliveTimer);

    // Several causes can arrive for one loss; replacing the timer leaves a single pending
    // reconnect that counts from the latest.
    disposeTimer(&m_reconnectTimer);
    m_reconnectTimer = new QTimer(this);
    m_reconnectTimer->setSingleShot(true);
    connect(m_reconnectTimer, &QTimer::timeout, this, &PlaybackSession::onPlaybackCtrlReconnect);
    m_reconnectTimer->start(m_reconnectIntervalMs);
}

void PlaybackSession::onPlaybackCtrlReconnect()
{
    disposeTimer(&m_reconnectTimer);
    qDebug("PlaybackSession::onPlaybackCtrlReconnect: Try connecting to playback device %s:%d ...",
        qPrintable(m_serverHost), int(m_serverPort));
    // If this attempt ends in an error, the error signal leads back to onPlaybackCtrlClosed(), so
    // attempts go on until one succeeds or shutdown() is called.
    m_ctrlSocket->connectToHost(m_serverHost, m_serverPort);
}

void PlaybackSession::onPlaybackDataConnected()
{
    // The session id from the control reply goes out first and ties this connection to the control
    // session; the server's answer then makes the session ready.
    m_messageBuffer->reset();
    *m_messageStream << m_sessionId;
    m_dataSocket->sendBuffer(m_messageBuffer->getBuffer(), int(m_messageBuffer->pos()));
}

void PlaybackSession::onPlaybackDataClosed()
{
    emit playbackSessionState(false);
    // The control connection is given up too, so that the reconnect runs the full handshake and
    // obtains a new session id.
    onPlaybackCtrlClosed();
}

void PlaybackSession::onPlaybackIncomingData(const char* pData, int size, ZOL_TcpSocket::QueuedConnNotAllowed)
{
    DataStreamBuffer device(pData, size, false);
    QDataStream in(&device);
    // The meaning of a message depends on the state: before ready it is the answer to the session
    // id, afterwards it is a media unit.
    if (m_state != STATE_READY) {
        qint32 bindingAnswer = 0;
        in >> bindingAnswer;
        if (in.status() != QDataStream::Ok) {
            qWarning("PlaybackSession::onIncomingPlaybackData(): received invalid data");
            return;
        }
        m_state = STATE_READY;
        emit playbackSessionState(true);
        return;
    }

    quint64 transactionId = 0;
    QString sdp;
    NTPTimestamp begin;
    NTPTimestamp end;
    // The unit's bytes are read straight into a pool buffer, which the signal then hands to the
    // receivers.
    SharedPoolBuffer data = m_unitPool->getBuffer();
    in >> transactionId >> sdp >> begin >> end >> *data.getVariableBuffer();
    // The status is checked once after all fields, because a QDataStream keeps its first error. A
    // short message is dropped whole.
    if (in.status() != QDataStream::Ok) {
        qWarning("PlaybackSession::onIncomingPlaybackData(): received invalid data");
        return;
    }
    emit onUnit(transactionId, sdp, begin, end, data);
}

void PlaybackSession::onPlaybackCtrlMessage(const QString& token, const std::vector<QString>& args)
{
    // Offered before the tokens are tested, so the line that opens a block is not taken for its
    // first entry. The line then goes on to the tests below, so a "control:" answer inside a block
    // still takes effect.
    if (m_openBlock != BLOCK_NONE)
        offerToOpenBlock(token);

    if (token == QLatin1String("RCP_SRV/1.0")) {
        sendSessionCommand();
    } else if (token == QLatin1String("session:")) {
        quint16 dataPort = 0;
        // The arguments are result, session id, data host and data port. Any other answer counts
        // as a lost connection and is retried after the reconnect interval.
        if (args.size() < 4 || args[0] != kOk || !parsePort(args[3], &dataPort)) {
            onPlaybackCtrlClosed();
            return;
        }
        m_state = STATE_SESSION_ACKNOWLEDGED;
        // Stored before the data socket connects, because onPlaybackDataConnected() sends it.
        m_sessionId = args[1].toInt();
        m_dataSocket->close();
        m_dataSocket->connectToHost(args[2], dataPort);
    } else if (token == QLatin1String("keepalive:")) {
        if (m_state == STATE_READY)
            m_outstandingKeepalives = 0;
    } else if (token == QLatin1String("list:")) {
        // A list whose second argument does not begin with this session's context part opens no
        // block, so its entries are not collected. Without a context part any list is taken.
        if (args.size() >= 2 && (m_contextPart.isEmpty() || args[1].startsWith(m_contextPart))) {
            m_openBlock = BLOCK_STREAM_LIST;
            m_pendingStreamList.clear();
        }
    } else if (token == QLatin1String("info:")) {
        m_openBlock = BLOCK_SERVER_INFO;
        m_pendingStreamList.clear();
    } else if (token == QLatin1String("control:")) {
        // The arguments used are result (0), request name (2) and payload (3); shorter replies are
        // ignored.
        if (args.size() >= 4)
            handleControlReply(args);
    }
}

// Takes one line of the reply that is arriving; "}" ends it. Lines that do not fit the form of the
// block are passed over.
void PlaybackSession::offerToOpenBlock(const QString& token)
{
    static const QRegularExpression timeLineEntry(QRegularExpression::anchoredPattern("([0-9]+)\\-([0-9]+)"));
    static const QRegularExpression protectionEntry(
        QRegularExpression::anchoredPattern("([0-9]+) ([0-9]+) (.*)"));
    const bool closing = token == QLatin1String("}");

    switch (m_openBlock) {
    case BLOCK_STREAM_LIST:
        if (!closing) {
            m_pendingStreamList.append(token);
            return;
        }
        m_openBlock = BLOCK_NONE;
        // The list is gathered aside and replaced in one step, so getStreamList() does not return
        // a half-received one.
        m_streamList = m_pendingStreamList;
        m_pendingStreamList.clear();
        // A list session is ready with its first complete list, having no data connection to wait
        // for. The state is set before the signals, so a listener can call getStreamList() at
        // once.
        if (m_streamName.isEmpty()) {
            m_state = STATE_READY;
            emit playbackSessionState(true);
        }
        emit onStreamList(m_streamList);
        return;
    case BLOCK_SERVER_INFO:
        // "playbackusage" has 13 characters and one separator follows, so mid(14) starts at the
        // number: "playbackusage 35" gives 35.
        if (closing)
            m_openBlock = BLOCK_NONE;
        else if (token.startsWith(QLatin1String("playbackusage")))
            m_playbackUsage = token.mid(14).toInt();
        return;
    case BLOCK_TIME_LINE: {
        if (closing) {
            m_openBlock = BLOCK_NONE;
            emit onTimeLine(getTimeLine());
            return;
        }
        // Entries such as "100-200" go directly into the cache, which was cleared when the block
        // opened.
        const QRegularExpressionMatch m = timeLineEntry.match(token);
        NTPTimestamp begin, end;
        if (m.hasMatch() && rawTime(m.captured(1), &begin) && rawTime(m.captured(2), &end))
            m_timelineCache.append(NTPRange(begin, end));
        return;
    }
    case BLOCK_PROTECTIONS: {
        if (closing) {
            m_openBlock = BLOCK_NONE;
            emit onProtectionList(m_protectionCache);
            return;
        }
        // The form is begin, end and base64 description, separated by single spaces; the
        // description may be empty.
        const QRegularExpressionMatch m = protectionEntry.match(token);
        NTPTimestamp begin, end;
        if (m.hasMatch() && rawTime(m.captured(1), &begin) && rawTime(m.captured(2), &end))
            m_protectionCache.append(
                PROTECTION_ENTRY(NTPRange(begin, end), decodeDescription(m.captured(3))));
        return;
    }
    default:
        m_openBlock = BLOCK_NONE;
        return;
    }
}

void PlaybackSession::handleControlReply(const std::vector<QString>& args)
{
    const QString& result = args[0];
    const QString& what = args[2];
    const bool ok = result == kOk;
    const bool msg = result == QLatin1String("msg");

    if (ok && what == QLatin1String("getstreaminfo")) {
        m_streamInfo = args[3];
        emit onStreamInfo(m_streamInfo);
    }
    // Clears the cache and opens the block; the spans follow as separate lines, and onTimeLine()
    // is emitted at the closing brace.
    if (ok && what == QLatin1String("gettimeline")) {
        m_openBlock = BLOCK_TIME_LINE;
        m_timelineCache.clear();
    }
    if (msg && what == QLatin1String("updatetimeline"))
        handleTimeLineUpdate(args[3]);
    if (msg && what == QLatin1String("updateprotectionlist"))
        handleProtectionUpdate(args[3]);
    if (ok && what == QLatin1String("getprotectionlist")) {
        m_openBlock = BLOCK_PROTECTIONS;
        m_protectionCache.clear();
    }
    // A failed request is answered with an empty list, so that the requester is not left waiting.
    // The cache itself is not touched.
    if (result == QLatin1String("failed") && what == QLatin1String("getprotectionlist:"))
        emit onProtectionList(QList<PROTECTION_ENTRY>());
    // The request name is accepted with and without a colon, and any result other than "ok"
    // reports failure.
    if (what == QLatin1String("setprotection") || what == QLatin1String("setprotection:"))
        emit onProtectionAddState(ok);
    if (what == QLatin1String("delprotection") || what == QLatin1String("delprotection:"))
        emit onProtectionRemoveState(ok);
}

void PlaybackSession::handleTimeLineUpdate(const QString& update)
{
    // The form is begin, end and kind: "100-200:1" says that the material from 100 to 200 is gone.
    static const QRegularExpression form(QRegularExpression::anchoredPattern("([0-9]+)\\-([0-9]+):([0-9]+)"));
    const QRegularExpressionMatch m = form.match(update);
    NTPTimestamp begin, end;
    if (!m.hasMatch() || !rawTime(m.captured(1), &begin) || !rawTime(m.captured(2), &end))
        return;
    bool changed = false;
    const QString kind = m.captured(3);
    // Kind 1 removes a middle part, 2 adds at the end, and 0 cuts the front, where just the begin
    // time is used. Other kinds change nothing and are not reported.
    if (kind == QLatin1String("1"))
        changed = updateTimelineCacheBetween(begin, end);
    else if (kind == QLatin1String("2"))
        changed = updateTimelineCacheEnd(begin, end);
    else if (kind == QLatin1String("0"))
        changed = updateTimelineCacheFront(begin);
    // The message is passed on as received, and only if it altered the cache.
    if (changed)
        emit onUpdateTimeLine(update);
}

void PlaybackSession::handleProtectionUpdate(const QString& update)
{
    static const QRegularExpression form(
        QRegularExpression::anchoredPattern("([0-9]+)\\-([0-9]+):([0-9]+):(.*)"));
    const QRegularExpressionMatch m = form.match(update);
    NTPTimestamp begin, end;
    bool kindOk = false;
    // Read before the match is tested: a failed match gives an empty capture, which leaves kindOk
    // false. A number too large for int is rejected the same way.
    const int kind = m.captured(3).toInt(&kindOk);
    if (!m.hasMatch() || !rawTime(m.captured(1), &begin) || !rawTime(m.captured(2), &end) || !kindOk)
        return;
    const PROTECTION_ENTRY entry(NTPRange(begin, end), decodeDescription(m.captured(4)));
    // Kind 0 adds a protection and 1 removes one; another number leaves the cache alone but is
    // still reported below.
    if (kind == 0)
        updateProtectionCacheAdd(entry);
    else if (kind == 1)
        updateProtectionCacheDel(entry);
    // Reported once per message, whether or not the cache changed.
    emit onUpdateProtections(entry.range, entry.description, kind);
}

void PlaybackSession::sendSessionCommand()
{
    QString line;
    // Without a stream name the server is asked for its stream list, otherwise for a session on
    // that stream.
    const bool built = m_streamName.isEmpty()
        ? ServerCommandLine::list(m_sessionName, &line)
        : ServerCommandLine::session(m_sessionName, m_streamName, m_substreamId, &line);
    // init() refused names that cannot be quoted, so this holds.
    if (built)
        m_ctrlSocket->sendRcpCommand(line);
}

bool PlaybackSession::sendControl(const QString& request)
{
    if (m_state != STATE_READY)
        return false;
    // Session 7 asking for the time line sends "control 7 gettimeline". The request is appended
    // after arg() has run, so nothing in it can be taken for a place marker.
    return m_ctrlSocket->sendRcpCommand(QStringLiteral("control %1 ").arg(m_sessionId) + request);
}

// Moves a one-second window according to the request and emits silence for it. The window is kept
// between calls, so previous and next steps continue from the last unit.
void PlaybackSession::produceDummyUnit(
    const quint64& transactionId, const NTPTimestamp& time, UnitRequestType type)
{
    const NTPTimestamp second = NTPTimestamp::fromMilliseconds(1000);
    // The end is exclusive: with a window from 10 s to 11 s, a time of 11 s is outside.
    const bool inside = m_dummyBegin <= time && time < m_dummyEnd;
    switch (type) {
    case UNIT_CURRENT:
        m_dummyBegin = time;
        m_dummyEnd = time + second;
        break;
    case UNIT_PREVIOUS:
        if (inside) {
            // The end has to take the old begin before that moves: 10-11 s becomes 9-10 s. A time
            // outside the window leaves it where it is.
            m_dummyEnd = m_dummyBegin;
            m_dummyBegin = m_dummyBegin - second;
        }
        break;
    case UNIT_NEXT:
        if (inside) {
            // A time inside 10-11 s gives 11-12 s, so consecutive units join without a gap.
            m_dummyBegin = m_dummyEnd;
            m_dummyEnd = m_dummyEnd + second;
        } else {
            // Outside the window the step starts from the requested time: 20 s gives 21-22 s.
            m_dummyBegin = time + second;
            m_dummyEnd = m_dummyBegin + second;
        }
        break;
    default:
        break;
    }
    SharedPoolBuffer data = m_unitPool->getBuffer();
    // 8000 one-byte samples at 8000 Hz fill exactly the second that the window spans.
    memset(data.getVariableBuffer()->getBuffer(kDummyUnitBytes), kAlawSilence, kDummyUnitBytes);
    emit onUnit(transactionId, QString::fromLatin1(DummySdp), m_dummyBegin, m_dummyEnd, data);
}

void PlaybackSession::disposeTimer(QTimer** timer)
{
    // Does nothing without a timer, so callers need not check. Setting the pointer to null at the
    // end makes a second call harmless.
    if (!*timer)
        return;
    // May be the timer whose timeout is being delivered: deleted once that is over.
    (*timer)->stop();
    (*timer)->disconnect(this);
    (*timer)->deleteLater();
    *timer = nullptr;
}
