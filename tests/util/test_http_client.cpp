#include "EventLoopHelpers.h"
#include "FreePort.h"
#include "HeapProbe.h"
#include "HttpClient.h"
#include "HttpClientProbe.h"
#include "LogCapture.h"
#include "LoopbackTcp.h"
#include "ScriptedHttpServer.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QTcpServer>

#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

namespace {

using Reply = ScriptedHttpServer::Reply;
using Request = ScriptedHttpServer::Request;

void processEventsFor(int ms)
{
    waitUntil([] { return false; }, ms);
}

std::string str(const QByteArray& bytes)
{
    return bytes.toStdString();
}

} // namespace

// Readable failure messages for the recorded event lists.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << '[' << list.join(QStringLiteral(", ")).toStdString() << ']';
}
QT_END_NAMESPACE

namespace {

class HttpClientTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(server.listen()); }

    std::unique_ptr<HttpClient> makeClient(const QString& host = QStringLiteral("127.0.0.1"))
    {
        return std::make_unique<HttpClient>(
            host, server.port(), ZOL_TcpSocket::LOAD_PROFILE_2, ZOL_TcpSocket::LOAD_PROFILE_2);
    }

    // Waits until the request has come to an end, or for a chunk-mode request, until it has
    // left the queue.
    static bool waitForEnd(HttpClient& client, const HttpClientProbe& probe, int id)
    {
        return waitUntil([&] {
            return probe.ended(id)
                || (client.numOfPendingRequests() == 0 && client.state() <= HttpClient::eConnected);
        });
    }

    ScriptedHttpServer server;
};

// ---------------------------------------------------------------------------------------------
// Reply framing

struct FramingCase
{
    const char* name;
    QList<QByteArray> pieces;
    bool serverCloses; // the server closes after writing
    QByteArray content; // what the request delivers
    bool clientCloses; // the client ends the connection after the reply
    int chunksInChunkMode; // -1: not checked
    int status = 200;
};

const FramingCase kFramingCases[] = {
    { "length, one arrival", { "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello" }, false, "hello", false,
        1 },
    { "length, header and content in pieces",
        { "HTTP/1.1 200 OK\r\nContent-Le", "ngth: 11\r\n\r\nhel", "lo wo", "rld" }, false, "hello world",
        false, -1 },
    { "bytes past the length are ignored", { "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcXYZ" }, false,
        "abc", false, 1 },
    { "bytes past the length in a later arrival are ignored",
        { "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nab", "cdefXYZ" }, false, "abcdef", false, -1 },
    { "204 without length finishes at once", { "HTTP/1.1 204 No Content\r\n\r\n" }, false, "", false, 0,
        204 },
    { "304 with a length has no content", { "HTTP/1.1 304 Not Modified\r\nContent-Length: 40\r\n\r\n" },
        false, "", false, 0, 304 },
    { "no length: delimited by the close", { "HTTP/1.1 200 OK\r\n\r\nuntil ", "the close" }, true,
        "until the close", true, -1 },
    { "chunked, one chunk of five bytes",
        { "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n" }, false, "hello",
        false, 1 },
    { "chunked in pieces, with an extension",
        { "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;name=v", "alue\r\nwiki\r\n5\r\npe",
            "dia\r\n0\r\n", "\r\n" },
        false, "wikipedia", false, 2 },
    { "Connection: close", { "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok" }, false,
        "ok", true, 1 },
    { "HTTP/1.0 without Connection", { "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok" }, false, "ok", true,
        1 },
    { "HTTP/1.0 with keep-alive",
        { "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 2\r\n\r\nok" }, false, "ok", false,
        1 },
    { "header ended by bare line feeds", { "HTTP/1.1 200 OK\nContent-Length: 2\n\nok" }, false, "ok", false,
        1 },
};

