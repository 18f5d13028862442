#pragma once

#include "EventLoopHelpers.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QTcpSocket>

#include <memory>

// A client of the system's line protocols (export control, remote control) on Qt's own socket:
// collects every line the server sends (without its CR LF; a multi-line reply stays one line with
// its inner LFs) and the raw bytes. Runs in the test's thread; waits run its event loop.
class ControlClient
{
public:
    ControlClient()
        : m_socket(std::make_unique<QTcpSocket>())
    {
        QObject::connect(m_socket.get(), &QTcpSocket::readyRead, [this] {
            const QByteArray bytes = m_socket->readAll();
            raw += bytes;
            m_pending += bytes;
            int end;
            while ((end = m_pending.indexOf("\r\n")) >= 0) {
                lines.append(m_pending.left(end));
                m_pending.remove(0, end + 2);
            }
        });
        QObject::connect(m_socket.get(), &QTcpSocket::disconnected, [this] { closed = true; });
        // A connection closed at once may end in an error (reset) without ever being connected.
        QObject::connect(m_socket.get(), &QTcpSocket::errorOccurred, [this] { closed = true; });
    }

    // Connects from the source address to the server's; true once connected.
    bool connectTo(quint16 port, const QHostAddress& from = QHostAddress(QHostAddress::LocalHost),
        const QHostAddress& to = QHostAddress(QHostAddress::LocalHost))
    {
        if (!m_socket->bind(from, 0))
            return false;
        m_socket->connectToHost(to, port);
        return waitUntil([&] { return m_socket->state() == QAbstractSocket::ConnectedState || closed; }, 5000)
            && m_socket->state() == QAbstractSocket::ConnectedState;
    }
    bool connectAndGreet(quint16 port, const QByteArray& greeting = "RCP_VD/1.0")
    {
        return connectTo(port) && waitForLines(1) && lines.first() == greeting;
    }

    void send(const QByteArray& line)
    {
        sendRaw(line + "\r\n");
    }
    void sendRaw(const QByteArray& bytes)
    {
        m_socket->write(bytes);
        m_socket->flush();
    }
    // Sends and waits until n more lines arrived.
    QList<QByteArray> exchange(const QByteArray& line, int n = 1)
    {
        const int before = lines.size();
        send(line);
        waitForLines(before + n);
        return lines.mid(before);
    }
    bool waitForLines(int n, int timeoutMs = 10000)
    {
        return waitUntil([&] { return lines.size() >= n; }, timeoutMs);
    }
    // Until a line equal to the text arrived after index from; its index or -1.
    int waitForLine(const QByteArray& text, int from = 0, int timeoutMs = 30000)
    {
        int found = -1;
        waitUntil(
            [&] {
                found = lines.indexOf(text, from);
                return found >= 0;
            },
            timeoutMs);
        return found;
    }
    bool waitForClose(int timeoutMs = 5000)
    {
        return waitUntil([&] { return closed; }, timeoutMs);
    }
    void disconnect() { m_socket->disconnectFromHost(); }

    QList<QByteArray> lines;
    QByteArray raw;
    bool closed = false;

private:
    std::unique_ptr<QTcpSocket> m_socket;
    QByteArray m_pending;
};
