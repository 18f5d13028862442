/*
 * Tests RcpSocket over loopback TCP: the socket under test adopts one end of a connection while
 * the test drives the other end as the peer. Sending is judged by the bytes on the wire, receiving
 * by the commands signalled, and a probe records the signals and can act from inside a slot.
 * Deliveries and error reports come from the event loop, so the tests wait with waitUntil(), which
 * keeps that loop running. The last tests put a separate process at the other end.
 */
#include "ChildEntry.h"
#include "EventLoopHelpers.h"
#include "LogCapture.h"
#include "LoopbackTcp.h"
#include "OwnedProcess.h"
#include "RcpSocket.h"
#include "RcpTokenCases.h"
#include "SocketFixtures.h"
#include "ZOL_LLSock.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The line limit given to most sockets here: 524288 bytes, so the 600000 bytes of the over-limit
// test exceed it.
constexpr int MaxToken = 0x80000;

// Records what an RcpSocket signals and lets a test act from inside its slots.
struct RcpProbe
{
    // The connections name context as receiver, so they end with the probe. Declare a probe after
    // its socket: it is then destroyed first, and no slot can run on a dead probe.
    explicit RcpProbe(RcpSocket* socket)
    {
        QObject::connect(socket, &RcpSocket::incomingRcpCommand, &context,
                         [this](const QString& command, const std::vector<QString>& args) {
                             QStringList line{command};
                             for (const QString& arg : args)
                                 line << arg;
                             // Recorded before the hook runs, so the hook can count the current
                             // line, and lines delivered by a nested event loop are listed after
                             // it.
                             commands << line;
                             if (onCommand)
                                 onCommand(line);
                         });
        QObject::connect(socket, &RcpSocket::connected, &context, [this] { ++connectedCount; });
        QObject::connect(socket, &RcpSocket::disconnected, &context, [this] { ++disconnectedCount; });
        QObject::connect(socket, &RcpSocket::error, &context, [this](QAbstractSocket::SocketError e) {
            // Stored ahead of the hook for the same reason: the hook may reconnect the socket, and
            // the error must already be on record.
            errors << int(e);
            if (onError)
                onError();
        });
    }

    QObject context;
    QList<QStringList> commands;
    QList<int> errors;
    int connectedCount = 0;
    int disconnectedCount = 0;
    // The hooks run inside the signal, while the socket is still in the middle of its delivery. An
    // unset one is skipped.
    std::function<void(const QStringList&)> onCommand;
    std::function<void()> onError;
};

// Reads exactly n bytes from the peer, running the event loop while they come.
QByteArray readExactly(int fd, int n)
{
    QByteArray bytes;
    // The result of the wait is ignored: on a timeout the caller gets fewer bytes, and its own
    // comparison fails and shows them.
    waitUntil([&] {
        char buffer[4096];
        // Asks for no more than is still missing, so that the bytes of a following message stay in
        // the kernel for the next read.
        const ssize_t got = ::recv(fd, buffer, sizeof(buffer) < size_t(n - bytes.size()) ? sizeof(buffer) : size_t(n - bytes.size()),
                                   MSG_DONTWAIT);
        if (got > 0)
            bytes.append(buffer, int(got));
        return bytes.size() >= n;
    });
    return bytes;
}

// Writes each byte alone and waits until the socket under test has read it, so every byte
// arrives as a block of its own.
void writeBytewise(int peer, int adopted, const QByteArray& bytes)
{
    for (char c : bytes) {
        ASSERT_TRUE(LoopbackTcp::writeAll(peer, QByteArray(1, c)));
        // The next byte may go out only once the receive queue is empty, or TCP could hand over
        // two bytes in one read. A failed ASSERT here leaves this helper, not the calling test.
        ASSERT_TRUE(waitUntil([&] { return LoopbackTcp::receiveQueueBytes(adopted) == 0; }));
    }
}

// ---------------------------------------------------------------------------------------
// Sending

TEST(RcpSocketSend, PutsTheLineOnTheWire)
{
    struct Case
    {
        const char* name;
        QString command;
        QByteArray wire;
    };
    // A command that already ends in CR LF does not get a second one, and an empty command still
    // sends a bare line end.
    const Case cases[] = {
        {"keepalive", QStringLiteral("keepalive"), QByteArray::fromHex("6B656570616C6976650D0A")},
        {"already terminated", QStringLiteral("keepalive\r\n"), QByteArray::fromHex("6B656570616C6976650D0A")},
        {"UTF-8", QString::fromUtf8("sag \"gr\xc3\xbc\xc3\x9f\""), "sag \"gr\xc3\xbc\xc3\x9f\"\r\n"},
        {"empty", QString(), "\r\n"},
    };
    for (const Case& c : cases) {
        PeerPair pair;
        RcpSocket socket(QString(), MaxToken, false);
        socket.setSocketDescriptor(pair.adopted);
        EXPECT_TRUE(socket.sendRcpCommand(c.command)) << c.name;
        EXPECT_EQ(readExactly(pair.peer, c.wire.size()), c.wire) << c.name;
    }
}

