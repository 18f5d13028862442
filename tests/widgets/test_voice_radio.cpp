// The voice-radio panel as the workstation's form loader builds it (QUiLoader through the staged
// plug-in, the panel's own form and rows from the installation): row ids, the order of its signals
// for clicks, exchanges and the profile, the pedal switch, the status line, and forms that are
// missing or incomplete. Tones go to the signal-tone hook (no Mixer here).
#include "widgets/colorbutton.h"
#include "widgets/radiochannel.h"
#include "widgets/signaltone_p.h"
#include "widgets/singlechannel.h"
#include "widgets/sumchannel.h"
#include "widgets/voiceradio.h"

#include "LogCapture.h"
#include "PanelForms.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QGroupBox>
#include <QLineEdit>
#include <QTimer>
#include <QUiLoader>

#include <memory>

namespace {

const QByteArray kMainForm = R"(<ui version="4.0"><widget class="QWidget" name="main">
<layout class="QVBoxLayout" name="mainLayout"><item><widget class="VoiceRadio" name="voiceradio"/></item></layout>
</widget></ui>)";

// The main window's form with the panel, loaded as the workstation loads it.
std::unique_ptr<QWidget> loadMainForm()
{
    QBuffer buffer;
    buffer.setData(kMainForm);
    buffer.open(QIODevice::ReadOnly);
    QUiLoader loader;
    return std::unique_ptr<QWidget>(loader.load(&buffer));
}

const ChannelNames kNames = { ChannelName(), { "ch1" }, { "ch2" }, { "ch3" }, { "ch4" } };

// Everything the panel and the usage objects report, in order.
struct Reports
{
    explicit Reports(VoiceRadio* panel)
    {
        QObject::connect(panel, &VoiceRadio::channelStateChanged, [this](rcid_t id, const QString& name, int state) {
            events << QStringLiteral("state %1 %2 %3").arg(id).arg(name).arg(state);
        });
        QObject::connect(panel, &VoiceRadio::voiceChannelToggled,
            [this](bool on) { events << QStringLiteral("toggled %1").arg(on ? "true" : "false"); });
        QObject::connect(panel, &VoiceRadio::sumChannelActivated, [this] { events << QStringLiteral("sumActivated"); });
        singleConnection = QObject::connect(SingleChannel::getInstance(), &SingleChannel::usageChanged,
            [this](bool used) { events << QStringLiteral("single %1").arg(used ? "true" : "false"); });
        sumConnection = QObject::connect(SumChannel::getInstance(), &SumChannel::usageChanged,
            [this](bool used) { events << QStringLiteral("sum %1").arg(used ? "true" : "false"); });
    }
    ~Reports()
    {
        QObject::disconnect(singleConnection);
        QObject::disconnect(sumConnection);
    }
    QStringList take()
    {
        const QStringList taken = events;
        events.clear();
        return taken;
    }

    QStringList events;
    QMetaObject::Connection singleConnection;
    QMetaObject::Connection sumConnection;
};

class VoiceRadioPanel : public testing::Test
{
protected:
    void SetUp() override
    {
        PanelForms::stage();
        m_installation = PanelForms::installation(m_leaveOut);
        SumChannel::getInstance()->side = 2;
        setSignalToneHook([this](const QString& name, double) { tones << name; });
    }
    void TearDown() override
    {
        m_main.reset();
        setSignalToneHook({});
    }

    // The panel of a freshly loaded main form, enabled as the workstation does on a profile.
    VoiceRadio* build()
    {
        m_main = loadMainForm();
        if (!m_main)
            return nullptr;
        auto* panel = m_main->findChild<VoiceRadio*>(QStringLiteral("voiceradio"));
        if (panel) {
            panel->setEnabled(false);
            panel->setEnabled(true);
        }
        return panel;
    }
    RadioChannel* row(VoiceRadio* panel, int id) const
    {
        return panel->findChild<RadioChannel*>(QStringLiteral("radioChannel%1").arg(id));
    }
    // Rows 1..4 on channels 1..4 with no ear button on.
    static ChannelStates plainStates()
    {
        ChannelStates states(4);
        for (int i = 0; i < 4; ++i)
            states[size_t(i)].selectedIndex = i + 1;
        return states;
    }

    QString m_leaveOut;
    std::unique_ptr<TestInstallation> m_installation;
    std::unique_ptr<QWidget> m_main;
    QStringList tones;
};

