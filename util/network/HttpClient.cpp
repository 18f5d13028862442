/*
 * Sends HTTP requests one after another over a single socket and reports their replies through
 * signals. Requests wait in m_requests, whose front is the one being worked on, and m_state
 * decides how arriving bytes are read. m_reader holds the header and content of the current reply;
 * when the reply ends, its request leaves the queue or is prepared for a retry, the connection is
 * kept or closed, and triggerNextRequest goes on. Receivers of signals may call back into the
 * client, so the state is settled before a signal, or m_replySerial is compared after it.
 */
#include "HttpClient.h"

#include "SharedBufferPool.h"

#include <QDebug>
#include <QMetaObject>

#include <algorithm>

namespace {

// A body this small goes out in one write together with its header.
const int kInlineBodyLimit = 1023;

// These replies have no content whatever their header says. A HEAD reply may name a Content-Length
// whose bytes never come, and waiting for them would hold up the queue.
bool isBodyless(const HttpResponseHeader& header, const QString& method)
{
    const int status = header.statusCode();
    return status == 204 || status == 304 || method.compare(QLatin1String("HEAD"), Qt::CaseInsensitive) == 0;
}

} // namespace

HttpClient::HttpClient(const QString& host, quint16 port, ZOL_TcpSocket::LOAD_PROFILE sendProfile,
    ZOL_TcpSocket::LOAD_PROFILE receiveProfile)
    : m_host(host)
    , m_port(port)
    , m_reader("HttpClient::slotSockDataReceived")
    , m_bufferPool(new SharedBufferPool)
    , m_socket(sendProfile, receiveProfile)
{
    init();
}

HttpClient::HttpClient(const QString& host, quint16 port, int sendLimit,
    ZOL_TcpSocket::LOAD_PROFILE sendProfile, ZOL_TcpSocket::LOAD_PROFILE receiveProfile)
    : m_host(host)
    , m_port(port)
    , m_reader("HttpClient::slotSockDataReceived")
    , m_bufferPool(new SharedBufferPool)
    , m_socket(sendLimit, sendProfile, receiveProfile)
{
    init();
}

void HttpClient::init()
{
    connect(&m_socket, &ZOL_TcpSocketQueued::dataReceived, this, &HttpClient::slotSockDataReceived);
    connect(&m_socket, &ZOL_TcpSocketQueued::connected, this, &HttpClient::slotSockConnected);
    connect(&m_socket, &ZOL_TcpSocketQueued::disconnected, this, &HttpClient::slotSockDisconnected);
    connect(&m_socket, &ZOL_TcpSocketQueued::error, this, &HttpClient::slotSockError);
}

HttpClient::~HttpClient()
{
    shutdown();
    // Request bodies hold records of the pool: drop them before the pool goes.
    m_requests.clear();
    m_bufferPool->release();
}

int HttpClient::nextId()
{
    // After 0x7FFFFFFF the ids start again at 1, which avoids a signed overflow and never hands
    // out 0 at the wrap.
    m_lastId = m_lastId == 0x7FFFFFFF ? 1 : m_lastId + 1;
    return m_lastId;
}

QString HttpClient::hostField() const
{
    // An IPv6 literal needs its brackets, or the port would read as part of the address.
    const QString host = m_host.contains(QLatin1Char(':')) && !m_host.startsWith(QLatin1Char('['))
        ? QLatin1Char('[') + m_host + QLatin1Char(']')
        : m_host;
    // Port 80 is the default of HTTP and is left out: "::1" gives "[::1]:8080" with port 8080, but
    // "[::1]" with port 80.
    return m_port == 80 ? host : host + QLatin1Char(':') + QString::number(m_port);
}