TEST(RcpSocketSend, RefusesLineBreaksAndNulBeforeTheEnd)
{
    // A single CR LF is accepted only at the very end. A lone CR or LF there is refused too, and
    // "a\r\n\r\n" fails because its first CR LF would remain inside the line.
    const QString cases[] = {
        QStringLiteral("a\r\nb"),       QStringLiteral("a\nb"),           QStringLiteral("a\rb"),
        QString::fromUtf8("a\0b", 3),   QStringLiteral("keepalive\n"),    QStringLiteral("keepalive\r"),
        QStringLiteral("a\r\n\r\n"),    QStringLiteral("\nquit\r\n"),
    };
    PeerPair pair;
    RcpSocket socket(QStringLiteral("TEST"), MaxToken, false);
    socket.setSocketDescriptor(pair.adopted);
    for (const QString& command : cases) {
        // A new capture for each command, so the count of one warning belongs to that command
        // alone.
        LogCapture log;
        EXPECT_FALSE(socket.sendRcpCommand(command)) << qPrintable(command);
        EXPECT_EQ(log.messages(QtWarningMsg).size(), 1) << qPrintable(command);
        EXPECT_TRUE(log.messages(QtDebugMsg).isEmpty()) << "no trace for a refused line";
    }
    // Nothing of the refused lines reached the wire: the next line is the first there.
    ASSERT_TRUE(socket.sendRcpCommand(QStringLiteral("ok")));
    EXPECT_EQ(readExactly(pair.peer, 4), QByteArray("ok\r\n"));
    // The connection is still open, so this waits a short time for surplus bytes and must come
    // back with none.
    EXPECT_EQ(LoopbackTcp::readUntilEof(pair.peer, 50), QByteArray());
}

TEST(RcpSocketSend, FalseWhenNotConnected)
{
    RcpSocket socket(QString(), MaxToken, false);
    EXPECT_FALSE(socket.isConnected());
    EXPECT_FALSE(socket.sendRcpCommand(QStringLiteral("keepalive")));
}

TEST(RcpSocketSend, TraceLines)
{
    PeerPair pair;
    RcpSocket sender(QStringLiteral("OUT"), MaxToken, false);
    RcpSocket receiver(QStringLiteral("IN"), MaxToken, false);
    // The colour code must come before the socket's name in the trace of a sent line. The receiver
    // sets none, so its trace starts with the name.
    sender.setOutputColor(QStringLiteral("\x1b[36m"));
    sender.setSocketDescriptor(pair.adopted);
    int other = -1, otherAdopted = -1;
    ASSERT_TRUE(LoopbackTcp::makePair(&other, &otherAdopted));
    // This pair comes straight from makePair(), so the test itself makes the adopted end
    // non-blocking before the socket takes it.
    ZOL_LLSock::setNonBlocking(otherAdopted, true);
    receiver.setSocketDescriptor(otherAdopted);
    RcpProbe probe(&receiver);

    LogCapture log;
    ASSERT_TRUE(sender.sendRcpCommand(QStringLiteral("hello \"a b\"")));
    ASSERT_TRUE(LoopbackTcp::writeAll(other, "line one\r\n"));
    ASSERT_TRUE(waitUntil([&] { return probe.commands.size() == 1; }));
    // Sockets that adopted a descriptor have no peer name, only the peer's port.
    const QString sent = QStringLiteral("\x1b[36mOUT:[/%1][<== hello \"a b\"]").arg(LoopbackTcp::localPort(pair.peer));
    const QString received = QStringLiteral("IN:[/%1][==> line one]").arg(LoopbackTcp::localPort(other));
    EXPECT_EQ(log.count(QtDebugMsg, sent), 1) << log.messages(QtDebugMsg).join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(log.count(QtDebugMsg, received), 1)
        << log.messages(QtDebugMsg).join(QLatin1Char('\n')).toStdString();
    ::close(other);
}

TEST(RcpSocketSend, SeveralLinesAsOneMessage)
{
    struct Case
    {
        const char* name;
        QStringList lines;
        bool accepted;
        QByteArray wire;
    };
    // Lines are joined by LF, and CR LF stands only at the end of the message. The list "", "x",
    // "" thus gives LF, x, LF, then CR LF. An empty list is refused, unlike a list with one empty
    // line.
    const Case cases[] = {
        {"two", {QStringLiteral("200 OK"), QStringLiteral("290 COMMANDLIST")}, true, "200 OK\n290 COMMANDLIST\r\n"},
        {"one", {QStringLiteral("298 KEEPALIVE")}, true, "298 KEEPALIVE\r\n"},
        {"empty lines kept", {QString(), QStringLiteral("x"), QString()}, true, "\nx\n\r\n"},
        {"CR in a line", {QStringLiteral("a\r"), QStringLiteral("b")}, false, {}},
        {"LF in a line", {QStringLiteral("a"), QStringLiteral("b\nquit")}, false, {}},
        {"NUL in a line", {QString::fromUtf8("a\0b", 3)}, false, {}},
        {"no line", {}, false, {}},
    };
    // One connection serves the whole table, so bytes leaking from a refused message would spoil
    // the next comparison or the final read.
    PeerPair pair;
    RcpSocket socket(QString(), MaxToken, false);
    socket.setSocketDescriptor(pair.adopted);
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_EQ(socket.sendRcpLines(c.lines), c.accepted) << c.name;
        EXPECT_EQ(log.messages(QtWarningMsg).size(), c.accepted ? 0 : 1) << c.name;
        if (c.accepted) {
            EXPECT_EQ(readExactly(pair.peer, c.wire.size()), c.wire) << c.name;
        }
    }
    // Nothing of the refused messages reached the wire.
    EXPECT_EQ(LoopbackTcp::readUntilEof(pair.peer, 50), QByteArray());
}