// Ids in form order; voice and sum clicks, the exchange of two rows (plain and during an
// override), "no channel", sendButtonState, the pedal switch and the status line after a
// language change, each with the exact order of the panel's signals.
TEST_F(VoiceRadioPanel, SignalOrders)
{
    VoiceRadio* panel = build();
    ASSERT_NE(panel, nullptr);
    for (int id = 1; id <= 4; ++id) {
        ASSERT_NE(row(panel, id), nullptr);
        EXPECT_EQ(row(panel, id)->getId(), rcid_t(id)) << "ids in form order";
    }
    EXPECT_EQ(panel->voiceStateName(), QStringLiteral("Idle"));
    EXPECT_EQ(panel->sumStateName(), QStringLiteral("Idle"));
    panel->setProfile(kNames, plainStates());
    Reports reports(panel);
    auto voice = [&](int id) { row(panel, id)->getVoiceChannelButton()->click(); };
    auto sum = [&](int id) { row(panel, id)->getSumChannelButton()->click(); };

    voice(1);
    EXPECT_EQ(reports.take(), QStringList({ "single true", "toggled true", "state 1 ch1 2" }));
    voice(2);
    EXPECT_EQ(reports.take(), QStringList({ "single true", "toggled true", "state 1 ch1 1", "state 2 ch2 2" }));
    EXPECT_EQ(panel->currentVoiceChannel(), 2u);
    voice(2);
    EXPECT_EQ(reports.take(), QStringList({ "single false", "toggled false", "state 2 ch2 1" }));
    EXPECT_EQ(panel->currentVoiceChannel(), 0u);
    EXPECT_FALSE(SingleChannel::getInstance()->radioSingleUsed);

    sum(1);
    sum(2);
    EXPECT_EQ(reports.take(), QStringList({ "sum true", "sumActivated", "state 1 ch1 3", "sum true", "sumActivated", "state 2 ch2 3" }));
    sum(2);
    EXPECT_EQ(reports.take(), QStringList({ "sum true", "state 2 ch2 1" }));
    EXPECT_TRUE(SumChannel::getInstance()->radioSumUsed);
    sum(1);
    EXPECT_EQ(reports.take(), QStringList({ "sum false", "state 1 ch1 1" }));
    EXPECT_FALSE(SumChannel::getInstance()->radioSumUsed);
    EXPECT_EQ(panel->sumStateName(), QStringLiteral("Idle"));

    // Row 3 is the voice channel; row 1 selects row 3's channel: row 3 reports its new selection,
    // then row 1, then row 3 again, and the voice channel follows its button to row 1.
    voice(3);
    reports.take();
    row(panel, 1)->setCurrentIndex(3);
    EXPECT_EQ(reports.take(), QStringList({ "state 3 ch1 1", "state 1 ch3 2", "state 3 ch1 1" }));
    EXPECT_EQ(panel->currentVoiceChannel(), 1u);
    EXPECT_EQ(row(panel, 1)->selectedChannelIndex(), 3);
    EXPECT_EQ(row(panel, 3)->selectedChannelIndex(), 1);
    EXPECT_TRUE(row(panel, 1)->getVoiceChannelButton()->isChecked());

    // The same during an announcement override: the current row's voice button is painted in the
    // override colour again; the override's end switches that row on.
    panel->onOverrideVoiceA(true);
    EXPECT_EQ(panel->voiceStateName(), QStringLiteral("OverrideA"));
    reports.take();
    row(panel, 2)->setCurrentIndex(3);
    EXPECT_EQ(reports.take(), QStringList({ "state 1 ch2 1", "state 2 ch3 1", "state 1 ch2 1" }));
    EXPECT_EQ(panel->currentVoiceChannel(), 2u);
    EXPECT_EQ(row(panel, 2)->getVoiceChannelButton()->styleSheet(), QStringLiteral("background-color: #0000ff;"));
    EXPECT_TRUE(row(panel, 1)->getVoiceChannelButton()->styleSheet().isEmpty());
    panel->onOverrideVoiceA(false);
    EXPECT_EQ(panel->voiceStateName(), QStringLiteral("Active"));
    EXPECT_TRUE(row(panel, 2)->getVoiceChannelButton()->isChecked());
    EXPECT_TRUE(row(panel, 2)->getVoiceChannelButton()->styleSheet().isEmpty());
    reports.take();

    // "No channel" never exchanges: one report.
    row(panel, 4)->setCurrentIndex(0);
    EXPECT_EQ(reports.take(), QStringList({ "state 4  1" }));
    EXPECT_FALSE(row(panel, 4)->getVoiceChannelButton()->isEnabled());

    // The pedal: a release for another row does nothing and writes nothing.
    {
        LogCapture log;
        panel->onPedalSwitchPressed();
        EXPECT_EQ(panel->voiceStateName(), QStringLiteral("PermissionQuery"));
        EXPECT_EQ(tones.last(), QStringLiteral("RTOutgoing"));
        ASSERT_FALSE(log.messages(QtDebugMsg).isEmpty());
        EXPECT_TRUE(log.messages(QtDebugMsg).first().startsWith(QStringLiteral("\033[1;32m ZOL_Workstation voiceradio.cpp:")))
            << qPrintable(log.messages(QtDebugMsg).first());
        EXPECT_TRUE(log.messages(QtDebugMsg).first().endsWith(QStringLiteral(" onPedalSwitchPressed 2")));
        log.clear();
        panel->onPedalSwitchReleased(1);
        EXPECT_EQ(panel->voiceStateName(), QStringLiteral("PermissionQuery"));
        EXPECT_TRUE(log.messages(QtDebugMsg).isEmpty()) << qPrintable(log.messages(QtDebugMsg).join('\n'));
        emit row(panel, 2)->sendingDenied(2); // the row reports a denial from its servers
        EXPECT_EQ(panel->voiceStateName(), QStringLiteral("PermissionDenied"));
        EXPECT_EQ(tones.last(), QStringLiteral("Busy"));
        panel->onPedalSwitchReleased();
        EXPECT_EQ(panel->voiceStateName(), QStringLiteral("Active"));
        EXPECT_EQ(tones.last(), QStringLiteral("None"));
    }
    reports.take();

    // sendButtonState: the rows as they are, and while disabled empty names and ear state 1.
    panel->sendButtonState();
    EXPECT_EQ(reports.take(), QStringList({ "state 1 ch2 1", "state 2 ch3 2", "state 3 ch1 1", "state 4  1" }));
    panel->setEnabled(false);
    EXPECT_EQ(panel->voiceStateName(), QStringLiteral("Disabled"));
    reports.take();
    panel->sendButtonState();
    EXPECT_EQ(reports.take(), QStringList({ "state 1  1", "state 2  1", "state 3  1", "state 4  1" }));
    panel->setEnabled(true);

    // The status text comes back after a language change, also after deleteProfile emptied it.
    auto* status = panel->findChild<QLineEdit*>(QStringLiteral("status"));
    ASSERT_NE(status, nullptr);
    panel->setStatusLine(QStringLiteral("Profil Nord"));
    EXPECT_EQ(status->text(), QStringLiteral("Profil Nord"));
    panel->deleteProfile();
    EXPECT_TRUE(status->text().isEmpty());
    EXPECT_EQ(row(panel, 2)->selectedChannelIndex(), 0);
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(panel, &change);
    EXPECT_EQ(status->text(), QStringLiteral("Profil Nord"));
    EXPECT_EQ(panel->findChild<QGroupBox*>(QStringLiteral("groupBox"))->title(), QStringLiteral("Sprechfunk"));
}