TEST_F(HttpClientTest, DeliversEveryReplyFramingWholeOrInChunksAndKeepsOrClosesTheConnection)
{
    for (const bool chunkMode : { false, true }) {
        for (const FramingCase& c : kFramingCases) {
            SCOPED_TRACE(std::string(c.name) + (chunkMode ? " (chunk mode)" : ""));
            ScriptedHttpServer scripted;
            ASSERT_TRUE(scripted.listen());
            scripted.setHandler([&](const Request&, int index) {
                if (index > 0)
                    return ScriptedHttpServer::reply("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnext");
                Reply r;
                r.pieces = c.pieces;
                r.closeAfter = c.serverCloses;
                return r;
            });
            HttpClient client(
                "127.0.0.1", scripted.port(), ZOL_TcpSocket::LOAD_PROFILE_2, ZOL_TcpSocket::LOAD_PROFILE_2);
            HttpClientProbe probe(&client);

            const int id = client.get("/framing", QString(), QString(), chunkMode);
            ASSERT_TRUE(waitForEnd(client, probe, id));
            EXPECT_TRUE(probe.errors.isEmpty());
            EXPECT_TRUE(probe.failed.isEmpty());
            if (chunkMode) {
                EXPECT_TRUE(probe.finished.isEmpty());
                EXPECT_EQ(str(probe.chunkedContent(id)), str(c.content));
                if (c.chunksInChunkMode >= 0) {
                    EXPECT_EQ(probe.chunks.size(), c.chunksInChunkMode);
                }
            } else {
                ASSERT_EQ(probe.finished.size(), 1);
                EXPECT_EQ(probe.finished.front().status, c.status);
                EXPECT_EQ(str(probe.finished.front().content), str(c.content));
            }
            EXPECT_EQ(client.numOfPendingRequests(), 0);

            // The next request shows whether the connection was kept.
            const int next = client.get("/next");
            EXPECT_EQ(next, id + 1);
            ASSERT_TRUE(waitForEnd(client, probe, next));
            ASSERT_EQ(scripted.requests().size(), 2);
            EXPECT_EQ(scripted.requests().at(1).connection, c.clientCloses ? 1 : 0);
            if (c.clientCloses && !c.serverCloses) {
                EXPECT_TRUE(waitUntil([&] { return scripted.closedByPeer(0); }));
            }
        }
    }
}

TEST_F(HttpClientTest, SendsTheNextRequestOnlyAfterTheReplyIsCompleteAndLetsSlotsQueueMore)
{
    server.setHandler([](const Request& request, int) {
        Reply r;
        if (request.requestLine().startsWith("GET /slow")) {
            r.pieces = { "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nsl", "o", "w!" };
            r.pieceDelayMs = 30;
        } else {
            r.pieces = { "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nfast" };
        }
        return r;
    });
    auto client = makeClient();
    HttpClientProbe probe(client.get());
    QList<int> serverRequestsAtFinish;
    int chained = 0;
    int second = 0;
    probe.onFinished = [&](const HttpClientProbe::Finished& f) {
        serverRequestsAtFinish << server.requests().size();
        if (f.id == second)
            chained = client->get("/chained");
    };

    const int first = client->get("/slow");
    second = client->get("/second");
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(client->numOfPendingRequests(), 2);

    ASSERT_TRUE(waitUntil([&] { return chained != 0 && probe.ended(chained); }));
    ASSERT_EQ(probe.finished.size(), 3);
    EXPECT_EQ(str(probe.finished.at(0).content), "slow!");
    EXPECT_EQ(probe.finished.at(0).id, first);
    EXPECT_EQ(probe.finished.at(1).id, second);
    EXPECT_EQ(probe.finished.at(2).id, chained);
    // The second request was not on the wire while the first reply was arriving.
    EXPECT_EQ(serverRequestsAtFinish.at(0), 1);
    for (const Request& r : server.requests())
        EXPECT_EQ(r.connection, 0);
    EXPECT_EQ(probe.headers, (QList<int> { first, second, chained }));
}

TEST_F(HttpClientTest, WritesTheRequestLinesAndFieldsOfEachKindOfRequest)
{
    auto client = makeClient();
    HttpClientProbe probe(client.get());
    const QString envelope = QStringLiteral("<env>grüße</env>");
    const int get = client->get("/a/b?c=d");
    const int soap = client->soapRequest(
        "/onvif/device_service", "http://www.example.org/ver10/GetScopes", envelope, QString(), QString());
    const int post = client->plainPost("/post", QStringLiteral("key=välue"), QString(), QString());
    ASSERT_TRUE(waitUntil([&] { return probe.ended(post); }));
    ASSERT_EQ(server.requests().size(), 3);
    ASSERT_TRUE(probe.finishedFor(get) && probe.finishedFor(soap));

    const QString hostField = QStringLiteral("127.0.0.1:%1").arg(server.port());
    EXPECT_EQ(str(server.requests().at(0).head),
        str(("GET /a/b?c=d HTTP/1.1\r\nConnection: Keep-Alive\r\nHost: " + hostField).toLatin1()));

    const QByteArray utf8 = envelope.toUtf8();
    EXPECT_EQ(str(server.requests().at(1).head),
        str(("POST /onvif/device_service HTTP/1.1\r\n"
             "Content-Type: application/soap+xml; charset=utf-8; "
             "action=\"http://www.example.org/ver10/GetScopes\"\r\n"
             "Host: "
            + hostField + "\r\nContent-Length: " + QString::number(utf8.size())
            + "\r\nAccept-Encoding: identity\r\nConnection: Keep-Alive")
                .toLatin1()));
    EXPECT_EQ(server.requests().at(1).body, utf8);

    EXPECT_EQ(str(server.requests().at(2).body), str(QStringLiteral("key=välue").toLatin1()));
    EXPECT_EQ(str(server.requests().at(2).field("cache-control")), "no-cache");
    EXPECT_EQ(server.requests().at(2).field("content-length").toInt(), 9);
}