// The other request methods build a header and end here. An id is returned even for a refused
// header, whose failure follows later from the event loop. If the client is idle, connecting or
// sending begins before this returns.
int HttpClient::request(const HttpRequestHeader& header, bool chunkMode, const SharedPoolBuffer* body,
    const QString& user, const QString& password, int preemptiveAuth)
{
    RequestWrapper request;
    request.header = header;
    if (body)
        request.body = *body;
    request.chunkMode = chunkMode;
    request.user = user;
    request.password = password;
    request.id = nextId();

    // With 1, Basic credentials go out before any challenge. With 2, user and password are taken
    // as scheme and token, so "Bearer" and "abc" give "Bearer abc". Any other value leaves the
    // header alone until a 401 arrives. Both strings must be non-empty.
    if (!user.isEmpty() && !password.isEmpty()) {
        if (preemptiveAuth == 1)
            request.header.setValue(QStringLiteral("Authorization"),
                QString::fromLatin1(
                    HttpAuthenticator::basicCredentials(user.toLatin1(), password.toLatin1())));
        else if (preemptiveAuth == 2)
            request.header.setValue(QStringLiteral("Authorization"), user + QLatin1Char(' ') + password);
    }

    QString problem;
    if (!request.header.isSendable(&problem)) {
        qCritical().noquote()
            << QStringLiteral("HttpClient::request: refused; id: %1: %2").arg(request.id).arg(problem);
        reportRefused(request.id);
        return request.id;
    }

    m_requests.append(request);
    triggerNextRequest();
    return request.id;
}

void HttpClient::reportRefused(int id)
{
    // Reported later, so that the caller knows the id before it hears of the failure.
    m_refused.append(id);
    QMetaObject::invokeMethod(
        this,
        [this, id] {
            // shutdown empties m_refused, so a refusal that was still waiting in the event loop
            // finds its id gone and stays silent.
            if (!m_refused.removeOne(id))
                return;
            emit error(id);
            emit requestFailed(id);
        },
        Qt::QueuedConnection);
}

int HttpClient::get(const QString& path, const QString& user, const QString& password, bool chunkMode)
{
    HttpRequestHeader header(QStringLiteral("GET"), path, 1, 1);
    header.setValue(QStringLiteral("Connection"), QStringLiteral("Keep-Alive"));
    header.setValue(QStringLiteral("Host"), hostField());
    return request(header, chunkMode, nullptr, user, password, 0);
}

int HttpClient::soapRequest(const QString& path, const QString& action, const QString& content,
    const QString& user, const QString& password, bool chunkMode)
{
    // The envelope may carry credentials: it stays out of the log.
    qDebug().noquote() << QStringLiteral("HttpClient::soapRequest: path='") + path
            + QStringLiteral("' / action='") + action + QLatin1Char('\'');
    // Converted first because Content-Length counts bytes, not characters: "é" is one character
    // but two bytes in UTF-8.
    const QByteArray utf8 = content.toUtf8();
    HttpRequestHeader header(QStringLiteral("POST"), path, 1, 1);
    header.setValue(QStringLiteral("Content-Type"),
        QStringLiteral("application/soap+xml; charset=utf-8; action=\"") + action + QLatin1Char('"'));
    header.setValue(QStringLiteral("Host"), hostField());
    header.setValue(QStringLiteral("Content-Length"), QString::number(utf8.size()));
    header.setValue(QStringLiteral("Accept-Encoding"), QStringLiteral("identity"));
    header.setValue(QStringLiteral("Connection"), QStringLiteral("Keep-Alive"));
    SharedPoolBuffer body = m_bufferPool->getBuffer();
    body.setData(utf8.constData(), utf8.size());
    return request(header, chunkMode, &body, user, password, 0);
}

int HttpClient::plainPost(
    const QString& path, const QString& content, const QString& user, const QString& password, bool chunkMode)
{
    // The content must fit into Latin-1, where each character is one byte; characters outside that
    // set do not survive the conversion.
    const QByteArray latin1 = content.toLatin1();
    HttpRequestHeader header(QStringLiteral("POST"), path, 1, 1);
    header.setValue(QStringLiteral("Cache-Control"), QStringLiteral("no-cache"));
    header.setValue(QStringLiteral("Host"), hostField());
    header.setContentLength(latin1.size());
    SharedPoolBuffer body = m_bufferPool->getBuffer();
    body.setData(latin1.constData(), latin1.size());
    return request(header, chunkMode, &body, user, password, 0);
}

