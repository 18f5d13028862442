// The workstation program: prepares the process, opens the remote-control port, builds the
// workstation (SessionManager) and runs the event loop; afterwards it takes everything down in
// a fixed order. Command line: an optional instance suffix for the log and settings names.
#include "intercom/ServerSocket.h"
#include "shell/ApplicationStyle.h"
#include "shell/SessionManager.h"
#include "shell/Translators.h"

#include "mixer/Mixer.h"
#include "widgets/blinktimer.h"
#include "widgets/workstationhelpers.h"
#include "widgets/workstationmixer.h"

#include "ConfigKey.h"
#include "Configuration.h"
#include "LogMessageHandler.h"
#include "UserContext.h"
#include "ZOL_UtilInit.h"

#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QSurfaceFormat>
#include <QTimer>

namespace {

// The bold blue of the shared log colours.
const char kBoldBlue[] = "\x1b[1;34m";

// The style sheet file named by "General/styleSheet", read up to a first NUL; nothing when the
// setting is empty or the file does not open.
void applyStyleSheetFile()
{
    const QString path = getSettings()->value(QStringLiteral("General/styleSheet")).toString();
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QByteArray text = file.readAll();
    const int nul = text.indexOf('\0');
    if (nul >= 0)
        text.truncate(nul);
    qApp->setStyleSheet(QString::fromUtf8(text));
}

quint16 configuredPort()
{
    bool ok = false;
    const quint16 port = getSettings()->value(QStringLiteral("RCP_ZOL/port"), 6370).toString().toUShort(&ok);
    return ok ? port : 0;
}

// Everything built before the event loop, in reverse.
int shutDown(workstation::SessionManager* sessionManager, ServerSocket* server, int result)
{
    delete sessionManager;
    // What the loop released last (client sockets, time-line sessions) goes before the libraries stop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete server;
    workstation::Mixer::destroy();
    ConfigKey::shutdown();
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("vblank_mode", "0");
    qputenv("__GL_SYNC_TO_VBLANK", "0");
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setSwapInterval(0);
    QSurfaceFormat::setDefaultFormat(format);
    QCoreApplication::addLibraryPath(Configuration::getLibraryDirectory());

    QApplication app(argc, argv);
    const QString suffix = argc > 1 ? QString::fromLatin1(argv[1]) : QString();
    const QString instanceName = QCoreApplication::applicationName() + suffix;
    LogMessageHandler::install(instanceName, nullptr, 60, true);
    if (QCoreApplication::arguments().size() > 1 && !QCoreApplication::arguments().at(1).isEmpty())
        QCoreApplication::setApplicationName(instanceName);
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
    ZOL_UtilScopedInit util;
    QApplication::setQuitOnLastWindowClosed(false);
    workstation::setApplicationStyle();
    workstation::setTheme(0);
    applyStyleSheetFile();
    workstation::installTranslators();

    auto* server = new ServerSocket;
    if (!server->listen(QHostAddress::AnyIPv4, configuredPort())) {
        qCritical("%s Could not create the listening socket", ZOL_CODE_POSITION);
        delete server;
        return 1;
    }
    qDebug("%s%s Server listening on %s:%u", kBoldBlue, ZOL_CODE_POSITION,
        qUtf8Printable(server->serverAddress().toString()), unsigned(server->serverPort()));

    BlinkTimer::getInstance()->start(500);
    *UserContext::getInstance() = QStringLiteral("Default");

    auto* sessionManager = new workstation::SessionManager;
    QObject::connect(server, &ServerSocket::newConnection, sessionManager,
        &workstation::SessionManager::onNewClientConnection);

    if (!ConfigKey::init()) {
        qCritical("%s init of config failed", ZOL_CODE_POSITION);
        // The mixing and accept threads run already: stop them before the process ends.
        sessionManager->aboutToQuit();
        return shutDown(sessionManager, server, 1);
    }
    const int result = QApplication::exec();
    return shutDown(sessionManager, server, result);
}