// A line sent on its own goes out at once. What a socket is sent while another one delivers a
// line (a broadcast of the answer) gathers until the end of the pass: it must still reach a peer
// that ended its sending, and precede a close() from the slot.
TEST(RcpSocketSend, BroadcastLinesReachAPeerThatEndedItsSendingInOrder)
{
    struct Case
    {
        const char* name;
        bool closeOnLast;
    };
    // Each incoming line causes two sends: a single command, and a two-line message joined by LF.
    // Three incoming lines therefore give six sends to each socket.
    const QByteArray replies = "200 one\r\n201 one\nend\r\n200 two\r\n201 two\nend\r\n200 three\r\n201 three\nend\r\n";
    const Case cases[] = {
        {"peer ends its sending", false},
        {"slot closes after its broadcast", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeerPair pair;
        PeerPair senderPair;
        RcpSocket socket(QString(), MaxToken, false);
        RcpSocket sender(QString(), MaxToken, false);
        RcpProbe probe(&socket);
        RcpProbe senderProbe(&sender);
        senderProbe.onCommand = [&](const QStringList& line) {
            // Both sockets are sent the same answers, the delivering one and the other one, so
            // both peers are checked against the same bytes.
            for (RcpSocket* to : {&sender, &socket}) {
                to->sendRcpCommand(QStringLiteral("200 ") + line.first());
                to->sendRcpLines({QStringLiteral("201 ") + line.first(), QStringLiteral("end")});
            }
            // The connection is ended only in the slot for the third line, when the answers to all
            // three have been handed over and may still be gathered.
            if (line.first() != QLatin1String("three"))
                return;
            if (c.closeOnLast)
                socket.close();
            else
                ::shutdown(pair.peer, SHUT_WR); // its end may come before the end of the pass
        };
        socket.setSocketDescriptor(pair.adopted);
        sender.setSocketDescriptor(senderPair.adopted);
        socket.sendRcpCommand(QStringLiteral("100 hi"));
        char greeting[16] = {};
        // The greeting is 8 bytes with its CR LF. Outside a delivery the send writes directly, so
        // a non-blocking read finds them although no event loop has run yet.
        EXPECT_EQ(::recv(pair.peer, greeting, sizeof greeting, MSG_DONTWAIT), 8) << "before any event loop";
        // Sent in one write so that the three lines can arrive as one block and be delivered in
        // the same pass.
        ASSERT_TRUE(LoopbackTcp::writeAll(senderPair.peer, "one\r\ntwo\r\nthree\r\n"));
        EXPECT_EQ(readExactly(senderPair.peer, replies.size()), replies) << "the sender's own answers";
        QByteArray received(greeting, 8);
        waitUntil([&] {
            char buffer[4096];
            const ssize_t got = ::recv(pair.peer, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0)
                received.append(buffer, int(got));
            // Zero means the socket's side has ended too, which must happen in both cases. While
            // there is just nothing to read, recv() gives -1 and the wait goes on.
            return got == 0;
        });
        EXPECT_EQ(received, "100 hi\r\n" + replies);
        // close() by the owner emits no disconnected(), while the end coming from the peer emits
        // it once.
        EXPECT_EQ(probe.disconnectedCount, c.closeOnLast ? 0 : 1);
    }
}

// ---------------------------------------------------------------------------------------
// The bound on bytes a peer leaves unread

// Sends 1000-character lines to a peer that never reads until a send is refused; returns the
// number of lines taken, with the unsent bytes just before the refusal in *before.
int fillUntilRefused(RcpSocket* socket, qint64* before)
{
    // A line takes 1002 bytes on the wire with its CR LF. The unsent count is taken ahead of each
    // send because the refusal also empties the queue. The loop gives up with -1 after 100000
    // lines, about 100 MB.
    const QString line(1000, QLatin1Char('x'));
    for (int taken = 0; taken < 100000; ++taken) {
        *before = socket->unsentBytes();
        if (!socket->sendRcpCommand(line))
            return taken;
    }
    return -1;
}

TEST(RcpSocketUnsentBound, APeerThatDoesNotReadIsClosedJustOverTheBound)
{
    constexpr qint64 bound = 65536;
    PeerPair pair;
    RcpSocket socket(QStringLiteral("BOUND"), MaxToken, false);
    RcpProbe probe(&socket);
    socket.setMaxUnsentBytes(bound);
    socket.setSocketDescriptor(pair.adopted);

    LogCapture log;
    qint64 before = -1;
    const int taken = fillUntilRefused(&socket, &before);
    // Also catches the -1 that means no send was refused.
    ASSERT_GT(taken, 0);
    // The socket's own buffers fill first; then the refused line is the first to pass the bound.
    EXPECT_GT(qint64(taken) * 1002, bound);
    // The queue was within the bound before the refused line, and that line would have passed it:
    // at 65000 unsent bytes, for example, 1002 more make 66002, over 65536.
    EXPECT_LE(before, bound);
    EXPECT_GT(before + 1002, bound);
    EXPECT_FALSE(socket.isConnected());
    EXPECT_EQ(socket.unsentBytes(), 0) << "the queue went with the connection";
    const QStringList warnings = log.messages(QtWarningMsg);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.first().contains(QStringLiteral("does not read"))) << qPrintable(warnings.first());
    EXPECT_TRUE(warnings.first().contains(QStringLiteral("(bound 65536), closing"))) << qPrintable(warnings.first());
    // The error comes from the event loop, once, never inside the send.
    EXPECT_TRUE(probe.errors.isEmpty());
    // A further send on the closed socket is refused as well and must not cause a second error
    // report.
    EXPECT_FALSE(socket.sendRcpCommand(QStringLiteral("after")));
    ASSERT_TRUE(waitUntil([&] { return !probe.errors.isEmpty(); }));
    // Keeps the event loop running a little longer, so that a repeated error or a late
    // disconnected() would show up in the checks below.
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(probe.errors, QList<int>{int(QAbstractSocket::SocketResourceError)});
    EXPECT_EQ(probe.disconnectedCount, 0);
    // The peer reads what had gone out, then the end of the connection.
    const QByteArray received = LoopbackTcp::readUntilEof(pair.peer, 2000);
    // The peer gets less than what was accepted: the lines still in the socket's queue were
    // dropped with the connection.
    EXPECT_LT(received.size(), qint64(taken) * 1002);
}