// Adds content to a request that is already queued. An unknown id or a size of zero or less is
// ignored without a signal.
void HttpClient::sendUploadContentChunk(int id, const char* data, int size, bool keep)
{
    if (size <= 0)
        return;
    for (int i = 0; i < m_requests.size(); ++i) {
        RequestWrapper& request = m_requests[i];
        if (request.id != id)
            continue;
        // The front request writes straight to the socket once the connection is up. The
        // comparison relies on the order of the State values, so a new state must be placed with
        // care.
        if (i == 0 && m_state >= eConnected) {
            if (!request.body.isEmpty())
                request.body = SharedPoolBuffer();
            // Without keep, the chunk is dropped while the socket still has queued data, so such
            // chunks do not pile up behind a slow peer.
            if (keep || m_socket.isDynamicDataQueueEmpty())
                m_socket.sendData(data, size);
        } else if (keep) {
            // The request's turn has not come: kept chunks gather in its body, which sendHead
            // sends after the header. Chunks without keep are dropped.
            if (!request.body.getVariableBuffer())
                request.body = m_bufferPool->getBuffer();
            if (!request.body.getVariableBuffer()->append(data, size))
                qWarning("HttpClient::sendUploadContentChunk: no memory for %d bytes; id: %d", size, id);
        }
        return;
    }
}

// Drops all requests without emitting a signal for them; a caller that must report them has to
// note their ids first, as slotSockError does. The queue and the state are settled before the
// socket is closed, so a disconnect reported from within close finds nothing to retry.
void HttpClient::shutdown()
{
    for (const RequestWrapper& request : qAsConst(m_requests))
        qDebug("HttpClient::shutdown: remove pending request; id: %d", request.id);
    m_requests.clear();
    m_refused.clear();
    resetReply();
    m_state = eDisconnected;
    m_socket.close();
}

void HttpClient::discardNonePendingRequest(int id)
{
    for (int i = 0; i < m_requests.size(); ++i) {
        if (m_requests.at(i).id == id) {
            // A request already sent stays, because its reply is still to come and would otherwise
            // be taken for that of the next request.
            if (!m_requests.at(i).sent) {
                qDebug("HttpClient::discardNonePendingRequest: remove request; id: %d", id);
                m_requests.removeAt(i);
            }
            return;
        }
    }
}

// The new serial marks the earlier reply as over. Code that emits a signal in the middle of a
// reply compares the serial afterwards to learn whether a receiver ended it.
void HttpClient::resetReply()
{
    m_reader.reset();
    ++m_replySerial;
}

// Unlike shutdown, this keeps the queue and the reader, so content already buffered can still be
// handed out after the connection is closed.
void HttpClient::closeConnection()
{
    m_state = eDisconnected;
    m_socket.close();
}

// Must run before the next triggerNextRequest: eDisconnected makes that call connect anew,
// eConnected lets it reuse the connection.
void HttpClient::finishReplyConnection()
{
    if (m_closeAfterReply)
        closeConnection();
    else
        m_state = eConnected;
}

// Does nothing while a connection is being made or a reply is awaited, so it can be called after
// any event. The loop goes round again only when sendHead gave up the front request, and it reads
// m_state anew because receivers of the failure signals may have changed it.
void HttpClient::triggerNextRequest()
{
    while (!m_requests.isEmpty()) {
        switch (m_state) {
        case eDisconnected:
            qDebug().noquote() << QStringLiteral(
                "HttpClient::triggerNextRequest(): connect to host %1; request id: %2")
                                      .arg(m_host)
                                      .arg(m_requests.front().id);
            // Set before connecting, because slotSockConnected goes on only from eConnecting, even
            // if it is called from within connectToHost.
            m_state = eConnecting;
            m_socket.connectToHost(m_host, m_port);
            return;
        case eConnected:
            if (sendHead())
                return;
            // The head could not be sent and was given up; go on with the next one.
            break;
        default:
            return;
        }
    }
}