struct ProfileCase
{
    int side;
    int earState;
    QStringList events; // what row 1's clicks report
};

const ProfileCase kProfileCases[] = {
    { 2, 4, { "single true", "toggled true", "state 1 ch1 4", "sum true", "sumActivated", "state 1 ch1 4" } },
    { 1, 4, { "single true", "toggled true", "state 1 ch1 4", "sum true", "sumActivated", "state 1 ch1 4" } },
    { 2, 2, { "single true", "toggled true", "state 1 ch1 2" } },
    { 2, 3, { "sum true", "sumActivated", "state 1 ch1 3" } },
    { 1, 3, { "single true", "toggled true", "state 1 ch1 3" } },
    { 1, 2, { "sum true", "sumActivated", "state 1 ch1 2" } },
    { 2, 1, {} },
};

// The profile runs the panel's own click handlers for the buttons it switches on, per ear state
// and sum side. A profile with one state for four rows: the others show no channel, with a
// warning each.
// The status line is shown unless "AudioWindow/statusLine" says false.
TEST_F(VoiceRadioPanel, TheStatusLineIsShownUnlessTheSettingsSayNo)
{
    const struct
    {
        const char* settings;
        bool shown;
    } rows[] = {
        { "", true },
        { "[AudioWindow]\nstatusLine=false\n", false },
        { "[AudioWindow]\nstatusLine=true\n", true },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.settings);
        ASSERT_TRUE(m_installation->writeConfigurationFile(
            QCoreApplication::applicationName() + QStringLiteral(".conf"), QByteArray(row.settings)));
        VoiceRadio* panel = build();
        ASSERT_NE(panel, nullptr);
        auto* status = panel->findChild<QLineEdit*>(QStringLiteral("status"));
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(!status->isHidden(), row.shown);
        panel->restoreDefaultState();
        EXPECT_EQ(!status->isHidden(), row.shown);
    }
}

