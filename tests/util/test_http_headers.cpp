#include "HttpHeaderScanner.h"
#include "HttpRequestHeader.h"
#include "HttpResponseHeader.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <string>

namespace {

using Fields = QList<HttpHeader::Field>;

HttpHeader::Field field(const char* key, const char* value)
{
    return qMakePair(QString::fromLatin1(key), QString::fromLatin1(value));
}

// ---------------------------------------------------------------------------------------
// Parsing

TEST(HttpResponseHeader, ParseTable)
{
    struct Case
    {
        const char* name;
        QString text;
        bool valid;
        int status;
        QString reason;
        int major;
        int minor;
        Fields fields;
    };
    const Case cases[] = {
        { "status line and one field", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", true, 200, "OK", 1, 1,
            { field("Content-Length", "5") } },
        { "bare line feeds", "HTTP/1.0 404 Not Found\nA: 1\nB: 2\n\n", true, 404, "Not Found", 1, 0,
            { field("A", "1"), field("B", "2") } },
        { "first line feed at index 0 splits at bare line feeds", "\nHTTP/1.1 200 OK\r\nX: y\r\n", true, 200,
            "OK", 1, 1, { field("X", "y") } },
        { "continuation line", "HTTP/1.1 200 OK\r\nA: one\r\n  two\r\nB: 3\r\n", true, 200, "OK", 1, 1,
            { field("A", "one two"), field("B", "3") } },
        { "tab continuation", "HTTP/1.1 200 OK\r\nA: one\r\n\ttwo  \r\n", true, 200, "OK", 1, 1,
            { field("A", "one two") } },
        { "repeated fields all stay",
            "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest a\r\nwww-authenticate: Basic b\r\n", true,
            401, "Unauthorized", 1, 1,
            { field("WWW-Authenticate", "Digest a"), field("www-authenticate", "Basic b") } },
        { "key and value trimmed, value keeps colons", "HTTP/1.1 200 OK\r\nHost :  h:80 \r\n", true, 200,
            "OK", 1, 1, { field("Host", "h:80") } },
        { "reason with blanks", "HTTP/1.1 500  Internal   Server Error\r\n", true, 500,
            "Internal Server Error", 1, 1, {} },
        { "12 characters, no reason", "HTTP/1.1 200", true, 200, "", 1, 1, {} },
        { "11 characters, code 20", "HTTP/1.1 20", true, 20, "", 1, 1, {} },
        { "bare version rejected", "HTTP/1.1", false, 0, "", 0, 0, {} },
        { "missing blank after version", "HTTP/1.1-200 OK", false, 0, "", 0, 0, {} },
        { "not HTTP", "ICY 200 OK\r\n", false, 0, "", 0, 0, {} },
        { "code must start with a digit", "HTTP/1.1 x00 OK", false, 0, "", 0, 0, {} },
        { "field without colon", "HTTP/1.1 200 OK\r\nbroken\r\nA: 1\r\n", false, 200, "OK", 1, 1, {} },
        { "fields before a bad line stay", "HTTP/1.1 200 OK\r\nA: 1\r\nbroken\r\n", false, 200, "OK", 1, 1,
            { field("A", "1") } },
        { "empty text leaves the header as it was", "", true, 0, "", 0, 0, {} },
        { "blank lines only", "\r\n\r\n", true, 0, "", 0, 0, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpResponseHeader h(c.text);
        EXPECT_EQ(h.isValid(), c.valid);
        EXPECT_EQ(h.statusCode(), c.status);
        EXPECT_EQ(h.reasonPhrase(), c.reason);
        EXPECT_EQ(h.majorVersion(), c.major);
        EXPECT_EQ(h.minorVersion(), c.minor);
        EXPECT_EQ(h.values(), c.fields);
    }
}

TEST(HttpRequestHeader, ParseTable)
{
    struct Case
    {
        const char* name;
        QString text;
        bool valid;
        QString method;
        QString path;
        int major;
        int minor;
        Fields fields;
    };
    const Case cases[] = {
        { "version 1.0", "GET /a HTTP/1.0\r\n\r\n", true, "GET", "/a", 1, 0, {} },
        { "fields", "POST /onvif/events HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n", true, "POST",
            "/onvif/events", 1, 1, { field("Host", "x"), field("Content-Length", "3") } },
        { "method and path only: rejected but set", "GET /a\r\n", false, "GET", "/a", 0, 0, {} },
        { "method only", "GET", false, "GET", "", 0, 0, {} },
        { "short version word", "GET / HTTP/1.", false, "GET", "/", 0, 0, {} },
        { "bad version", "GET / HTTP/x.1", false, "GET", "/", 0, 0, {} },
        { "extra words ignored", "GET / HTTP/1.1 trailing words\r\n", true, "GET", "/", 1, 1, {} },
        { "runs of blanks collapse", "  PUT \t /p   HTTP/1.1  ", true, "PUT", "/p", 1, 1, {} },
        { "longer version word", "GET / HTTP/2.0x", true, "GET", "/", 2, 0, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpRequestHeader h(c.text);
        EXPECT_EQ(h.isValid(), c.valid);
        EXPECT_EQ(h.method(), c.method);
        EXPECT_EQ(h.path(), c.path);
        EXPECT_EQ(h.majorVersion(), c.major);
        EXPECT_EQ(h.minorVersion(), c.minor);
        EXPECT_EQ(h.values(), c.fields);
    }
}

TEST(HttpHeader, DefaultConstructedHeadersAreInvalidAndEmpty)
{
    const HttpResponseHeader response;
    EXPECT_FALSE(response.isValid());
    EXPECT_EQ(response.statusCode(), 0);
    EXPECT_TRUE(response.reasonPhrase().isEmpty());
    EXPECT_TRUE(response.values().isEmpty());

    const HttpRequestHeader request;
    EXPECT_FALSE(request.isValid());
    EXPECT_TRUE(request.method().isEmpty());
    EXPECT_TRUE(request.path().isEmpty());
    EXPECT_EQ(request.majorVersion(), 0);

    EXPECT_TRUE(HttpResponseHeader(200, "OK").isValid());
    EXPECT_TRUE(HttpRequestHeader("GET", "/").isValid());
}

// ---------------------------------------------------------------------------------------
// Rendering

TEST(HttpHeader, RenderTable)
{
    HttpResponseHeader accepted(202, "Accepted", 1, 1);
    accepted.setContentLength(0);

    HttpResponseHeader withFields(200, "OK", 1, 0);
    withFields.addValue("Content-Type", "text/plain");
    withFields.addValue("X-Note", "100%1 %2");

    HttpResponseHeader invalid = HttpResponseHeader("HTTP/1.1 200 OK\r\nA: 1\r\nbroken\r\n");

    HttpRequestHeader get("GET", "/dir/%41%1?q=%2", 1, 1);
    get.addValue("Connection", "Keep-Alive");
    get.addValue("Host", "cam:8080");

    const struct
    {
        const char* name;
        QString rendered;
        QString expected;
    } cases[] = {
        { "202 with content length", accepted.toString(),
            "HTTP/1.1 202 Accepted\r\ncontent-length: 0\r\n\r\n" },
        { "fields and percent signs verbatim", withFields.toString(),
            "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nX-Note: 100%1 %2\r\n\r\n" },
        { "empty reason", HttpResponseHeader(204).toString(), "HTTP/1.1 204 \r\n\r\n" },
        { "invalid response still renders its status line", invalid.toString(), "HTTP/1.1 200 OK\r\n\r\n" },
        { "invalid fields render nothing", invalid.HttpHeader::toString(), "" },
        { "request", get.toString(),
            "GET /dir/%41%1?q=%2 HTTP/1.1\r\nConnection: Keep-Alive\r\nHost: cam:8080\r\n\r\n" },
        { "default request", HttpRequestHeader().toString(), "  HTTP/0.0\r\n\r\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.rendered, c.expected);
    }
}

TEST(HttpHeader, RenderedHeadersParseBack)
{
    HttpRequestHeader request("POST", "/a/b?x=1", 1, 1);
    request.addValue("Content-Type", "application/soap+xml; charset=utf-8; action=\"urn:x\"");
    request.addValue("Content-Length", "42");
    request.addValue("X-Repeated", "1");
    request.addValue("x-repeated", "2");
    const HttpRequestHeader requestBack(request.toString());
    EXPECT_TRUE(requestBack.isValid());
    EXPECT_EQ(requestBack.method(), request.method());
    EXPECT_EQ(requestBack.path(), request.path());
    EXPECT_EQ(requestBack.values(), request.values());
    EXPECT_EQ(requestBack.toString(), request.toString());

    HttpResponseHeader response(401, "Unauthorized", 1, 0);
    response.addValue("WWW-Authenticate", "Digest realm=\"r\", nonce=\"n\", qop=\"auth\"");
    const HttpResponseHeader responseBack(response.toString());
    EXPECT_EQ(responseBack.statusCode(), 401);
    EXPECT_EQ(responseBack.minorVersion(), 0);
    EXPECT_EQ(responseBack.values(), response.values());
    EXPECT_EQ(responseBack.toString(), response.toString());
}

// ---------------------------------------------------------------------------------------
// Field access

TEST(HttpHeader, FieldAccess)
{
    HttpResponseHeader h(200, "OK");
    h.addValue("content-type", "text/html");
    h.setValue("Content-Type", "text/plain");
    EXPECT_EQ(h.values(), Fields { field("content-type", "text/plain") })
        << "setValue keeps the stored spelling";

    HttpResponseHeader k(200, "OK");
    k.addValue("A", "1");
    k.addValue("a", "2");
    k.addValue("B", "3");
    EXPECT_EQ(k.keys(), (QStringList { "A", "B" }));
    EXPECT_EQ(k.value("A"), "1");
    EXPECT_EQ(k.value("a"), "1");
    EXPECT_EQ(k.allValues("A"), (QStringList { "1", "2" }));
    EXPECT_TRUE(k.hasKey("b"));
    EXPECT_FALSE(k.hasKey("c"));
    EXPECT_TRUE(k.value("c").isNull());
    EXPECT_FALSE(k.hasKey(" a")) << "keys are not trimmed on look-up";

    k.removeValue("a");
    EXPECT_EQ(k.values(), (Fields { field("a", "2"), field("B", "3") }));
    k.addValue("A", "4");
    k.removeAllValues("A");
    EXPECT_EQ(k.values(), Fields { field("B", "3") });

    k.setValue("new", "v");
    EXPECT_EQ(k.values(), (Fields { field("B", "3"), field("new", "v") }));

    k.setValues({ field("Z", "z") });
    EXPECT_EQ(k.keys(), QStringList { "Z" });
}

TEST(HttpHeader, CopiesAreIndependent)
{
    HttpRequestHeader original("GET", "/a");
    original.addValue("A", "1");
    HttpRequestHeader copy(original);
    copy.setValue("A", "2");
    copy.setRequest("PUT", "/b", 1, 0);
    EXPECT_EQ(original.value("A"), "1");
    EXPECT_EQ(original.method(), "GET");
    EXPECT_EQ(copy.method(), "PUT");

    HttpResponseHeader r1(200, "OK");
    HttpResponseHeader r2;
    r2 = r1;
    r2.setStatusLine(404, "Not Found", 1, 0);
    r2.addValue("X", "y");
    EXPECT_EQ(r1.statusCode(), 200);
    EXPECT_TRUE(r1.values().isEmpty());
    EXPECT_EQ(r2.statusCode(), 404);
    EXPECT_TRUE(r2.isValid());

    HttpResponseHeader invalid;
    r1 = invalid;
    EXPECT_FALSE(r1.isValid());
    EXPECT_EQ(r1.statusCode(), 0);
}

TEST(HttpHeader, ContentLengthAndType)
{
    HttpResponseHeader h(200, "OK");
    EXPECT_FALSE(h.hasContentLength());
    EXPECT_EQ(h.contentLength(), 0u);
    h.setContentLength(17);
    EXPECT_EQ(h.values(), Fields { field("content-length", "17") });
    EXPECT_TRUE(h.hasContentLength());
    EXPECT_EQ(h.contentLength(), 17u);

    struct Case
    {
        const char* value;
        uint contentLength;
    };
    const Case lengths[]
        = { { "5", 5 }, { "abc", 0 }, { "4294967295", 4294967295u }, { "4294967296", 0 }, { "-1", 0 } };
    for (const Case& c : lengths) {
        SCOPED_TRACE(c.value);
        HttpResponseHeader r(200, "OK");
        r.addValue("Content-Length", c.value);
        EXPECT_EQ(r.contentLength(), c.contentLength);
    }

    const struct
    {
        const char* value;
        QString type;
    } types[] = {
        { " text/html ; charset=utf-8", "text/html" },
        { " text/html", " text/html" },
        { "multipart/x-mixed-replace;boundary=b", "multipart/x-mixed-replace" },
        { "", QString() },
    };
    for (const auto& c : types) {
        SCOPED_TRACE(c.value);
        HttpResponseHeader r(200, "OK");
        r.addValue("Content-Type", c.value);
        EXPECT_TRUE(r.hasContentType());
        EXPECT_EQ(r.contentType(), c.type);
        EXPECT_EQ(r.contentType().isNull(), c.type.isNull());
    }
    HttpResponseHeader none(200, "OK");
    EXPECT_FALSE(none.hasContentType());
    EXPECT_TRUE(none.contentType().isNull());
    none.setContentType("image/jpeg");
    EXPECT_EQ(none.values(), Fields { field("content-type", "image/jpeg") });
}

// A length read for framing a peer's message: anything that is not a plain decimal below
// 2^31 (or disagrees with another Content-Length) is refused rather than wrapped.
TEST(HttpHeader, ReadContentLengthRefusesWhatCannotBeFramed)
{
    struct Case
    {
        QStringList values;
        bool ok;
        int length;
    };
    const Case cases[] = {
        { {}, true, -1 },
        { { "0" }, true, 0 },
        { { "5" }, true, 5 },
        { { "007" }, true, 7 },
        { { "2147483647" }, true, 2147483647 },
        { { "2147483648" }, false, 0 },
        { { "4294967295" }, false, 0 },
        { { "99999999999999999999999" }, false, 0 },
        { { "-1" }, false, 0 },
        { { "+5" }, false, 0 },
        { { "0x10" }, false, 0 },
        { { "5 5" }, false, 0 },
        { { "" }, false, 0 },
        { { "12", "12" }, true, 12 },
        { { "12", "13" }, false, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values.join(QLatin1Char('|')).toStdString());
        HttpResponseHeader h(200, "OK");
        for (const QString& v : c.values)
            h.addValue("Content-Length", v);
        int length = 12345;
        EXPECT_EQ(h.readContentLength(length), c.ok);
        if (c.ok) {
            EXPECT_EQ(length, c.length);
        }
    }

    const HttpResponseHeader parsed("HTTP/1.1 200 OK\r\nContent-Length: 4294967295\r\n\r\n");
    int length = 0;
    EXPECT_FALSE(parsed.readContentLength(length));
}

// ---------------------------------------------------------------------------------------
// What may be sent

TEST(HttpHeader, LineBreaksAndNulAreNotSendable)
{
    const QString nul = QString(QChar(0));
    struct Case
    {
        const char* name;
        QString method;
        QString path;
        QString key;
        QString value;
        bool sendable;
    };
    const Case cases[] = {
        { "plain", "GET", "/a?b=c", "Host", "h", true },
        { "CR LF in path", "GET", "/a\r\nX-Injected: 1", "Host", "h", false },
        { "blank in path", "GET", "/a b", "Host", "h", false },
        { "tab in method", "G\tET", "/", "Host", "h", false },
        { "LF in method", "GET\n", "/", "Host", "h", false },
        { "NUL in path", "GET", "/a" + nul, "Host", "h", false },
        { "empty method", "", "/", "Host", "h", false },
        { "empty path", "GET", "", "Host", "h", false },
        { "CR in value", "GET", "/", "SOAPAction", "x\rInjected: 1", false },
        { "LF in key", "GET", "/", "A\nB", "v", false },
        { "NUL in value", "GET", "/", "A", "v" + nul, false },
        { "blank in value is fine", "GET", "/", "User-Agent", "a b", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequestHeader h(c.method, c.path);
        h.addValue(c.key, c.value);
        QString problem;
        EXPECT_EQ(h.isSendable(&problem), c.sendable);
        EXPECT_EQ(problem.isEmpty(), c.sendable);
    }

    HttpResponseHeader r(200, "OK\r\nSet-Cookie: x");
    EXPECT_FALSE(r.isSendable());
    r.setStatusLine(200, "OK");
    EXPECT_TRUE(r.isSendable());
    r.addValue("Location", "/x\n");
    EXPECT_FALSE(r.isSendable());
}

// ---------------------------------------------------------------------------------------
// Finding the end of a header

TEST(HttpHeaderScanner, FindsTheTerminatorAtEverySplit)
{
    struct Case
    {
        QByteArray stream;
        int headerLength;
        int terminatorLength;
    };
    const Case cases[] = {
        { "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", 34, 4 },
        { "HTTP/1.1 200 OK\nA: b\n\nbody", 20, 2 },
        { "\r\n\r\n", 0, 4 },
        { "GET / HTTP/1.1\r\n\r\n\r\n\r\n", 14, 4 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stream.toStdString());
        for (int split = 0; split <= c.stream.size(); ++split) {
            HttpHeaderScanner scanner;
            HttpHeaderScanner::Result result = scanner.scan(c.stream.constData(), split);
            if (result != HttpHeaderScanner::Complete)
                result = scanner.scan(c.stream.constData(), c.stream.size());
            ASSERT_EQ(result, HttpHeaderScanner::Complete) << "split " << split;
            EXPECT_EQ(scanner.headerLength(), c.headerLength) << "split " << split;
            EXPECT_EQ(scanner.terminatorLength(), c.terminatorLength);
            EXPECT_EQ(scanner.contentOffset(), c.headerLength + c.terminatorLength);
        }
        // One byte at a time.
        HttpHeaderScanner scanner;
        int size = 0;
        while (scanner.scan(c.stream.constData(), size) != HttpHeaderScanner::Complete)
            ASSERT_LE(++size, c.stream.size());
        EXPECT_EQ(scanner.headerLength(), c.headerLength);
    }
}

TEST(HttpHeaderScanner, CarriageReturnTerminatorWinsWithinOneArrival)
{
    const QByteArray stream("A\n\nB\r\n\r\n");
    HttpHeaderScanner whole;
    ASSERT_EQ(whole.scan(stream.constData(), stream.size()), HttpHeaderScanner::Complete);
    EXPECT_EQ(whole.headerLength(), 4);
    EXPECT_EQ(whole.terminatorLength(), 4);

    HttpHeaderScanner stepwise;
    EXPECT_EQ(stepwise.scan(stream.constData(), 3), HttpHeaderScanner::Complete);
    EXPECT_EQ(stepwise.headerLength(), 1);
    EXPECT_EQ(stepwise.terminatorLength(), 2);

    stepwise.reset();
    EXPECT_EQ(stepwise.scan(stream.constData(), 2), HttpHeaderScanner::Incomplete);
}

TEST(HttpHeaderScanner, HeaderWithoutEndIsRefusedEarly)
{
    // 10 MiB of header without a terminator, offered in 64 KiB steps: refused as soon as
    // the cap is passed, so a receiver never holds more than one step beyond it.
    const int step = 64 * 1024;
    const QByteArray block(step, 'a');
    QByteArray buffer;
    HttpHeaderScanner scanner;
    HttpHeaderScanner::Result result = HttpHeaderScanner::Incomplete;
    int fed = 0;
    while (fed < 10 * 1024 * 1024 && result == HttpHeaderScanner::Incomplete) {
        buffer.append(block);
        fed += step;
        result = scanner.scan(buffer.constData(), buffer.size());
    }
    EXPECT_EQ(result, HttpHeaderScanner::TooLarge);
    EXPECT_LE(buffer.size(), HttpHeaderScanner::kDefaultMaxHeaderSize + step);

    // Byte by byte up to the cap stays linear and incomplete; one byte more is refused.
    HttpHeaderScanner trickle(4096);
    const QByteArray big(4097, 'x');
    for (int size = 1; size <= 4096; ++size)
        ASSERT_EQ(trickle.scan(big.constData(), size), HttpHeaderScanner::Incomplete);
    EXPECT_EQ(trickle.scan(big.constData(), 4097), HttpHeaderScanner::TooLarge);

    // A terminator that arrives too late does not make an oversized header acceptable.
    HttpHeaderScanner late(16);
    const QByteArray longHeader = QByteArray(20, 'h') + "\r\n\r\n";
    EXPECT_EQ(late.scan(longHeader.constData(), longHeader.size()), HttpHeaderScanner::TooLarge);
    EXPECT_EQ(late.scan(longHeader.constData(), longHeader.size()), HttpHeaderScanner::TooLarge);
}

} // namespace