// Returns false only when the header was refused and the request removed. A failed write still
// returns true: the request stays at the front and the loss is handled later from the event loop.
bool HttpClient::sendHead()
{
    resetReply();
    RequestWrapper& head = m_requests.front();
    head.sent = true;

    // The header may have changed since it was queued (credentials of a retry).
    QString problem;
    if (!head.header.isSendable(&problem)) {
        // head refers to an element of m_requests and ends with removeFirst, so the id is copied
        // first.
        const int id = head.id;
        qCritical().noquote()
            << QStringLiteral("HttpClient::triggerNextRequest: refused; id: %1: %2").arg(id).arg(problem);
        m_requests.removeFirst();
        emit error(id);
        emit requestFailed(id);
        return false;
    }

    QByteArray bytes = head.header.toString().toLatin1();
    const int bodySize = head.body.getBufferSize();
    // A body of 1023 bytes shares the header's write; one of 1024 bytes gets a write of its own.
    const bool inlineBody = bodySize > 0 && bodySize <= kInlineBodyLimit;
    if (inlineBody)
        bytes.append(head.body.getBuffer(), bodySize);

    // Set before the write, since bytes that arrive in eConnected are ignored.
    m_state = eWaitingHeader;
    bool sent = m_socket.sendData(bytes.constData(), bytes.size());
    if (sent && !inlineBody && bodySize > 0)
        sent = m_socket.sendData(head.body.getBuffer(), bodySize);
    if (!sent) {
        // The connection went away without a word: handle it as lost, unless the socket
        // reports that itself first.
        qWarning("HttpClient::triggerNextRequest: sending failed; id: %d", head.id);
        // The serial ties the deferred call to this attempt. If the socket reports the loss first,
        // slotSockDisconnected resets the reply, and the call then does nothing instead of
        // counting the same loss twice.
        const quint64 serial = m_replySerial;
        QMetaObject::invokeMethod(
            this,
            [this, serial] {
                if (sameReply(serial, eWaitingHeader))
                    slotSockDisconnected();
            },
            Qt::QueuedConnection);
    }
    return true;
}

void HttpClient::slotSockConnected()
{
    m_lastLocalAddress = m_socket.localAddress();
    m_lastPeerAddress = m_socket.peerAddress();
    // A signal that comes after shutdown finds eDisconnected and sends nothing.
    if (m_state == eConnecting) {
        m_state = eConnected;
        triggerNextRequest();
    }
}

// Content of unframed chunkMode replies is passed on directly, while other content is first added
// to the reader and then judged as a whole. With an empty queue the bytes are dropped, since the
// readers below rely on a front request.
void HttpClient::slotSockDataReceived(const char* data, int size, ZOL_TcpSocket::QueuedConnNotAllowed)
{
    if (m_requests.isEmpty())
        return;
    switch (m_state) {
    case eWaitingHeader:
        readHeader(data, size);
        break;
    case eWaitingContent:
        if (m_requests.front().chunkMode) {
            readChunkModeArrival(data, size);
        } else {
            QString problem;
            if (!m_reader.appendContent(data, size, &problem)) {
                failHead(problem);
                return;
            }
            readContent();
        }
        break;
    case eMultipartContent:
    case eChunkedContent: {
        QString problem;
        if (!m_reader.appendContent(data, size, &problem)) {
            failHead(problem);
            return;
        }
        readFramedContent();
        break;
    }
    default:
        // No request in flight: nothing to read.
        break;
    }
}