TEST_F(VoiceRadioPanel, ProfileClicksPerEarStateAndSide)
{
    for (const ProfileCase& c : kProfileCases) {
        SCOPED_TRACE(QStringLiteral("side %1, ear state %2").arg(c.side).arg(c.earState).toStdString());
        SumChannel::getInstance()->side = c.side;
        VoiceRadio* panel = build();
        ASSERT_NE(panel, nullptr);
        Reports reports(panel);
        ChannelState first;
        first.selectedIndex = 1;
        first.earState = c.earState;
        LogCapture log;
        panel->setProfile(kNames, { first });
        // Each row reports its selection first (emptied, then the profile's entry), row 1 then
        // its clicks.
        QStringList expected = { "state 1  1", "state 1 ch1 1" };
        expected << c.events << "state 2  1" << "state 3  1" << "state 4  1";
        EXPECT_EQ(reports.take(), expected);
        EXPECT_EQ(log.messages(QtWarningMsg).filter(QStringLiteral("no channel state for row")).size(), 3);
        EXPECT_EQ(row(panel, 1)->getState(), c.earState);
        for (int id = 2; id <= 4; ++id) {
            EXPECT_EQ(row(panel, id)->selectedChannelIndex(), 0);
            EXPECT_EQ(row(panel, id)->getState(), 1);
        }
        EXPECT_EQ(panel->currentVoiceChannel(), c.events.contains(QStringLiteral("toggled true")) ? 1u : 0u);
    }
    SumChannel::getInstance()->side = 2;
}

class VoiceRadioWithoutForm : public VoiceRadioPanel
{
protected:
    VoiceRadioWithoutForm() { m_leaveOut = QStringLiteral("voiceradio.ui"); }
};

// The form cannot be opened: its path and error in one line, the application asked to quit, and
// an empty panel whose every operation does nothing.
TEST_F(VoiceRadioWithoutForm, QuitIsRequestedAndThePanelStaysEmpty)
{
    LogCapture log;
    QEventLoop loop;
    std::unique_ptr<VoiceRadio> panel;
    QTimer::singleShot(0, [&] { panel = std::make_unique<VoiceRadio>(); });
    QTimer::singleShot(5000, [&] { loop.exit(7); });
    EXPECT_EQ(loop.exec(), 0) << "quit() ends the running loop with 0";
    ASSERT_NE(panel, nullptr);
    const QString path = m_installation->path() + QStringLiteral("/data/ui/voiceradio.ui");
    EXPECT_EQ(log.messages(QtDebugMsg).filter(path).size(), 1) << qPrintable(log.messages(QtDebugMsg).join('\n'));
    EXPECT_TRUE(panel->findChildren<RadioChannel*>().isEmpty());
    Reports reports(panel.get());
    panel->setEnabled(false);
    panel->setEnabled(true);
    panel->setProfile(kNames, plainStates());
    panel->onPedalSwitchPressed();
    panel->onPedalSwitchReleased();
    panel->onPedalSwitchReleased(1);
    panel->onPermission(1, true);
    panel->onOverrideVoiceA(true);
    panel->onOverrideVoiceI(true);
    panel->onOverrideSumA(true);
    panel->onOverrideSumV(true);
    panel->setStatusLine(QStringLiteral("x"));
    panel->sendButtonState();
    panel->swapSumChannel();
    panel->deleteProfile();
    panel->restoreDefaultState();
    panel->setAirtimeColor(Qt::green);
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(panel.get(), &change);
    EXPECT_EQ(panel->findChannel(QStringLiteral("ch1")), nullptr);
    EXPECT_TRUE(reports.events.isEmpty());
    EXPECT_TRUE(panel->voiceStateName().isEmpty());
}

// A form without "status" or "groupBox": a critical line for each, and the status line and title
// steps are skipped.
TEST_F(VoiceRadioPanel, AFormWithoutStatusAndGroupBox)
{
    ASSERT_TRUE(PanelForms::editForm(*m_installation, QStringLiteral("voiceradio.ui"), "name=\"status\"", "name=\"statusText\""));
    ASSERT_TRUE(PanelForms::editForm(*m_installation, QStringLiteral("voiceradio.ui"), "name=\"groupBox\"", "name=\"frame\""));
    LogCapture log;
    VoiceRadio* panel = build();
    ASSERT_NE(panel, nullptr);
    const QStringList critical = log.messages(QtCriticalMsg);
    EXPECT_EQ(critical.filter(QStringLiteral("QLineEdit named \"status\"")).size(), 1) << qPrintable(critical.join('\n'));
    EXPECT_GE(critical.filter(QStringLiteral("QGroupBox named \"groupBox\"")).size(), 1) << qPrintable(critical.join('\n'));
    panel->setStatusLine(QStringLiteral("x"));
    panel->showStatusLine(false);
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(panel, &change);
    panel->setProfile(kNames, plainStates());
    row(panel, 1)->getVoiceChannelButton()->click();
    EXPECT_EQ(panel->currentVoiceChannel(), 1u) << "the rows work without the two children";
}

} // namespace