TEST(HttpClientIPv6, BracketsAnAddressLiteralInTheHostField)
{
    ScriptedHttpServer server;
    if (!server.listen(QHostAddress(QHostAddress::LocalHostIPv6)))
        GTEST_SKIP() << "no IPv6 loopback";
    HttpClient client("::1", server.port(), ZOL_TcpSocket::LOAD_PROFILE_1, ZOL_TcpSocket::LOAD_PROFILE_1);
    HttpClientProbe probe(&client);
    const int id = client.get("/v6");
    ASSERT_TRUE(waitUntil([&] { return probe.ended(id); }));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(str(server.requests().at(0).field("host")),
        str(QStringLiteral("[::1]:%1").arg(server.port()).toLatin1()));
    EXPECT_EQ(client.lastPeerAddress(), QHostAddress(QHostAddress::LocalHostIPv6));
}

// ---------------------------------------------------------------------------------------------
// Authentication

struct AuthCase
{
    const char* name;
    QList<QByteArray> challengeFields; // the fields of every 401 reply
    int successAt; // attempt (1-based) that the server accepts; 0: never
    QString user;
    QString password;
    QList<QByteArray> expectedAuthorizations; // per attempt: prefix of the field, "" for none
    QList<QByteArray> forbiddenParts; // must not be in any Authorization
    int expectedStatus;
};

const QByteArray kDigestQop
    = "WWW-Authenticate: Digest realm=\"cams\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
      "qop=\"auth\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"";
const QByteArray kDigestNoQop
    = "WWW-Authenticate: Digest realm=\"cams\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\"";
const QByteArray kBasic = "WWW-Authenticate: Basic realm=\"cams\"";