void HttpClient::readHeader(const char* data, int size)
{
    QString problem;
    if (!m_reader.readHeader(data, size, "reply", &problem)) {
        // A false result without a problem text means that the header is not complete yet; the
        // next arrival continues it.
        if (!problem.isEmpty())
            failHead(problem);
        return;
    }

    const int id = m_requests.front().id;
    m_closeAfterReply = false;
    m_responseHeader = HttpResponseHeader(m_reader.headerText());
    if (!m_responseHeader.isValid()) {
        qCritical("HttpClient::slotSockDataReceived: received invalid header; id: %d", id);
        // Its content cannot be framed: the connection cannot carry another reply.
        failHead(QStringLiteral("invalid reply header"));
        return;
    }

    // A reply that cannot be framed fails before anyone hears of it.
    const RequestWrapper& head = m_requests.front();
    const bool chunkMode = head.chunkMode;
    HttpMessageReader::Framing framing = HttpMessageReader::ByLength;
    if (!m_reader.beginContent(m_responseHeader, isBodyless(m_responseHeader, head.header.method()),
            chunkMode, !chunkMode, &framing, &problem)) {
        failHead(problem);
        return;
    }

    // A 401 is not announced through responseHeaderReceived, because it may be retried unseen. Its
    // challenges replace those of any earlier 401, so that prepareRetry answers the current nonce.
    if (m_responseHeader.statusCode() == 401) {
        m_challenges.clear();
        const QStringList values = m_responseHeader.allValues(QStringLiteral("WWW-Authenticate"));
        for (const QString& value : values)
            m_challenges.append(value.trimmed().toLatin1());
    } else {
        const quint64 serial = m_replySerial;
        emit responseHeaderReceived(id, m_responseHeader);
        // A receiver may have shut the client down, which leaves no front request to read content
        // for.
        if (!sameReply(serial, eWaitingHeader))
            return;
    }
    // Decided before any content is read, because the whole content may have come with the header,
    // and finishReplyConnection then needs the answer at once.
    m_closeAfterReply = HttpMessageReader::closesConnection(m_responseHeader);

    switch (framing) {
    case HttpMessageReader::Chunked:
        m_state = eChunkedContent;
        readFramedContent();
        break;
    case HttpMessageReader::Multipart:
        m_state = eMultipartContent;
        readFramedContent();
        break;
    case HttpMessageReader::ByLength:
        m_state = eWaitingContent;
        if (chunkMode)
            readChunkModeStart();
        else
            readContent();
        break;
    }
}

// Judges a reply framed by length after each arrival. A negative expected length means that it is
// unknown, and the reply then ends when the peer closes the connection.
void HttpClient::readContent()
{
    RequestWrapper& head = m_requests.front();
    const int expected = m_reader.expectedLength();
    const int received = m_reader.bufferedContent();
    const bool is401 = m_responseHeader.statusCode() == 401;

    if (expected >= 0 && received >= expected) {
        // m_authFailedCounter grows with each retry: the first and second 401 are answered and
        // sent again, the third is delivered as the result. Bytes past the expected length are not
        // handed on: with 100 expected and 104 buffered, the receiver gets 100.
        if (!is401 || head.m_authFailedCounter >= 2) {
            finishHead(m_reader.content(), expected);
            return;
        }
        prepareRetry();
        finishReplyConnection();
        triggerNextRequest();
        return;
    }

    if (is401) {
        // The rest of a 401 body is of no use: resend on a new connection.
        if (head.m_authFailedCounter < 2) {
            prepareRetry();
            closeConnection();
            triggerNextRequest();
        } else {
            // Unread bytes of this body may still be on their way and would be taken for the next
            // reply's header, so the connection cannot be reused.
            m_closeAfterReply = true;
            finishHead(m_reader.content(), received);
        }
    }
    // Otherwise wait for the rest, or for the close when the length is unknown.
}

// The request is removed and the connection settled before the signal, so a receiver meets a
// consistent client. triggerNextRequest comes last because sending the next request resets the
// reader that holds the content.
void HttpClient::finishHead(const char* content, int size)
{
    const int id = m_requests.front().id;
    m_requests.removeFirst();
    finishReplyConnection();
    emit requestFinished(id, m_responseHeader, content, size, ZOL_TcpSocket::QueuedConnNotAllowed());
    triggerNextRequest();
}

