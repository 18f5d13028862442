#pragma once

// The whole session manager in process, behind a real listening socket, with one remote-control
// client on loopback and the configuration simulator: the set-up of the shell suites that drive
// commands end to end. A suite fills `config` (and starts its peers) before startManager().
#include "shell/SessionManager.h"

#include "intercom/ServerSocket.h"
#include "widgets/workstationhelpers.h"
#include "widgets/workstationmixer.h"

#include "mixer/Mixer.h"

#include "ConfigClientEnvironment.h"
#include "ConfigServiceSimulator.h"
#include "Configuration.h"
#include "ControlClient.h"
#include "EventLoopHelpers.h"
#include "FileContents.h"
#include "PanelForms.h"
#include "UserContext.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>

#include <memory>

namespace workstation {

// The seam of these suites: the flag that a loaded user profile sets, and the parts behind it.
class SessionManagerTestAccess
{
public:
    static void setUserProfileSet(SessionManager* manager, bool set) { manager->m_profileContext.m_userProfileSet = set; }
    static StreamManager* streamManager(SessionManager* manager) { return &manager->m_streamManager; }
};

} // namespace workstation

class SessionManagerTest : public testing::Test
{
protected:
    // Before any installation of a test moves the installation directory.
    static void SetUpTestSuite() { PanelForms::stage(); }

    // Starts the configuration simulator with its contents, then builds the session manager with
    // its main window (staged forms, a mixer without sound card) in the user context "Default",
    // connects the client and sets the user-profile flag.
    void startManager()
    {
        ASSERT_TRUE(env.isValid());
        ASSERT_TRUE(config.start());
        env.useServers({ &config });
        PanelForms::copyForms();
        const QString installation = Configuration::getInstallationDirectory();
        QFile::link(PanelForms::stage() + "/lib", installation + "/lib");
        ASSERT_TRUE(writeFileContents(installation + "/etc/ZOL_Mixer.conf", "[Mixer]\noutput=null\ninput=null\n"));
        ASSERT_TRUE(env.startClient());
        *UserContext::getInstance() = "Default";
        // The intercom behind the main audio window: any free port, so suites can run side by side.
        getSettings()->setValue(QStringLiteral("Intercom/port"), 0);

        server = std::make_unique<ServerSocket>();
        ASSERT_TRUE(server->listen(QHostAddress(QHostAddress::LocalHost), 0));
        manager = new workstation::SessionManager;
        QObject::connect(
            server.get(), &ServerSocket::newConnection, manager, &workstation::SessionManager::onNewClientConnection);
        ASSERT_TRUE(client.connectAndGreet(server->serverPort(), "RCP_UBO/1.0"));
        setProfile(true);
    }

    void TearDown() override
    {
        delete manager;
        server.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        workstation::Mixer::getInstance()->shutdown();
        workstation::Mixer::destroy();
    }

    void setProfile(bool set) { workstation::SessionManagerTestAccess::setUserProfileSet(manager, set); }

    // The lines that answer the command: n of them, and none more for a short while.
    QList<QByteArray> ask(const QByteArray& command, int n, int quietMs = 50)
    {
        const int before = client.lines.size();
        client.send(command);
        client.waitForLines(before + n);
        waitUntil([] { return false; }, quietMs);
        return client.lines.mid(before);
    }

    ConfigClientEnvironment env;
    ConfigServiceSimulator config;
    std::unique_ptr<ServerSocket> server;
    workstation::SessionManager* manager = nullptr;
    ControlClient client;
};