const AuthCase kAuthCases[] = {
    { "Digest with qop auth, right password", { kDigestQop }, 2, "user", "pass", { "", "Digest " },
        { "Basic" }, 200 },
    { "Digest with qop auth, refused three times", { kDigestQop }, 0, "user", "wrong",
        { "", "Digest ", "Digest " }, { "Basic" }, 401 },
    { "Digest without qop is answered in the older form", { kDigestNoQop }, 2, "user", "pass",
        { "", "Digest " }, { "qop=", "nc=", "cnonce=", "Basic" }, 200 },
    { "Basic challenge", { kBasic }, 2, "Aladdin", "open sesame",
        { "", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==" }, {}, 200 },
    { "Basic offered next to Digest: Digest is chosen", { kBasic, kDigestQop }, 0, "user", "pass",
        { "", "Digest ", "Digest " }, { "Basic" }, 401 },
    { "empty password and no Digest: resent unchanged", { kBasic }, 0, "user", "", { "", "", "" }, {}, 401 },
    { "unknown scheme: no fallback to Basic", { "WWW-Authenticate: Negotiate" }, 0, "user", "pass",
        { "", "", "" }, { "Basic" }, 401 },
};

TEST_F(HttpClientTest, AnswersChallengesAndGivesUpAfterTheThird401)
{
    for (const AuthCase& c : kAuthCases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer scripted;
        ASSERT_TRUE(scripted.listen());
        scripted.setHandler([&](const Request&, int index) {
            if (index + 1 == c.successAt)
                return ScriptedHttpServer::reply("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecret");
            QByteArray reply = "HTTP/1.1 401 Unauthorized\r\n";
            for (const QByteArray& field : c.challengeFields)
                reply += field + "\r\n";
            return ScriptedHttpServer::reply(reply + "Content-Length: 9\r\n\r\nforbidden");
        });
        HttpClient client(
            "127.0.0.1", scripted.port(), ZOL_TcpSocket::LOAD_PROFILE_1, ZOL_TcpSocket::LOAD_PROFILE_1);
        HttpClientProbe probe(&client);

        const int id = client.get("/secure/file", c.user, c.password);
        ASSERT_TRUE(waitUntil([&] { return probe.ended(id); }));
        ASSERT_EQ(probe.finished.size(), 1);
        EXPECT_EQ(probe.finished.front().status, c.expectedStatus);
        EXPECT_EQ(str(probe.finished.front().content), c.expectedStatus == 200 ? "secret" : "forbidden");
        // Only the final reply's header is reported, and never a 401 that led to a retry.
        EXPECT_EQ(probe.headers, c.expectedStatus == 200 ? QList<int> { id } : QList<int> {});

        const QList<Request> requests = scripted.requests();
        ASSERT_EQ(requests.size(), c.expectedAuthorizations.size());
        for (int i = 0; i < requests.size(); ++i) {
            SCOPED_TRACE(i + 1);
            const QByteArray authorization = requests.at(i).field("authorization");
            if (c.expectedAuthorizations.at(i).isEmpty())
                EXPECT_TRUE(authorization.isNull()) << str(authorization);
            else
                EXPECT_TRUE(authorization.startsWith(c.expectedAuthorizations.at(i))) << str(authorization);
            for (const QByteArray& forbidden : c.forbiddenParts)
                EXPECT_FALSE(authorization.contains(forbidden)) << str(authorization);
            EXPECT_EQ(requests.at(i).connection, 0);
        }
    }
}

TEST_F(HttpClientTest, RetriesA401OnANewConnectionWhenItsBodyIsIncompleteOrTheServerCloses)
{
    server.setHandler([](const Request&, int index) {
        switch (index) {
        case 0: // the body never comes
            return ScriptedHttpServer::reply(
                "HTTP/1.1 401 Unauthorized\r\n" + kDigestQop + "\r\nContent-Length: 100\r\n\r\nonly ten b");
        case 1:
            return ScriptedHttpServer::reply("HTTP/1.1 401 Unauthorized\r\n" + kDigestQop
                + "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
        default:
            return ScriptedHttpServer::reply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nin");
        }
    });
    auto client = makeClient();
    HttpClientProbe probe(client.get());
    const int id = client->get("/secure", "user", "pass");
    ASSERT_TRUE(waitUntil([&] { return probe.ended(id); }));
    ASSERT_EQ(probe.finished.size(), 1);
    EXPECT_EQ(probe.finished.front().status, 200);
    ASSERT_EQ(server.requests().size(), 3);
    EXPECT_EQ(server.requests().at(1).connection, 1);
    EXPECT_EQ(server.requests().at(2).connection, 2);
    EXPECT_TRUE(server.closedByPeer(0));
}

// In chunk mode as well: a 401 is answered and resent, and only the final reply is handed on.
TEST_F(HttpClientTest, RetriesA401InChunkModeAndHandsOnOnlyTheFinalContent)
{
    server.setHandler([](const Request&, int index) {
        if (index == 0)
            return ScriptedHttpServer::reply(
                "HTTP/1.1 401 Unauthorized\r\n" + kDigestQop + "\r\nContent-Length: 9\r\n\r\nforbidden");
        return ScriptedHttpServer::reply("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecret");
    });
    auto client = makeClient();
    HttpClientProbe probe(client.get());
    const int id = client->get("/secure", "user", "pass", true);
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 2 && client->numOfPendingRequests() == 0; }));
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(str(probe.chunkedContent(id)), "secret");
    EXPECT_EQ(probe.headers, QList<int> { id });
    EXPECT_TRUE(probe.finished.isEmpty());
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_TRUE(server.requests().at(1).field("authorization").startsWith("Digest "));
}