TEST(RcpSocketUnsentBound, ACloseOrANewConnectionTakesTheReportBack)
{
    // Filling the socket runs no event loop, so the error report is still pending when the
    // connection is closed or replaced. Both must cancel it.
    for (const bool reconnect : {false, true}) {
        PeerPair pair;
        RcpSocket socket(QString(), MaxToken, false);
        RcpProbe probe(&socket);
        socket.setMaxUnsentBytes(4096);
        socket.setSocketDescriptor(pair.adopted);
        qint64 before = 0;
        ASSERT_GT(fillUntilRefused(&socket, &before), 0);
        PeerPair next;
        if (reconnect)
            socket.setSocketDescriptor(next.adopted);
        else
            socket.close();
        // Time in which a report that was not cancelled would arrive.
        waitUntil([] { return false; }, 100);
        EXPECT_TRUE(probe.errors.isEmpty()) << "reconnect " << reconnect;
        EXPECT_EQ(socket.isConnected(), reconnect);
        if (reconnect) {
            EXPECT_TRUE(socket.sendRcpCommand(QStringLiteral("fresh")));
            // The first bytes on the new connection are the new line, so nothing from the old
            // queue was carried over.
            EXPECT_EQ(readExactly(next.peer, 7), QByteArray("fresh\r\n"));
        }
    }
}

TEST(RcpSocketUnsentBound, DefaultAndNoBound)
{
    RcpSocket socket(QString(), MaxToken, false);
    EXPECT_EQ(socket.maxUnsentBytes(), 4 * 1024 * 1024);
    EXPECT_EQ(RcpSocket::DefaultMaxUnsentBytes, 4194304);

    // 0 switches the bound off: 8 MiB wait for a peer that does not read.
    PeerPair pair;
    socket.setMaxUnsentBytes(0);
    socket.setSocketDescriptor(pair.adopted);
    // 1022 characters plus CR LF make 1024 bytes, so 8192 lines are exactly 8 MiB, twice the
    // default bound.
    const QString line(1022, QLatin1Char('y'));
    for (int i = 0; i < 8192; ++i)
        ASSERT_TRUE(socket.sendRcpCommand(line)) << i;
    // The kernel's buffers take part of the 8 MiB, so the test asks for just over 6 MiB in the
    // socket's own queue.
    EXPECT_GT(socket.unsentBytes(), 6 * 1024 * 1024);
    EXPECT_TRUE(socket.isConnected());
}

TEST(RcpSocketUnsentBound, APeerThatReadsGetsEverythingUnderASmallBound)
{
    PeerPair pair;
    RcpSocket socket(QString(), MaxToken, false);
    socket.setMaxUnsentBytes(65536);
    socket.setSocketDescriptor(pair.adopted);
    constexpr int lines = 4000;
    const QString line(1022, QLatin1Char('z'));
    // Until join() this belongs to the reader thread alone. The main thread watches only the
    // atomic flag and looks at the bytes after the join.
    QByteArray received;
    std::atomic<bool> readerDone{false};
    std::thread reader([&] {
        char buffer[65536];
        while (received.size() < lines * 1024) {
            const ssize_t got = ::recv(pair.peer, buffer, sizeof buffer, 0);
            // An ended or failed connection stops the reader early instead of hanging it; the size
            // check at the end then reports what is missing.
            if (got <= 0)
                break;
            received.append(buffer, int(got));
        }
        readerDone = true;
    });
    int sent = 0;
    // The queue drains from the event loop: send while there is room, let the loop run otherwise.
    waitUntil([&] {
        // Half the bound leaves room to spare: at most 32767 unsent bytes plus one line of 1024
        // make 33791, well below 65536, so no send should be refused.
        while (sent < lines && socket.unsentBytes() < 32768) {
            // Returning true ends the wait at once on a refusal, and the check of sent then fails
            // with the number reached.
            if (!socket.sendRcpCommand(line))
                return true;
            ++sent;
        }
        return sent == lines;
    }, 60000);
    EXPECT_EQ(sent, lines);
    EXPECT_TRUE(socket.isConnected());
    // The socket's own buffers drain from the event loop too, after its queue.
    EXPECT_TRUE(waitUntil([&] { return readerDone.load(); }, 60000));
    // A reader still blocked in recv() would keep join() waiting for ever; the shutdown wakes it.
    if (!readerDone)
        ::shutdown(pair.peer, SHUT_RDWR);
    reader.join();
    EXPECT_EQ(socket.unsentBytes(), 0);
    // 4000 lines of 1024 bytes are 4096000 bytes, over 60 times the bound: it limits what waits at
    // one time, not the total sent.
    EXPECT_EQ(received.size(), lines * 1024);
    EXPECT_EQ(received, (line.toUtf8() + "\r\n").repeated(lines));
}

