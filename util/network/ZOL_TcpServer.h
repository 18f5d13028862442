#pragma once

#include <QEvent>
#include <QHostAddress>
#include <QObject>

class ZOL_TcpServerThread;

// Posted by the accept thread when its pending list goes from empty to one descriptor;
// carries nothing, the server takes the whole list.
class ZOL_TcpServerNotifyEvent : public QEvent
{
public:
    enum { Type = 1001 };
    ZOL_TcpServerNotifyEvent() : QEvent(QEvent::Type(Type)) {}
};

// Listening TCP socket whose accepting runs in a thread of its own. Accepted descriptors are
// handed over in the server's thread to incomingConnection, in the order they were accepted.
class ZOL_TcpServer : public QObject
{
    Q_OBJECT

public:
    explicit ZOL_TcpServer(QObject* parent = nullptr);
    ~ZOL_TcpServer() override;

    // Replaces any previous accept thread; returns once the socket listens or has failed.
    bool listen(const QHostAddress& address, quint16 port);
    // False after close, after a failed listen, and once the accept thread has ended by itself.
    bool isListening() const;
    // Stops accepting; descriptors not yet handed over are closed.
    void close();

    quint16 serverPort() const;
    QHostAddress serverAddress() const;

    // The descriptor is connected, non-blocking and close-on-exec; the handler owns it.
    virtual void incomingConnection(int socketDescriptor);

signals:
    void newConnectionDesc(int socketDescriptor);

protected:
    void customEvent(QEvent* event) override;

private:
    ZOL_TcpServerThread* m_acceptThread = nullptr;
    bool m_listening = false;
};