TEST_F(HttpClientTest, DeliversA401InAChunkedReplyWithoutRetrying)
{
    server.setHandler([](const Request&, int) {
        return ScriptedHttpServer::reply("HTTP/1.1 401 Unauthorized\r\n" + kDigestQop
            + "\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nno\r\n0\r\n\r\n");
    });
    auto client = makeClient();
    HttpClientProbe probe(client.get());
    const int id = client->get("/secure", "user", "pass");
    ASSERT_TRUE(waitUntil([&] { return probe.ended(id); }));
    ASSERT_EQ(probe.finished.size(), 1);
    EXPECT_EQ(probe.finished.front().status, 401);
    EXPECT_EQ(str(probe.finished.front().content), "no");
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(HttpClientTest, PreemptiveCredentialsGoOutOnlyWhenChosen)
{
    auto client = makeClient();
    HttpClientProbe probe(client.get());
    HttpRequestHeader header("GET", "/p", 1, 1);
    const int basic = client->request(header, false, nullptr, "Aladdin", "open sesame", 1);
    const int raw = client->request(header, false, nullptr, "token", "value", 2);
    const int none = client->request(header, false, nullptr, "Aladdin", "open sesame", 0);
    const int noPassword = client->request(header, false, nullptr, "Aladdin", "", 1);
    ASSERT_TRUE(waitUntil([&] { return probe.ended(noPassword); }));
    ASSERT_TRUE(probe.ended(basic) && probe.ended(raw) && probe.ended(none));
    ASSERT_EQ(server.requests().size(), 4);
    EXPECT_EQ(str(server.requests().at(0).field("authorization")), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    EXPECT_EQ(str(server.requests().at(1).field("authorization")), "token value");
    EXPECT_TRUE(server.requests().at(2).field("authorization").isNull());
    EXPECT_TRUE(server.requests().at(3).field("authorization").isNull());
}

// ---------------------------------------------------------------------------------------------
// Lost connections and socket errors

TEST_F(HttpClientTest, ResendsAfterALostConnectionAndGivesUpAtTheThirdLoss)
{
    server.setHandler([this](const Request& request, int) {
        server.close(request.connection);
        return ScriptedHttpServer::silence();
    });
    auto client = makeClient();
    HttpClientProbe probe(client.get());
    const int id = client->get("/lost");
    ASSERT_TRUE(waitUntil([&] { return probe.ended(id); }));
    EXPECT_EQ(probe.events, QStringList { QStringLiteral("failed %1").arg(id) });
    EXPECT_EQ(server.requests().size(), 3);
    EXPECT_EQ(server.connectionCount(), 3);
    EXPECT_EQ(client->numOfPendingRequests(), 0);
    EXPECT_EQ(client->state(), HttpClient::eDisconnected);
}

TEST_F(HttpClientTest, ResendsAMultipartStreamAfterTheConnectionIsLost)
{
    server.setHandler([](const Request&, int index) {
        Reply r;
        r.pieces = { "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=frame\r\n\r\n",
            "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: 4\r\n\r\nAAAA\r\n",
            "--frame\r\nContent-Type: text/plain\r\n\r\nBB\r\n--frame\r\n\r\nCCC", "\r\n--frame\r\n" };
        if (index == 0)
            r.closeAfter = true;
        return r;
    });
    auto client = makeClient();
    HttpClientProbe probe(client.get());
    const int id = client->get("/stream");
    ASSERT_TRUE(waitUntil([&] { return probe.parts.size() >= 6; }));
    const QList<QPair<QByteArray, QByteArray>> expected
        = { { "image/jpeg", "AAAA" }, { "text/plain", "BB" }, { "text/plain", "CCC" } };
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(probe.parts.at(i).id, id);
        EXPECT_EQ(str(probe.parts.at(i).contentType), str(expected.at(i % 3).first)) << i;
        EXPECT_EQ(str(probe.parts.at(i).data), str(expected.at(i % 3).second)) << i;
    }
    EXPECT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests().at(1).connection, 1);
    EXPECT_TRUE(probe.finished.isEmpty());
    client->shutdown();
}

TEST_F(HttpClientTest, ReportsEveryQueuedRequestOnASocketErrorAndStaysUsable)
{
    // Held, not listening: refused until the server below listens on this very socket.
    HeldTcpPort held;
    ASSERT_TRUE(held.bind());
    const quint16 port = held.port();
    HttpClient client("127.0.0.1", port, ZOL_TcpSocket::LOAD_PROFILE_1, ZOL_TcpSocket::LOAD_PROFILE_1);
    HttpClientProbe probe(&client);
    const int first = client.get("/one");
    const int second = client.get("/two");
    ASSERT_TRUE(waitUntil([&] { return probe.ended(second); }));
    EXPECT_EQ(probe.events,
        (QStringList { QStringLiteral("error %1").arg(first), QStringLiteral("error %1").arg(second) }));
    EXPECT_EQ(client.numOfPendingRequests(), 0);
    EXPECT_EQ(client.state(), HttpClient::eDisconnected);

    QTcpServer late;
    ASSERT_TRUE(late.setSocketDescriptor(held.takeListening())) << qPrintable(late.errorString());
    QObject::connect(&late, &QTcpServer::newConnection, [&] {
        QTcpSocket* s = late.nextPendingConnection();
        QObject::connect(s, &QTcpSocket::readyRead, s, [s] {
            s->readAll();
            s->write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nback");
        });
    });
    const int third = client.get("/three");
    ASSERT_TRUE(waitUntil([&] { return probe.ended(third); }));
    ASSERT_NE(probe.finishedFor(third), nullptr);
    EXPECT_EQ(str(probe.finishedFor(third)->content), "back");
}