// Handles content that came along with the header of a chunkMode reply. The end of such a reply
// brings no requestFinished; the receiver gets only contentChunk signals, and none for empty
// content.
void HttpClient::readChunkModeStart()
{
    RequestWrapper& head = m_requests.front();
    const int id = head.id;
    const int expected = m_reader.expectedLength();
    qint64 received = m_reader.bufferedContent();

    if (expected < 0 || received < expected) {
        // Counted before the signal, because readChunkModeArrival adds to this number and a
        // receiver may end the reply.
        m_reader.setContentReceived(received);
        if (received > 0)
            emit contentChunk(id, m_responseHeader, m_reader.content(), int(received),
                ZOL_TcpSocket::QueuedConnNotAllowed());
        return;
    }

    received = expected;
    // A complete 401 body is withheld by setting received to 0, and the request stays at the front
    // for another attempt.
    if (m_responseHeader.statusCode() == 401 && head.m_authFailedCounter < 2) {
        prepareRetry();
        received = 0;
    } else {
        m_requests.removeFirst();
    }
    finishReplyConnection();
    if (received > 0)
        emit contentChunk(
            id, m_responseHeader, m_reader.content(), int(received), ZOL_TcpSocket::QueuedConnNotAllowed());
    triggerNextRequest();
}

void HttpClient::readChunkModeArrival(const char* data, int size)
{
    // Handed on as it comes, without being kept.
    const int id = m_requests.front().id;
    const int expected = m_reader.expectedLength();
    const qint64 received = m_reader.contentReceived() + size;
    if (expected >= 0 && received >= expected) {
        // Cuts off what lies past the end: with 90 bytes counted before, 100 expected and 15
        // arriving, received is 105 and size shrinks from 15 to 10.
        size -= int(received - expected);
        qDebug("HttpClient::slotSockDataReceived#3: chunk request finished; id: %d", id);
        m_requests.removeFirst();
        finishReplyConnection();
        if (size > 0)
            emit contentChunk(id, m_responseHeader, data, size, ZOL_TcpSocket::QueuedConnNotAllowed());
        triggerNextRequest();
        return;
    }
    m_reader.setContentReceived(received);
    emit contentChunk(id, m_responseHeader, data, size, ZOL_TcpSocket::QueuedConnNotAllowed());
}

// While the reader works it calls back into this object, and the receivers of those signals may
// end the reply. A failure therefore counts only if the same reply is still in the same state;
// otherwise failHead could remove another request or find the queue empty.
void HttpClient::readFramedContent()
{
    const quint64 serial = m_replySerial;
    const State state = m_state;
    const HttpContentFraming::Result result = m_reader.readFramed(m_requests.front().chunkMode, *this);
    if (result == HttpContentFraming::Failed && sameReply(serial, state))
        failHead(m_reader.framing().errorString());
}

bool HttpClient::chunkFramed(const char* data, int size)
{
    const quint64 serial = m_replySerial;
    emit contentChunk(
        m_requests.front().id, m_responseHeader, data, size, ZOL_TcpSocket::QueuedConnNotAllowed());
    // False once a receiver has ended this reply, so that no further chunk is delivered for it.
    return sameReply(serial, eChunkedContent);
}

bool HttpClient::partFramed(const char* contentType, const char* data, int size)
{
    const quint64 serial = m_replySerial;
    const State state = m_state;
    emit multipartReplaceContent(m_requests.front().id, m_responseHeader, contentType, data, size,
        ZOL_TcpSocket::QueuedConnNotAllowed());
    return sameReply(serial, state);
}

void HttpClient::chunkedContentEnded()
{
    // Taken by value, since the id and mode are needed after the request has left the queue. A
    // chunkMode receiver has had the chunks already and gets no closing signal; otherwise the
    // collected content goes out before triggerNextRequest can reset the reader.
    const RequestWrapper head = m_requests.takeFirst();
    finishReplyConnection();
    if (!head.chunkMode) {
        const VariableBuffer& content = m_reader.framing().chunkBuffer();
        emit requestFinished(head.id, m_responseHeader, content.constData(), int(content.size()),
            ZOL_TcpSocket::QueuedConnNotAllowed());
    }
    triggerNextRequest();
}