// ---------------------------------------------------------------------------------------
// Quoting

TEST(RcpSocketQuote, QuotesOrRefuses)
{
    struct Case
    {
        QString text;
        bool accepted;
        QString quoted;
    };
    // A text with a quote, CR, LF or NUL is refused rather than escaped. Separators may stay, as
    // the quotes protect them, and an empty text becomes a pair of quotes so that it still counts
    // as an argument.
    const Case cases[] = {
        {QStringLiteral("a b"), true, QStringLiteral("\"a b\"")},
        {QString(), true, QStringLiteral("\"\"")},
        {QStringLiteral("a,b;c"), true, QStringLiteral("\"a,b;c\"")},
        {QString::fromUtf8("gr\xc3\xbc\xc3\x9f"), true, QString::fromUtf8("\"gr\xc3\xbc\xc3\x9f\"")},
        {QStringLiteral("a\" b"), false, {}},
        {QStringLiteral("\""), false, {}},
        {QStringLiteral("a\nb"), false, {}},
        {QStringLiteral("a\rb"), false, {}},
        {QString::fromUtf8("a\0b", 3), false, {}},
    };
    for (const Case& c : cases) {
        LogCapture log;
        // A marker value shows that a refusal leaves the output as it was.
        QString quoted = QStringLiteral("untouched");
        EXPECT_EQ(RcpSocket::quoteArgument(c.text, &quoted), c.accepted) << qPrintable(c.text);
        EXPECT_EQ(quoted, c.accepted ? c.quoted : QStringLiteral("untouched")) << qPrintable(c.text);
        EXPECT_EQ(log.messages(QtWarningMsg).size(), c.accepted ? 0 : 1) << qPrintable(c.text);
    }
}

TEST(RcpSocketQuote, QuotedArgumentsArriveAsOneArgumentEach)
{
    // Values that are hard to keep whole: blanks, a comma and a tab inside the text, and an empty
    // argument that would vanish without its quotes.
    const QStringList arguments{QStringLiteral("two words"), QString(), QStringLiteral("x,y;z"),
                                QStringLiteral("quit\tnow")};
    QString line = QStringLiteral("set");
    for (const QString& argument : arguments) {
        QString quoted;
        ASSERT_TRUE(RcpSocket::quoteArgument(argument, &quoted));
        line += QLatin1Char(' ') + quoted;
    }
    int a = -1, b = -1;
    ASSERT_TRUE(LoopbackTcp::makePair(&a, &b));
    // Both ends are adopted by an RcpSocket here, so both have to be non-blocking.
    ZOL_LLSock::setNonBlocking(a, true);
    ZOL_LLSock::setNonBlocking(b, true);
    RcpSocket sender(QString(), MaxToken, false);
    RcpSocket receiver(QString(), MaxToken, false);
    sender.setSocketDescriptor(a);
    receiver.setSocketDescriptor(b);
    RcpProbe probe(&receiver);
    ASSERT_TRUE(sender.sendRcpCommand(line));
    ASSERT_TRUE(waitUntil([&] { return probe.commands.size() == 1; }));
    EXPECT_EQ(probe.commands.first(), QStringList{QStringLiteral("set")} + arguments);
}

// ---------------------------------------------------------------------------------------
// Receiving

TEST(RcpSocketReceive, AdoptedDescriptorIsConnectedWithoutSignal)
{
    PeerPair pair;
    RcpSocket socket(QString(), MaxToken, false);
    RcpProbe probe(&socket);
    EXPECT_TRUE(socket.setSocketDescriptor(pair.adopted));
    EXPECT_TRUE(socket.isConnected());
    // connected() could still come late from the event loop, so the loop runs for a moment before
    // the count is checked.
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(probe.connectedCount, 0);
}

TEST(RcpSocketReceive, LinesOfOneBlockInOrder)
{
    PeerPair pair;
    RcpSocket socket(QString(), MaxToken, false);
    RcpProbe probe(&socket);
    socket.setSocketDescriptor(pair.adopted);
    ASSERT_TRUE(LoopbackTcp::writeAll(pair.peer, "abc\r\nabc\nabc\r\r\n\r\nsession \"a b\" c\r\n"));
    ASSERT_TRUE(waitUntil([&] { return probe.commands.size() == 5; }));
    // The third line reaches the tokenizer with a CR left over, which must not show in the
    // command. The empty line is signalled too, as an empty command without arguments.
    const QList<QStringList> expected{{"abc"}, {"abc"}, {"abc"}, {""}, {"session", "a b", "c"}};
    EXPECT_EQ(probe.commands, expected);
}

