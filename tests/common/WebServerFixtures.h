#pragma once

#include "OwnedProcess.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// Real web servers as reference peers of the HTTP tests: each runs in the foreground on a free
// loopback port (one the kernel chose where the server takes port 0), with its configuration, documents and logs in a temporary directory of its
// own, and is stopped when the object goes.
class WebServerProcess
{
public:
    WebServerProcess();
    virtual ~WebServerProcess();

    WebServerProcess(const WebServerProcess&) = delete;
    WebServerProcess& operator=(const WebServerProcess&) = delete;

    // Starts the server and waits until it listens; on failure problem says why.
    bool start(QString* problem);
    void stop();

    quint16 port() const { return m_port; }
    // The temporary directory (world-readable, for servers that drop their privileges).
    QString root() const { return m_dir.path(); }
    QString documentRoot() const { return m_dir.filePath(QStringLiteral("htdocs")); }
    // Writes a file below the document root (directories are made as needed).
    bool addDocument(const QString& relativePath, const QByteArray& content, bool executable = false);
    // What the server printed so far.
    QString output();

protected:
    // Writes what the server needs for this port and returns its program and arguments.
    virtual bool prepare(quint16 port, QString* program, QStringList* arguments, QString* problem) = 0;
    // Whether the server takes port 0 and listens on a port of the kernel's choosing (which
    // start() then reads from the server's own socket); the others are told a free port.
    virtual bool bindsPortZero() const { return false; }
    bool writeFile(const QString& path, const QByteArray& content, bool executable = false);
    // For a server that notices a termination request only on its next timer tick and has no
    // workers to take down: it is killed instead, which is just as good for a test.
    void setKilledToStop() { m_killToStop = true; }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<OwnedProcess> m_process;
    quint16 m_port = 0;
    QString m_output;
    bool m_killToStop = false;
};

// apache2 with mod_auth_digest: documents below /secure/ need Digest credentials of
// kUser/kPassword in realm kRealm (users made with htdigest); /cgi/ runs CGI scripts.
// The access log has one line per request: client "request line" status "Authorization".
class ApacheServer : public WebServerProcess
{
public:
    static const char kUser[];
    static const char kPassword[];
    static const char kRealm[];

    QStringList accessLog() const;

protected:
    bool prepare(quint16 port, QString* program, QStringList* arguments, QString* problem) override;
};

// lighttpd with mod_auth in Digest mode for /secure/, same users and access log form.
class LighttpdServer : public WebServerProcess
{
public:
    QStringList accessLog() const;

protected:
    bool prepare(quint16 port, QString* program, QStringList* arguments, QString* problem) override;
};

// python3 -m http.server: HTTP/1.0, closes the connection after every reply.
class PythonHttpServer : public WebServerProcess
{
protected:
    bool prepare(quint16 port, QString* program, QStringList* arguments, QString* problem) override;
    bool bindsPortZero() const override { return true; }
};

// ffmpeg serving a test picture as a multipart/x-mixed-replace JPEG stream ("/cam.mjpg",
// 320x240, 5 pictures a second) to one client, with the muxer's boundary "ffmpeg".
class MjpegStreamServer : public WebServerProcess
{
protected:
    bool prepare(quint16 port, QString* program, QStringList* arguments, QString* problem) override;
};

// Runs a command line tool to its end while the event loop goes on; returns its standard output
// (standard error in *errors when given). exitCode is -1 when it did not end within the time-out.
QByteArray runTool(const QString& program, const QStringList& arguments, int* exitCode,
    const QByteArray& input = QByteArray(), QString* errors = nullptr, int timeoutMs = 20000);