// Readies the front request for another attempt without sending it; the caller settles the
// connection first. The counter rises even when no challenge can be answered and the request goes
// out unchanged, so the callers' limit of two retries still ends the series.
void HttpClient::prepareRetry()
{
    RequestWrapper& head = m_requests.front();
    ++head.m_authFailedCounter;
    const QByteArray answer = m_authenticator.answerChallenges(m_challenges, head.header.method().toLatin1(),
        head.header.path().toLatin1(), head.user.toLatin1(), head.password.toLatin1());
    if (!answer.isEmpty())
        head.header.setValue(QStringLiteral("Authorization"), QString::fromLatin1(answer));
}

// Gives up the front request and its connection, because the position in the byte stream is no
// longer known. Everything is settled before the signals, and the remaining requests continue on a
// new connection.
void HttpClient::failHead(const QString& reason)
{
    const int id = m_requests.front().id;
    qCritical().noquote() << QStringLiteral(
        "HttpClient::slotSockDataReceived: %1; closing the connection; id: %2")
                                 .arg(reason)
                                 .arg(id);
    m_requests.removeFirst();
    resetReply();
    closeConnection();
    // Taken after resetReply has raised it, so that only a change made by a receiver of error
    // stops the rest.
    const quint64 serial = m_replySerial;
    emit error(id);
    // A receiver that shut the client down has heard enough.
    if (m_replySerial != serial)
        return;
    emit requestFailed(id);
    triggerNextRequest();
}

void HttpClient::slotSockDisconnected()
{
    m_socket.close();

    // When the length is unknown, the close is the regular end of the content and counts as
    // success. In any other state the connection was lost.
    if (m_state == eWaitingContent && m_reader.expectedLength() == -1 && !m_requests.isEmpty()) {
        qDebug("HttpClient::slotSockDisconnected(): if (m_state == eWaitingContent && "
               "m_nExpectedContentLength == -1)");
        // Set before the signal, so a request queued by its receiver opens a new connection
        // instead of using the closed one.
        m_state = eDisconnected;
        RequestWrapper& head = m_requests.front();
        if (head.chunkMode) {
            // Everything was handed on as it came; the close ends the content.
            qDebug("HttpClient::slotSockDisconnected: chunk request finished; id: %d", head.id);
            m_requests.removeFirst();
        } else if (m_responseHeader.statusCode() == 401 && head.m_authFailedCounter <= 1) {
            qDebug("HttpClient::slotSockDisconnected(): if (m_responseHeader.statusCode() == 401 && "
                   "m_requests.front().m_authFailedCounter <= 1)");
            prepareRetry();
        } else {
            const int id = head.id;
            qDebug("HttpClient::slotSockDisconnected: remove request; id: %d", id);
            m_requests.removeFirst();
            emit requestFinished(id, m_responseHeader, m_reader.content(), m_reader.bufferedContent(),
                ZOL_TcpSocket::QueuedConnNotAllowed());
        }
    } else {
        qDebug("HttpClient::slotSockDisconnected(): eDisconnected");
        resetReply();
        m_responseHeader = HttpResponseHeader();
        m_state = eDisconnected;
        if (!m_requests.isEmpty()) {
            RequestWrapper& head = m_requests.front();
            // Counts lost connections of this request, during connecting as well as during a
            // reply. The first two lead to another attempt from the start; the third removes the
            // request with requestFailed.
            if (++head.m_requestFailedCounter > 2) {
                const int id = head.id;
                qDebug("HttpClient::slotSockDisconnected(): req->m_requestFailedCounter >= 3; id: %d", id);
                m_requests.removeFirst();
                emit requestFailed(id);
            }
        }
    }

    qDebug("HttpClient::slotSockDisconnected(): triggerNextRequest()");
    triggerNextRequest();
}

// A socket error ends all requests without a retry, unlike a lost connection. The ids are copied
// first because shutdown empties the queue; the loop over the copy also stays unaffected when a
// receiver queues new requests.
void HttpClient::slotSockError(int code)
{
    qDebug("HttpClient::slotSockError: code: %d", code);
    QList<int> ids;
    for (const RequestWrapper& request : qAsConst(m_requests))
        ids.append(request.id);
    shutdown();
    for (int id : qAsConst(ids))
        emit error(id);
}