TEST(RcpSocketReceive, CloseFromTheSlotStopsTheBlock)
{
    PeerPair pair;
    RcpSocket socket(QString(), MaxToken, false);
    RcpProbe probe(&socket);
    // Closes the socket while the other two lines of the block may already be buffered; they must
    // be thrown away, not delivered.
    probe.onCommand = [&](const QStringList&) { socket.close(); };
    socket.setSocketDescriptor(pair.adopted);
    ASSERT_TRUE(LoopbackTcp::writeAll(pair.peer, "first\r\nsecond\r\nthird\r\n"));
    ASSERT_TRUE(waitUntil([&] { return !probe.commands.isEmpty(); }));
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(probe.commands, QList<QStringList>{{"first"}});
    EXPECT_FALSE(socket.isConnected());
    EXPECT_EQ(probe.disconnectedCount, 0);
    EXPECT_TRUE(probe.errors.isEmpty());
    EXPECT_EQ(LoopbackTcp::readUntilEof(pair.peer, 2000), QByteArray()) << "the peer sees the connection end";
}

TEST(RcpSocketReceive, QuotedLineFeedSplitAcrossOneByteBlocks)
{
    PeerPair pair;
    RcpSocket socket(QString(), MaxToken, false);
    RcpProbe probe(&socket);
    socket.setSocketDescriptor(pair.adopted);
    // Each byte is a block of its own, so the open quote must be remembered between reads, or the
    // line feed inside it would cut the command in two.
    writeBytewise(pair.peer, pair.adopted, "say \"line one\nline two\" end\r\n");
    ASSERT_TRUE(waitUntil([&] { return !probe.commands.isEmpty(); }));
    EXPECT_EQ(probe.commands, (QList<QStringList>{{"say", "line one\nline two", "end"}}));
}

TEST(RcpSocketReceive, PeerCloseKeepsTheUnfinishedLineUntilClose)
{
    PeerPair pair;
    RcpSocket socket(QString(), MaxToken, false);
    RcpProbe probe(&socket);
    socket.setSocketDescriptor(pair.adopted);
    ASSERT_TRUE(LoopbackTcp::writeAll(pair.peer, "done\r\nunfinished"));
    ::close(pair.peer);
    // The descriptor is closed already, so the pair must not keep its number.
    pair.peer = -1;
    ASSERT_TRUE(waitUntil([&] { return probe.disconnectedCount == 1; }));
    // The tail had no line end, so the peer's closing does not turn it into a command.
    EXPECT_EQ(probe.commands, QList<QStringList>{{"done"}});
    EXPECT_FALSE(socket.isConnected());
    EXPECT_TRUE(probe.errors.isEmpty());
}

// A peer writes a line longer than the limit from its own thread (the kernel buffers cannot hold it all).
TEST(RcpSocketReceive, LineOverTheLimitAbortsTheConnection)
{
    PeerPair pair;
    RcpSocket socket(QString(), MaxToken, false);
    RcpProbe probe(&socket);
    socket.setSocketDescriptor(pair.adopted);
    LogCapture log;
    std::thread writer([peer = pair.peer] { LoopbackTcp::writeAll(peer, QByteArray(600000, 'a')); });
    // The result is kept and asserted only after the join: leaving the test with the writer thread
    // still joinable would terminate the whole program.
    const bool ended = waitUntil([&] { return !probe.errors.isEmpty(); });
    ::shutdown(pair.peer, SHUT_RDWR); // ends a writer still blocked on a full buffer
    writer.join();
    ASSERT_TRUE(ended);
    EXPECT_EQ(probe.errors, QList<int>{int(QAbstractSocket::DatagramTooLargeError)});
    EXPECT_EQ(log.count(QtWarningMsg,
                        QStringLiteral("RcpSocket::onReceivedData(): Received RCP token too long, aborting connection")),
              1);
    EXPECT_FALSE(socket.isConnected());
    // The oversized text is not delivered, not even in part, and the abort is reported by error()
    // alone, without disconnected().
    EXPECT_TRUE(probe.commands.isEmpty());
    EXPECT_EQ(probe.disconnectedCount, 0);
}

// The error slot may reconnect at once; the new connection must survive the aborted one.
TEST(RcpSocketReceive, ReconnectFromTheErrorSlot)
{
    PeerPair first;
    PeerPair second;
    // A limit of 64 bytes, so the 100 bytes without a line feed sent below are enough to abort the
    // first connection.
    RcpSocket socket(QString(), 64, false);
    RcpProbe probe(&socket);
    // Runs inside the error signal. Any clean-up of the first connection done after that signal
    // would hit the second one.
    probe.onError = [&] { socket.setSocketDescriptor(second.adopted); };
    socket.setSocketDescriptor(first.adopted);
    ASSERT_TRUE(LoopbackTcp::writeAll(first.peer, QByteArray(100, 'a')));
    ASSERT_TRUE(waitUntil([&] { return !probe.errors.isEmpty(); }));
    EXPECT_TRUE(socket.isConnected());
    ASSERT_TRUE(LoopbackTcp::writeAll(second.peer, "fresh start\r\n"));
    ASSERT_TRUE(waitUntil([&] { return !probe.commands.isEmpty(); }));
    // Bytes kept from the first connection would stand in front of this command, so the match also
    // shows that the buffer was emptied.
    EXPECT_EQ(probe.commands, (QList<QStringList>{{"fresh", "start"}}));
    EXPECT_TRUE(socket.sendRcpCommand(QStringLiteral("ack")));
    EXPECT_EQ(readExactly(second.peer, 5), QByteArray("ack\r\n"));
}