// ---------------------------------------------------------------------------------------------
// Queue operations

TEST_F(HttpClientTest, ShutdownAndDiscardRemoveRequestsWithoutSignals)
{
    server.setHandler([](const Request&, int) { return ScriptedHttpServer::silence(); });
    auto client = makeClient();
    HttpClientProbe probe(client.get());
    LogCapture log;

    const int head = client->get("/head");
    const int waiting = client->get("/waiting");
    const int last = client->get("/last");
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 1; }));
    client->discardNonePendingRequest(head); // already sent: stays
    client->discardNonePendingRequest(waiting);
    client->discardNonePendingRequest(4711);
    EXPECT_EQ(client->numOfPendingRequests(), 2);
    EXPECT_EQ(
        log.count(QtDebugMsg,
            QStringLiteral("HttpClient::discardNonePendingRequest: remove request; id: %1").arg(waiting)),
        1);

    client->shutdown();
    EXPECT_EQ(client->numOfPendingRequests(), 0);
    EXPECT_EQ(client->state(), HttpClient::eDisconnected);
    EXPECT_EQ(log.count(QtDebugMsg,
                  QStringLiteral("HttpClient::shutdown: remove pending request; id: %1").arg(head)),
        1);
    EXPECT_EQ(log.count(QtDebugMsg,
                  QStringLiteral("HttpClient::shutdown: remove pending request; id: %1").arg(last)),
        1);
    EXPECT_TRUE(waitUntil([&] { return server.closedByPeer(0); }));
    processEventsFor(50);
    EXPECT_TRUE(probe.events.isEmpty()) << str(probe.events.join(", ").toUtf8());
    EXPECT_EQ(server.requests().size(), 1);
}

TEST(HttpClientUpload, SendsUploadBytesOrDropsThemWhileTheSocketStillQueuesData)
{
    quint16 port = 0;
    const int listener = LoopbackTcp::listenOn(QHostAddress(QHostAddress::LocalHost), 0, &port);
    ASSERT_GE(listener, 0);
    HttpClient client("127.0.0.1", port, ZOL_TcpSocket::LOAD_PROFILE_0, ZOL_TcpSocket::LOAD_PROFILE_0);

    // A body far larger than the kernel buffers, towards a peer that does not read yet.
    const int bodySize = 16 * 1024 * 1024;
    HttpRequestHeader header("PUT", "/upload", 1, 1);
    header.setContentLength(bodySize + 4);
    SharedBufferPool* pool = new SharedBufferPool;
    int id = 0;
    {
        SharedPoolBuffer body = pool->getBuffer();
        VariableBuffer* buffer = body.getVariableBuffer();
        ASSERT_NE(buffer->getBuffer(unsigned(bodySize)), nullptr);
        memset(buffer->getBuffer(), 'b', size_t(bodySize));
        id = client.request(header, false, &body, QString(), QString());
    }
    ASSERT_TRUE(waitUntil([&] { return client.state() == HttpClient::eWaitingHeader; }));
    processEventsFor(50);
    client.sendUploadContentChunk(id, "DROPPED", 7, false);
    client.sendUploadContentChunk(id, "KEPT", 4, true);
    client.sendUploadContentChunk(id + 1, "UNKNOWN", 7, true);

    std::atomic<bool> done { false };
    QByteArray received;
    std::thread reader([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        received = LoopbackTcp::readUntilEof(fd, 1000);
        ::close(fd);
        done = true;
    });
    waitUntil([&] { return done.load(); }, 20000);
    reader.join();
    ::close(listener);
    client.shutdown();
    pool->release();

    const int headerEnd = received.indexOf("\r\n\r\n");
    ASSERT_GT(headerEnd, 0);
    const QByteArray body = received.mid(headerEnd + 4);
    EXPECT_EQ(body.size(), bodySize + 4);
    EXPECT_TRUE(body.endsWith("bbbKEPT"));
    EXPECT_FALSE(body.contains("DROPPED"));
}

