#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>

class QLocalServer;

// A small daemon kit. exec() reads the command line and either runs the service (no argument:
// in the background as a daemon with a pid file and a local control socket; "-e": in the
// foreground) or acts on a running or installed one. Running means: createApplication, start(),
// the event loop, stop(). SIGTERM and SIGINT end the event loop, so stop() runs.
//
// Files, all named after the service, in the installation's directories: "run/<name>.pid",
// "run/<name>.ctl" (the control socket, owner only) and the installation record
// "etc/<name>.service" (program path and account; there is no init system to register with).
//
// Lives in the main thread; one per process.
class ServiceBase
{
public:
    ServiceBase(int argc, char** argv, const QString& name);
    virtual ~ServiceBase();
    ServiceBase(const ServiceBase&) = delete;
    ServiceBase& operator=(const ServiceBase&) = delete;

    // The process exit code.
    int exec();

    QString serviceName() const { return m_name; }
    static ServiceBase* instance() { return s_instance; }

    QString pidFilePath() const;
    QString controlSocketPath() const;
    QString installRecordPath() const;

protected:
    virtual void createApplication(int& argc, char** argv) = 0;
    virtual int executeApplication() = 0;
    virtual void start() = 0;
    virtual void stop() {}
    virtual void pause() {}
    virtual void resume() {}
    virtual void processCommand(int code) { Q_UNUSED(code); }

private:
    int runDaemon();
    int runService(bool daemon);
    bool openControlSocket(QLocalServer* server);
    void onControlConnection(QLocalServer* server);
    int sendControl(const QByteArray& line, const char* done);
    int install();
    int uninstall();
    int printVersion();
    int printHelp(bool error);
    // The live pid behind the pid file, or 0.
    qint64 runningPid() const;

    int m_argc;
    char** m_argv;
    QString m_name;
    QStringList m_args; // without the program
    static ServiceBase* s_instance;
};

// The kit bound to an application class.
template <typename Application>
class Service : public ServiceBase
{
public:
    Service(int argc, char** argv, const QString& name)
        : ServiceBase(argc, argv, name)
    {
    }
    ~Service() override { delete m_app; }

protected:
    Application* application() const { return m_app; }
    void createApplication(int& argc, char** argv) override
    {
        m_app = new Application(argc, argv);
        QCoreApplication::setApplicationName(serviceName());
    }
    int executeApplication() override { return Application::exec(); }

private:
    Application* m_app = nullptr;
};