// A slot that runs a nested event loop (a modal dialog would) while more lines arrive: every
// line is delivered once, in order.
TEST(RcpSocketReceive, ANestedEventLoopInASlotSeesEveryLineOnceInOrder)
{
    PeerPair pair;
    RcpSocket socket(QString(), MaxToken, false);
    RcpProbe probe(&socket);
    probe.onCommand = [&](const QStringList& line) {
        // Only the first line starts a nested loop; the others return at once, so the nesting goes
        // no deeper.
        if (line.first() != QLatin1String("one"))
            return;
        ASSERT_TRUE(LoopbackTcp::writeAll(pair.peer, "three\r\nfour\r\n"));
        // Waits inside the slot while line two may be buffered and three and four are on their
        // way. The time limit lets the test fail instead of hanging.
        waitUntil([&] { return probe.commands.size() >= 4; }, 3000);
    };
    socket.setSocketDescriptor(pair.adopted);
    ASSERT_TRUE(LoopbackTcp::writeAll(pair.peer, "one\r\ntwo\r\n"));
    ASSERT_TRUE(waitUntil([&] { return probe.commands.size() >= 4; }));
    // Gives a line delivered twice the chance to show up before the list is compared.
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(probe.commands, (QList<QStringList>{{"one"}, {"two"}, {"three"}, {"four"}}));
}

// A reset connection and a refused connect: UnknownSocketError, not connected, no disconnected().
TEST(RcpSocketReceive, TransportErrorsAreUnknownSocketErrorsAndLeaveItUnconnected)
{
    {
        SCOPED_TRACE("reset by the peer");
        PeerPair pair;
        RcpSocket socket(QString(), MaxToken, false);
        RcpProbe probe(&socket);
        // Starts as true, so the check below passes only if the hook ran and found the socket
        // already unconnected.
        bool connectedAtError = true;
        probe.onError = [&] { connectedAtError = socket.isConnected(); };
        socket.setSocketDescriptor(pair.adopted);
        // A reset is a transport error, unlike an orderly close, which would be signalled as
        // disconnected().
        LoopbackTcp::resetAndClose(pair.peer);
        pair.peer = -1;
        ASSERT_TRUE(waitUntil([&] { return !probe.errors.isEmpty(); }));
        EXPECT_EQ(probe.errors, QList<int>{int(QAbstractSocket::UnknownSocketError)});
        EXPECT_FALSE(connectedAtError);
        EXPECT_FALSE(socket.isConnected());
        EXPECT_EQ(probe.disconnectedCount, 0);
        EXPECT_FALSE(socket.sendRcpCommand(QStringLiteral("late")));
    }
    {
        SCOPED_TRACE("connect refused");
        quint16 port = 0;
        // Bound but not listening: the port stays taken, so no other program can listen on it, and
        // the connect is refused.
        const int closed = LoopbackTcp::boundNotListening(QHostAddress::LocalHost, &port);
        ASSERT_GE(closed, 0);
        RcpSocket socket(QString(), MaxToken, false);
        RcpProbe probe(&socket);
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        ASSERT_TRUE(waitUntil([&] { return !probe.errors.isEmpty(); }));
        EXPECT_EQ(probe.errors, QList<int>{int(QAbstractSocket::UnknownSocketError)});
        EXPECT_FALSE(socket.isConnected());
        EXPECT_EQ(probe.connectedCount, 0);
        ::close(closed);
    }
}

// ---------------------------------------------------------------------------------------
// Real peers

// Escapes bytes for printf's %b.
QByteArray printfEscaped(const QByteArray& bytes)
{
    QByteArray out;
    // Unsigned, so bytes above 0x7F give positive numbers: 0xC3 is 195 and becomes \0303. A
    // carriage return, 13, becomes \015.
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '%')
            out += char(c);
        else
            out += "\\0" + QByteArray::number(c, 8);
    }
    return out;
}

TEST(RcpSocketPeers, TokenCasesSentWithPrintfAndNc)
{
    // The separator mode is fixed when the socket is constructed, so the cases are split into two
    // streams with a connection for each mode.
    for (bool separatorsOrdinary : {false, true}) {
        QByteArray stream;
        QList<QStringList> expected;
        for (const RcpTokenCase& c : rcpTokenCases()) {
            if (c.separatorsOrdinary == separatorsOrdinary) {
                stream += c.line + "\r\n";
                expected << c.expected;
            }
        }
        quint16 port = 0;
        const int listener = LoopbackTcp::listenOn(QHostAddress::LocalHost, 0, &port);
        ASSERT_GE(listener, 0);
        OwnedProcess nc;
        // The word after the script fills $0, the escaped stream is $1 and the port $2. As
        // arguments, the bytes are not parsed by the shell. With -N, nc ends its sending once its
        // input is finished.
        nc.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("printf '%b' \"$1\" | nc -N 127.0.0.1 \"$2\""),
                                        QStringLiteral("sh"), QString::fromLatin1(printfEscaped(stream)),
                                        QString::number(port)});
        ASSERT_TRUE(nc.waitForStarted());
        pollfd p = {listener, POLLIN, 0};
        // Waits with a time limit, because accept() on its own would block for ever if nc did not
        // connect.
        ASSERT_EQ(::poll(&p, 1, 5000), 1);
        const int fd = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        ASSERT_GE(fd, 0);
        ZOL_LLSock::setNonBlocking(fd, true);

        RcpSocket socket(QString(), MaxToken, separatorsOrdinary);
        RcpProbe probe(&socket);
        // Closes this side as soon as the peer ends, so that nc sees the connection finish and can
        // exit. The probe was connected first and has counted the signal by then.
        probe.context.connect(&socket, &RcpSocket::disconnected, [&] { socket.close(); });
        socket.setSocketDescriptor(fd);
        EXPECT_TRUE(waitUntil([&] { return probe.disconnectedCount == 1; }));
        // It may have ended while the event loop ran, and waitForFinished is false then.
        EXPECT_TRUE(nc.state() == QProcess::NotRunning || nc.waitForFinished(5000));
        EXPECT_EQ(probe.commands, expected) << "separators ordinary " << separatorsOrdinary;
    }
}