TEST_F(HttpClientTest, AddsUploadBytesToTheBodyOfAWaitingRequest)
{
    server.setHandler([](const Request&, int index) {
        if (index == 0) {
            Reply r;
            r.pieces = { "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nfirs", "t" };
            r.pieceDelayMs = 50;
            return r;
        }
        return ScriptedHttpServer::reply("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    });
    auto client = makeClient();
    HttpClientProbe probe(client.get());
    const int first = client->get("/first");
    HttpRequestHeader header("POST", "/second", 1, 1);
    header.setContentLength(10);
    const int second = client->request(header, false, nullptr, QString(), QString());
    client->sendUploadContentChunk(second, "01234", 5, true);
    client->sendUploadContentChunk(second, "lost!", 5, false);
    client->sendUploadContentChunk(second, "56789", 5, true);
    ASSERT_TRUE(waitUntil([&] { return probe.ended(second); }));
    ASSERT_TRUE(probe.finishedFor(first));
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(str(server.requests().at(1).body), "0123456789");
}

// ---------------------------------------------------------------------------------------------
// Requests that must not be sent

TEST_F(HttpClientTest, RefusesRequestsThatWouldSplitTheRequestAndReportsThemLater)
{
    auto client = makeClient();
    HttpClientProbe probe(client.get());
    LogCapture log;

    const QList<std::function<int()>> attempts = {
        [&] { return client->get("/a\r\nX-Injected: 1"); },
        [&] { return client->get("/a b"); },
        [&] { return client->get(QString("/a") + QChar(0) + "b"); },
        [&] { return client->soapRequest("/s", "urn:a\"\r\nX-Injected: 1", "<e/>", QString(), QString()); },
        [&] { return client->plainPost("/p\nq", "x", QString(), QString()); },
        [&] {
            return client->request(HttpRequestHeader("GE T", "/m"), false, nullptr, QString(), QString());
        },
        [&] {
            HttpRequestHeader h("GET", "/k");
            h.addValue("X-Bad\nKey", "v");
            return client->request(h, false, nullptr, QString(), QString());
        },
        [&] {
            HttpRequestHeader h("GET", "/v");
            h.addValue("X-Value", QString("a") + QChar(0) + "b");
            return client->request(h, false, nullptr, QString(), QString());
        },
        [&] {
            return client->request(
                HttpRequestHeader("GET", "/raw"), false, nullptr, "user\r\nX-Injected: 1", "pass", 2);
        },
    };
    QList<int> ids;
    for (const auto& attempt : attempts) {
        ids << attempt();
        // Reported from the event loop, once the caller knows the id.
        EXPECT_TRUE(probe.events.isEmpty());
    }
    ASSERT_TRUE(waitUntil([&] { return probe.failed.size() == ids.size(); }));
    EXPECT_EQ(probe.errors, ids);
    EXPECT_EQ(probe.failed, ids);
    EXPECT_EQ(log.messages(QtCriticalMsg).size(), ids.size());
    EXPECT_EQ(server.connectionCount(), 0);

    // A sound request still goes out.
    const int good = client->get("/fine");
    ASSERT_TRUE(waitUntil([&] { return probe.ended(good); }));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_FALSE(server.received(0).contains("Injected"));
}

TEST_F(HttpClientTest, RefusesACredentialRetryThatWouldBreakTheHeader)
{
    server.setHandler([](const Request&, int) {
        return ScriptedHttpServer::reply(
            "HTTP/1.1 401 Unauthorized\r\n" + kDigestQop + "\r\nContent-Length: 0\r\n\r\n");
    });
    auto client = makeClient();
    HttpClientProbe probe(client.get());
    const int id = client->get("/secure", "user\r\nX-Injected: 1", "pass");
    ASSERT_TRUE(waitUntil([&] { return probe.ended(id); }));
    EXPECT_EQ(probe.events,
        (QStringList { QStringLiteral("error %1").arg(id), QStringLiteral("failed %1").arg(id) }));
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_FALSE(server.received(0).contains("Injected"));
}

// ---------------------------------------------------------------------------------------------
// Hostile or broken replies

struct HostileCase
{
    const char* name;
    std::function<QList<QByteArray>()> pieces;
};

QList<QByteArray> repeated(const QByteArray& head, const QByteArray& filler, int pieces)
{
    QList<QByteArray> list { head };
    for (int i = 0; i < pieces; ++i)
        list << filler;
    return list;
}

const int kHostileLimit = 1024 * 1024;

const HostileCase kHostileCases[] = {
    { "Content-Length 4294967295",
        [] { return QList<QByteArray> { "HTTP/1.1 200 OK\r\nContent-Length: 4294967295\r\n\r\nx" }; } },
    { "Content-Length -5",
        [] { return QList<QByteArray> { "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n" }; } },
    { "two different Content-Lengths",
        [] {
            return QList<QByteArray> {
                "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc"
            };
        } },
    { "Content-Length above the limit",
        [] { return QList<QByteArray> { "HTTP/1.1 200 OK\r\nContent-Length: 1048577\r\n\r\n" }; } },
    { "chunk size -5",
        [] {
            return QList<QByteArray> {
                "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-5\r\nabcde\r\n"
            };
        } },
    { "chunk size FFFFFFFFFF",
        [] {
            return QList<QByteArray> {
                "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFF\r\nab"
            };
        } },
    { "chunk above the limit",
        [] {
            return QList<QByteArray> { "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100001\r\nab" };
        } },
    { "chunked content above the limit in small chunks",
        [] {
            return repeated("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                "10000\r\n" + QByteArray(0x10000, 'c') + "\r\n", 20);
        } },
    { "10 MiB header without terminator",
        [] {
            return repeated(
                "HTTP/1.1 200 OK\r\n", "X-Filler: " + QByteArray(256 * 1024 - 12, 'h') + "\r\n", 40);
        } },
    { "content up to the close above the limit",
        [] { return repeated("HTTP/1.1 200 OK\r\n\r\n", QByteArray(256 * 1024, 'c'), 8); } },
    { "multipart part without end above the limit",
        [] {
            return repeated(
                "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=b\r\n\r\n--b\r\n\r\n",
                QByteArray(256 * 1024, 'p'), 8);
        } },
    { "multipart part length 4294967295",
        [] {
            return QList<QByteArray> {
                "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=b\r\n\r\n"
                "--b\r\nContent-Length: 4294967295\r\n\r\npp"
            };
        } },
    { "unparseable status line",
        [] { return QList<QByteArray> { "HTTP/1.1 abc\r\nContent-Length: 2\r\n\r\nok" }; } },
    { "not HTTP at all", [] { return QList<QByteArray> { "SSH-2.0-OpenSSH_9.2\r\n\r\n" }; } },
};

TEST_F(HttpClientTest, FailsHostileRepliesClosesTheConnectionAndKeepsMemoryBounded)
{
    for (const HostileCase& c : kHostileCases) {
        SCOPED_TRACE(c.name);
        const QList<QByteArray> pieces = c.pieces();
        ScriptedHttpServer scripted;
        ASSERT_TRUE(scripted.listen());
        scripted.setHandler([&](const Request&, int index) {
            if (index > 0)
                return ScriptedHttpServer::reply("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nsound");
            Reply r;
            r.pieces = pieces;
            r.pieceDelayMs = 1;
            return r;
        });
        HttpClient client(
            "127.0.0.1", scripted.port(), ZOL_TcpSocket::LOAD_PROFILE_2, ZOL_TcpSocket::LOAD_PROFILE_2);
        client.setMaxContentSize(kHostileLimit);
        HttpClientProbe probe(&client);
        LogCapture log;

        HeapProbe::LargestAllocation largest;
        const int id = client.get("/hostile");
        ASSERT_TRUE(waitUntil([&] { return probe.ended(id); }, 10000));
        // The header may have been announced; the end is the failure, and nothing is delivered.
        EXPECT_TRUE(probe.events.endsWith(QStringLiteral("failed %1").arg(id)));
        EXPECT_EQ(probe.errors, QList<int> { id });
        EXPECT_EQ(probe.failed, QList<int> { id });
        EXPECT_TRUE(probe.finished.isEmpty() && probe.parts.isEmpty() && probe.chunks.isEmpty());
        EXPECT_FALSE(log.messages(QtCriticalMsg).isEmpty());
        EXPECT_TRUE(waitUntil([&] { return scripted.closedByPeer(0); }));
        if (HeapProbe::LargestAllocation::available()) {
            EXPECT_LT(largest.largest(), size_t(2 * kHostileLimit));
        }

        // The client goes on with a fresh connection.
        const int next = client.get("/next");
        ASSERT_TRUE(waitUntil([&] { return probe.ended(next); }));
        ASSERT_NE(probe.finishedFor(next), nullptr);
        EXPECT_EQ(str(probe.finishedFor(next)->content), "sound");
        EXPECT_EQ(scripted.requests().last().connection, 1);
    }
}

} // namespace
