// Callers from another host that never send a valid invitation, against the main audio window in
// process: a bare connection from a peer namespace over a veth pair, held silent, and a loop of
// connections opened and closed at once. Neither publishes anything, overrides the radio voice
// channel the operator keyed or changes the intercom panels; the silent one gets "close" once the
// deadline has passed. A caller from the same host that invites as a workstation does rings, so the
// observations would see a call.
#include "IntercomRig.h"

#include "shell/ZolWorkstation.h"

#include "mixer/Mixer.h"
#include "widgets/colorbutton.h"
#include "widgets/radiochannel.h"
#include "widgets/streammapping.h"
#include "widgets/voiceradio.h"
#include "widgets/workstationmixer.h"

#include "NetworkNamespace.h"
#include "OwnedProcess.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>

using namespace intercomtest;

namespace {

// Carries the peer namespace's name from the outer pass of the test, which sets it, to the pass
// inside the own namespace, where RemoteCaller reads it.
const char kPeerNamespaceVariable[] = "ZOL_TEST_INTERCOM_CALLER_NETNS";
const QString kOwnAddress = QStringLiteral("198.18.0.1");
// The hosts entry written during set-up repeats this address as a literal, so the two must change
// together.
const QString kCallerAddress = QStringLiteral("198.18.0.2");
const QString kOperatorB = QStringLiteral("Op B [wsb]");

// A bash in the caller's namespace running the script; its standard output is what the
// workstation sent.
class RemoteCaller
{
public:
    // The script goes to bash -c as a single argument, so its quotes and redirections are read
    // only by the bash in the peer namespace. It has to be bash, because the scripts connect
    // through /dev/tcp.
    void start(const QString& script)
    {
        m_process.start(QStringLiteral("ip"),
            { QStringLiteral("netns"), QStringLiteral("exec"), qEnvironmentVariable(kPeerNamespaceVariable),
                QStringLiteral("bash"), QStringLiteral("-c"), script });
    }
    bool waitForEnd(int timeoutMs)
    {
        // The workstation that must answer the caller lives in this same process, so the wait has
        // to keep its events running; a blocking wait on the process would hold up the very reply
        // it waits for.
        return waitUntil([&] { return m_process.state() == QProcess::NotRunning; }, timeoutMs);
    }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    int exitCode() const { return m_process.exitCode(); }
    // Reading drains the process buffer, so the text is gathered in m_output and each call returns
    // all output so far. errors() gathers nothing: a second call gives only what came since the
    // first.
    QByteArray output() { return m_output += m_process.readAllStandardOutput(); }
    QByteArray errors() { return m_process.readAllStandardError(); }

private:
    OwnedProcess m_process;
    QByteArray m_output;
};

// What the operator sees and hears of the intercom, and what the configuration service holds of
// its presence.
struct Observation
{
    QString panels;
    QString voiceState;
    bool voiceKeyed = false;
    // The whole history since the simulator started, not just the current value. A short ring
    // would leave "idle, busy, idle" here and so differ from "idle", even though the entry ends as
    // it began.
    QStringList presenceMessages;

    bool operator==(const Observation& other) const
    {
        return panels == other.panels && voiceState == other.voiceState && voiceKeyed == other.voiceKeyed
            && presenceMessages == other.presenceMessages;
    }
};

std::ostream& operator<<(std::ostream& out, const Observation& o)
{
    return out << qPrintable(o.panels) << " | voice " << qPrintable(o.voiceState)
               << (o.voiceKeyed ? " keyed" : " off") << " | "
               << qPrintable(o.presenceMessages.join(QLatin1Char(',')));
}

} // namespace