// The peer process: connects to the port given, greets, answers "echo" lines with "reply" and
// the same arguments, and leaves on "quit". Exit code 0 only after "quit".
ZOL_TEST_CHILD_ENTRY(rcpEchoPeer)
{
    RcpSocket socket(QString(), MaxToken, false);
    // Stays 3 unless "quit" arrives. The other exit codes tell the causes apart: 4 for an argument
    // that cannot be quoted, 5 for a socket error, 6 for an end before "quit", 7 for the time
    // limit.
    int result = 3;
    QObject::connect(&socket, &RcpSocket::connected, [&] { socket.sendRcpCommand(QStringLiteral("hello child")); });
    QObject::connect(&socket, &RcpSocket::incomingRcpCommand,
                     [&](const QString& command, const std::vector<QString>& args) {
                         if (command == QLatin1String("echo")) {
                             QString line = QStringLiteral("reply");
                             for (const QString& arg : args) {
                                 QString quoted;
                                 // The arguments are quoted again for the way back, so one with
                                 // blanks or an empty one returns as a single argument.
                                 if (!RcpSocket::quoteArgument(arg, &quoted))
                                     QCoreApplication::exit(4);
                                 line += QLatin1Char(' ') + quoted;
                             }
                             socket.sendRcpCommand(line);
                         } else if (command == QLatin1String("quit")) {
                             result = 0;
                             // close() emits no disconnected(), so the handler that exits with 6
                             // does not run on this path.
                             socket.close();
                             QCoreApplication::exit(0);
                         }
                     });
    QObject::connect(&socket, &RcpSocket::error, [] { QCoreApplication::exit(5); });
    QObject::connect(&socket, &RcpSocket::disconnected, [] { QCoreApplication::exit(6); });
    // Ends the child by itself if the parent fails or goes away.
    QTimer::singleShot(10000, [] { QCoreApplication::exit(7); });
    socket.connectToHost(QHostAddress::LocalHost, quint16(arguments.value(0).toUInt()));
    const int loopResult = QCoreApplication::exec();
    // A non-zero code from one of the handlers wins; otherwise result tells whether "quit" was
    // seen.
    return loopResult != 0 ? loopResult : result;
}

TEST(RcpSocketPeers, TwoProcessesExchangeLines)
{
    quint16 port = 0;
    const int listener = LoopbackTcp::listenOn(QHostAddress::LocalHost, 0, &port);
    ASSERT_GE(listener, 0);
    OwnedProcess child;
    // Error output is merged in, so the message of the exit code check below shows whatever the
    // child printed.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(zolChildProgram(), zolChildArguments("rcpEchoPeer", {QString::number(port)}));
    ASSERT_TRUE(child.waitForStarted());
    pollfd p = {listener, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    const int fd = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    ASSERT_GE(fd, 0);
    ZOL_LLSock::setNonBlocking(fd, true);

    RcpSocket socket(QString(), MaxToken, false);
    RcpProbe probe(&socket);
    socket.setSocketDescriptor(fd);
    // The greeting shows that the child's connection works in its sending direction before
    // anything is asked of it.
    ASSERT_TRUE(waitUntil([&] { return probe.commands.size() == 1; }, 10000));
    // The unquoted comma separates, so the child gets four arguments: "a b", "c", "d" and an empty
    // one. They come back as four after "reply".
    ASSERT_TRUE(socket.sendRcpCommand(QStringLiteral("echo \"a b\" c,d \"\"")));
    ASSERT_TRUE(socket.sendRcpCommand(QString::fromUtf8("echo \"gr\xc3\xbc\xc3\x9f\"")));
    ASSERT_TRUE(waitUntil([&] { return probe.commands.size() == 3; }, 10000));
    ASSERT_TRUE(socket.sendRcpCommand(QStringLiteral("quit")));
    // The child closes its socket on "quit", which appears here as an orderly end.
    EXPECT_TRUE(waitUntil([&] { return probe.disconnectedCount == 1; }, 10000));
    // It may have ended while the event loop ran, and waitForFinished is false then.
    EXPECT_TRUE(child.state() == QProcess::NotRunning || child.waitForFinished(10000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
    const QList<QStringList> expected{{"hello", "child"},
                                      {"reply", "a b", "c", "d", ""},
                                      {"reply", QString::fromUtf8("gr\xc3\xbc\xc3\x9f")}};
    EXPECT_EQ(probe.commands, expected);
}

} // namespace