TEST(IntercomAdmission, CallersFromAnotherHostWithoutInvitation)
{
    // The outer pass only builds the two namespaces and runs this same test again inside its own
    // one, then returns. Everything below this block runs in the inner pass alone.
    if (!NetworkNamespace::runningInside()) {
        NetworkNamespace peer;
        if (!peer.isValid())
            GTEST_SKIP() << "no network namespaces here: " << qPrintable(peer.errorString());
        qputenv(kPeerNamespaceVariable, peer.name().toUtf8());
        // The hosts entry lets "wsb", the host in operator B's presence, resolve to the caller's
        // address. Both ends of the veth pair share one /24, so they reach each other without a
        // route being added. The chain stops at the first step that fails.
        const auto setup = [&](NetworkNamespace& own) {
            return own.writeEtcFile(QStringLiteral("hosts"), "127.0.0.1 localhost\n198.18.0.2 wsb\n")
                && peer.ip({ QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
                    QStringLiteral("up") })
                && own.addVethPair(peer, QStringLiteral("vetha"), kOwnAddress + QStringLiteral("/24"),
                    QStringLiteral("vethb"), kCallerAddress + QStringLiteral("/24"));
        };
        runCurrentTestInNamespace(setup, nullptr, 180000);
        qunsetenv(kPeerNamespaceVariable);
        return;
    }

    PanelForms::stage();
    ConfigClientEnvironment env;
    ASSERT_TRUE(env.isValid());
    PanelForms::copyForms();
    {
        // The inner scope closes the file, and so writes it out, before the window is built.
        QFile mixer(QFileInfo(env.settingsFileName()).path() + QStringLiteral("/ZOL_Mixer.conf"));
        ASSERT_TRUE(mixer.open(QIODevice::WriteOnly));
        mixer.write("[Mixer]\noutput=null\ninput=null\n");
    }
    ConfigServiceSimulator sim;
    // Operator B on the caller's host, so that its invitation can pass.
    sim.setContents({ presenceValue(kOperatorB, QStringLiteral("wsb"), 8002, "idle") });
    ASSERT_TRUE(sim.start());
    env.useServers({ &sim });
    getSettings()->clear();
    // The context takes its listening port from the settings when it is constructed, so this must
    // come before the window.
    getSettings()->setValue(QStringLiteral("Intercom/port"), FreePort::tcp());
    getSettings()->sync();

    StreamMapping mapping;
    auto window = std::make_unique<workstation::ZolWorkstation>(&mapping);
    auto* intercom = window->findChild<intercom::Context*>();
    auto* control = window->findChild<IntercomControl*>();
    auto* directory = window->findChild<IntercomDirectory*>();
    auto* radio = window->findChild<VoiceRadio*>(QStringLiteral("voiceradio"));
    ASSERT_TRUE(intercom && control && directory && radio);
    QSignalSpy overrides(intercom, &intercom::Context::conferenceStateChanged);
    ASSERT_TRUE(env.startClient());
    window->setUserProfile(QStringLiteral("Op A"), 0, 0);
    ChannelName channel;
    channel.name = QStringLiteral("ch1");
    std::vector<ChannelState> states(4);
    // Index 1 picks "ch1" from the two names handed over below; index 0 is the empty name.
    states[0].selectedIndex = 1;
    window->setRtProfile({ ChannelName(), channel }, states, QStringLiteral("status"));
    window->applyRtProfile();
    auto* row = radio->findChild<RadioChannel*>(QStringLiteral("radioChannel1"));
    ASSERT_NE(row, nullptr);
    row->getVoiceChannelButton()->click();

    const QStringList ownPresence
        = { QStringLiteral("LoggedInUser"), QStringLiteral("Op A [%1]").arg(QHostInfo::localHostName()),
              QHostInfo::localHostName(), QString::number(intercom->listeningPort()) };
    auto observe = [&] {
        Observation o;
        o.panels = panelsText(control, directory);
        o.voiceState = radio->voiceStateName();
        o.voiceKeyed = row->getVoiceChannelButton()->isChecked();
        for (const auto& message : sim.receivedMessages()) {
            // Only the own entry counts, matched by its full path of four parts, so operator B's
            // presence stays out. A deletion counts for any logged-in user.
            if (message.name == QLatin1String("newValue") && message.value.name() == ownPresence)
                o.presenceMessages << message.value.value();
            else if (message.name == QLatin1String("deleteValue")
                && message.path.value(0) == QLatin1String("LoggedInUser"))
                o.presenceMessages << QStringLiteral("delete");
        }
        return o;
    };
    // The baseline is taken only once the own "idle" and operator B have arrived. Either one
    // coming later would look like something the caller had caused.
    ASSERT_TRUE(waitUntil([&] { return sim.value(ownPresence) == QLatin1String("idle"); })) << observe();
    ASSERT_TRUE(waitUntil([&] { return panelsText(control, directory).contains(kOperatorB); }));
    const Observation before = observe();
    ASSERT_EQ(before.voiceState, QStringLiteral("Active"));
    ASSERT_TRUE(before.voiceKeyed);
    ASSERT_EQ(before.presenceMessages, QStringList({ "idle" }));
    const QString target = QStringLiteral("/dev/tcp/%1/%2").arg(kOwnAddress).arg(intercom->listeningPort());

    {
        SCOPED_TRACE("a silent connection");
        LogCapture log;
        RemoteCaller silent;
        QElapsedTimer sinceStart;
        sinceStart.start();
        // Descriptor 3 holds the connection and cat copies what arrives until the other side
        // closes. The script's end therefore means that the workstation ended the connection.
        silent.start(QStringLiteral("exec 3<>%1 && cat <&3").arg(target));
        ASSERT_TRUE(waitUntil([&] { return intercom->awaitingInvitation(); })) << silent.errors().constData();
        EXPECT_EQ(observe(), before);
        ASSERT_TRUE(silent.waitForEnd(30000));
        // The timer starts before the process does, so the 5000 ms deadline lies fully within the
        // measured time; the 30000 ms above is only the upper limit of the wait.
        EXPECT_GE(sinceStart.elapsed(), 5000);
        EXPECT_EQ(silent.output(), QByteArray("close\r\n"));
        EXPECT_EQ(log.messages(QtWarningMsg)
                      .filter(QStringLiteral("no invitation from %1 within 5000 ms, connection closed")
                                  .arg(kCallerAddress))
                      .size(),
            1);
        EXPECT_EQ(observe(), before);
        EXPECT_EQ(overrides.count(), 0);
    }

    {
        SCOPED_TRACE("100 connections opened and closed at once");
        RemoteCaller loop;
        // A connection that fails ends the loop with exit code 1, so code 0 below proves that all
        // 100 were opened.
        loop.start(
            QStringLiteral("for i in $(seq 100); do exec 3<>%1 || exit 1; exec 3<&-; done").arg(target));
        ASSERT_TRUE(loop.waitForEnd(60000));
        EXPECT_EQ(loop.exitCode(), 0) << loop.errors().constData();
        // The script can end before the workstation has handled the last close, so the comparison
        // waits until no caller is pending and then a little longer for late effects.
        ASSERT_TRUE(waitUntil([&] { return !intercom->awaitingInvitation(); }));
        IntercomRig::settle(300);
        EXPECT_EQ(observe(), before);
        EXPECT_EQ(overrides.count(), 0);
        EXPECT_EQ(sim.value(ownPresence), QStringLiteral("idle"));
    }

    {
        SCOPED_TRACE("an invitation from operator B's host rings");
        RemoteCaller caller;
        caller.start(
            QStringLiteral("exec 3<>%1 && printf 'invite \"%2\" 239.1.2.3 5000\\r\\n' >&3 && cat <&3")
                .arg(target, kOperatorB));
        ASSERT_TRUE(waitUntil([&] { return intercom->state() == intercom::Decision::instance(); }))
            << caller.errors().constData();
        // "busy" travels to the simulator over a connection of its own and can arrive after the
        // state has changed.
        ASSERT_TRUE(waitUntil([&] { return observe().presenceMessages.size() == 2; }));
        const Observation ringing = observe();
        EXPECT_EQ(ringing.presenceMessages, QStringList({ "idle", "busy" }));
        EXPECT_FALSE(ringing.voiceKeyed);
        EXPECT_TRUE(ringing.panels.contains(QStringLiteral("leader:") + kOperatorB))
            << qPrintable(ringing.panels);
        EXPECT_EQ(overrides.count(), 1);
        // Hanging up while it rings turns the call down: the caller gets "close", its cat ends,
        // and the voice channel the call had released is keyed again.
        emit control->hangupClicked();
        ASSERT_TRUE(caller.waitForEnd(10000));
        EXPECT_EQ(caller.output(), QByteArray("close\r\n"));
        ASSERT_TRUE(waitUntil([&] { return observe().voiceKeyed; }));
    }

    // Left to the end of the scope, the window would outlive the mixer destroyed below.
    window.reset();
    workstation::Mixer::getInstance()->shutdown();
    workstation::Mixer::destroy();
}
