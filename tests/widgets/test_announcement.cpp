// The announcement panel, built by a form loader through the staged plug-in as the main window
// builds it: profiles (twice, the same object again, fewer states than rows), clicks on voice and
// sum buttons with their reports, the exchange of selections (also during an override), clearing
// a selection, the disabled panel; forms without "groupBox" or rows; a missing form in a child
// process; and end to end with the voice-radio panel beside it, against the configuration
// simulator and two media-server peers on loopback.
#include "widgets/announcement.h"
#include "widgets/announcementchannel.h"
#include "widgets/annsumchannelcontext.h"
#include "widgets/annvoicechannelcontext.h"
#include "widgets/colorbutton.h"
#include "widgets/radiochannel.h"
#include "widgets/signaltone_p.h"
#include "widgets/singlechannel.h"
#include "widgets/sumchannel.h"
#include "widgets/voiceradio.h"

#include "AnnouncementFixtures.h"
#include "EventLoopHelpers.h"
#include "LiveAnnouncement.h"
#include "LogCapture.h"
#include "MissingForm.h"
#include "PanelForms.h"


#include <gtest/gtest.h>

#include <QAction>
#include <QBuffer>
#include <QEvent>
#include <QGroupBox>
#include <QMenu>
#include <QRegularExpression>
#include <QUiLoader>

#include <cstdlib>

using namespace AnnouncementFixtures;

namespace {

// The main window's part that holds the two panels, as the workstation's form names them.
const char kMainForm[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0">
 <class>Main</class>
 <widget class="QWidget" name="Main">
  <layout class="QHBoxLayout" name="panels">
   <item>
    <widget class="VoiceRadio" name="voiceRadio"/>
   </item>
   <item>
    <widget class="Announcement" name="announcement"/>
   </item>
  </layout>
 </widget>
</ui>
)";

std::unique_ptr<QWidget> loadMainForm()
{
    QByteArray text(kMainForm);
    QBuffer buffer(&text);
    buffer.open(QIODevice::ReadOnly);
    QUiLoader loader;
    return std::unique_ptr<QWidget>(loader.load(&buffer));
}

// The panel's reports and those of the process-wide usage objects, as texts in order.
class PanelReports : public QObject
{
public:
    explicit PanelReports(Announcement* panel)
    {
        connect(panel, &Announcement::channelStateChanged, this, [this](rcid_t id, const QString& name, int state) {
            events << QStringLiteral("state %1 %2 %3").arg(id).arg(name).arg(state);
        });
        connect(panel, &Announcement::voiceChannelToggled, this,
            [this](bool on) { events << QStringLiteral("toggled %1").arg(on ? "true" : "false"); });
        connect(panel, &Announcement::sumChannelActivated, this, [this] { events << QStringLiteral("activated"); });
        connect(SingleChannel::getInstance(), &SingleChannel::usageChanged, this,
            [this](bool on) { events << QStringLiteral("single %1").arg(on ? "true" : "false"); });
        connect(SumChannel::getInstance(), &SumChannel::usageChanged, this,
            [this](bool on) { events << QStringLiteral("sum %1").arg(on ? "true" : "false"); });
    }
    QStringList take()
    {
        const QStringList taken = events;
        events.clear();
        return taken;
    }

    QStringList events;
};

AnnouncementState* profileOf(std::vector<ChannelState> states)
{
    auto* profile = new AnnouncementState;
    profile->groups = groups();
    profile->states = std::move(states);
    return profile;
}

// The panel in its enabled state, with both machines following it.
void enable(QWidget* panel)
{
    panel->setEnabled(false);
    panel->setEnabled(true);
}

QStringList clientsOf(const MediaServerPeer& peer)
{
    QStringList clients;
    for (const QString& text : peer.commandTexts()) {
        if (text.startsWith(QStringLiteral("session ")))
            clients << text.section(QLatin1Char(' '), 3, 3).remove(QLatin1Char('"'));
    }
    return clients;
}

// The session id a peer gave the client id's request ("sess<n>", in the order of the requests).
QString sessionOf(const MediaServerPeer& peer, const QString& clientId)
{
    const int index = clientsOf(peer).indexOf(clientId);
    return index < 0 ? QString() : QStringLiteral("sess%1").arg(index + 1);
}

} // namespace

// Profiles, clicks, the exchange of selections and the disabled panel, with the machines' tones
// going to the tone hook.
TEST(Announcement, ProfilesClicksAndExchanges)
{
    const auto installation = PanelForms::installation();
    setSignalToneHook([](const QString&, double) {});
    SumChannel::getInstance()->side = 2;
    const std::unique_ptr<QWidget> main = loadMainForm();
    ASSERT_NE(main, nullptr);
    auto* panel = main->findChild<Announcement*>(QStringLiteral("announcement"));
    ASSERT_NE(panel, nullptr);
    ASSERT_EQ(panel->channels().size(), 8);
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("Announcement"));
    auto* box = panel->findChild<QGroupBox*>(QStringLiteral("groupBox"));
    ASSERT_NE(box, nullptr);
    box->setTitle(QString());
    QEvent language(QEvent::LanguageChange);
    QCoreApplication::sendEvent(panel, &language);
    EXPECT_EQ(box->title(), QStringLiteral("Durchsage"));
    EXPECT_EQ(panel->voiceContext()->getStateName(), QStringLiteral("Disabled"));
    EXPECT_EQ(panel->sumContext()->getStateName(), QStringLiteral("Disabled"));
    enable(panel);
    EXPECT_EQ(panel->voiceContext()->getStateName(), QStringLiteral("Idle"));
    EXPECT_EQ(panel->sumContext()->getStateName(), QStringLiteral("Idle"));
    const auto row = [&](rcid_t id) { return panel->channels().value(id); };

    // The first profile: three states for eight rows. One report per row besides those of the
    // selections; nothing of SingleChannel, SumChannel or the current voice channel.
    SingleChannel::getInstance()->announcementSingleUsed = true;
    SumChannel::getInstance()->announcementSumUsed = true;
    PanelReports reports(panel);
    {
        LogCapture log;
        panel->setProfile(profileOf({ state(2, 0, 2), state(4, 0, 4), state(1, 0, 1) }));
        EXPECT_EQ(log.messages(QtWarningMsg).size(), 1);
    }
    EXPECT_EQ(reports.take(),
        QStringList({ "state 1 solo 1", "state 1 solo 2", "state 2 zwei 1", "state 2 zwei 4", "state 3 Gruppe 1",
            "state 3 Gruppe 1", "state 4  1", "state 5  1", "state 6  1", "state 7  1", "state 8  1" }));
    EXPECT_TRUE(SingleChannel::getInstance()->announcementSingleUsed);
    EXPECT_TRUE(SumChannel::getInstance()->announcementSumUsed);
    EXPECT_EQ(panel->currentVoiceChannel(), 0u);
    for (rcid_t id = 4; id <= 8; ++id)
        EXPECT_FALSE(row(id)->getVoiceChannelButton()->isEnabled()) << id;

    // A voice click makes row 3 the voice channel.
    row(3)->getVoiceChannelButton()->click();
    EXPECT_EQ(reports.take(), QStringList({ "single true", "toggled true", "state 3 Gruppe 2" }));
    EXPECT_EQ(panel->currentVoiceChannel(), 3u);
    EXPECT_EQ(panel->voiceContext()->getStateName(), QStringLiteral("Active"));

    // The second profile replaces (and deletes) the first; the voice channel stays.
    AnnouncementState* second = profileOf(std::vector<ChannelState>(8, state(0, 0, 1)));
    second->states[0] = state(2, 0, 1);
    second->states[1] = state(4, 0, 3);
    second->states[2] = state(1, 0, 2);
    const QStringList secondReports({ "state 1 solo 2", "state 1 solo 1", "state 2 zwei 4", "state 2 zwei 3",
        "state 3 Gruppe 2", "state 3 Gruppe 2", "state 4  1", "state 5  1", "state 6  1", "state 7  1", "state 8  1" });
    SingleChannel::getInstance()->announcementSingleUsed = false;
    panel->setProfile(second);
    EXPECT_EQ(reports.take(), secondReports);
    EXPECT_EQ(panel->profile(), second);
    EXPECT_EQ(panel->currentVoiceChannel(), 3u);
    EXPECT_FALSE(SingleChannel::getInstance()->announcementSingleUsed);
    // The same object again is kept and applied again.
    panel->setProfile(second);
    EXPECT_EQ(panel->profile(), second);
    EXPECT_EQ(reports.take().size(), secondReports.size());

    // A voice click on row 2 moves the voice channel; a click on it again switches it off.
    row(2)->getVoiceChannelButton()->click();
    EXPECT_EQ(reports.take(), QStringList({ "single true", "toggled true", "state 3 Gruppe 1", "state 2 zwei 4" }));
    EXPECT_EQ(panel->currentVoiceChannel(), 2u);
    row(2)->getVoiceChannelButton()->click();
    EXPECT_EQ(reports.take(), QStringList({ "single false", "toggled false", "state 2 zwei 3" }));
    EXPECT_EQ(panel->currentVoiceChannel(), 0u);
    EXPECT_FALSE(SingleChannel::getInstance()->announcementSingleUsed);

    // Sum clicks: on gives usage then activation; off keeps the usage while another is on.
    row(1)->getSumChannelButton()->click();
    EXPECT_EQ(reports.take(), QStringList({ "sum true", "activated", "state 1 solo 3" }));
    EXPECT_EQ(panel->sumContext()->getStateName(), QStringLiteral("Active"));
    row(1)->getSumChannelButton()->click();
    EXPECT_EQ(reports.take(), QStringList({ "sum true", "state 1 solo 1" }));
    EXPECT_TRUE(SumChannel::getInstance()->announcementSumUsed);
    row(2)->getSumChannelButton()->click();
    EXPECT_EQ(reports.take(), QStringList({ "sum false", "state 2 zwei 1" }));
    EXPECT_FALSE(SumChannel::getInstance()->announcementSumUsed);
    EXPECT_EQ(panel->sumContext()->getStateName(), QStringLiteral("Idle"));

    // Row 1 selects the group row 3 shows: row 3 takes row 1's former selection and reports it
    // first; the voice channel follows its button to row 1.
    row(3)->getVoiceChannelButton()->click();
    reports.take();
    ASSERT_EQ(panel->currentVoiceChannel(), 3u);
    menuAction(row(1), 1, 0)->trigger();
    EXPECT_EQ(reports.take(), QStringList({ "state 3 solo 1", "state 1 Gruppe 2", "state 3 solo 1" }));
    EXPECT_EQ(panel->currentVoiceChannel(), 1u);
    EXPECT_TRUE(row(1)->getVoiceChannelButton()->isChecked());
    EXPECT_EQ(row(1)->subChannels(), QStringList({ "s1", "s2", "s3" }));
    EXPECT_EQ(row(3)->channel(), QStringLiteral("solo"));

    // The same during an override: the current row's voice button shows the override colour again.
    panel->onOverrideVoiceR(true);
    EXPECT_EQ(panel->voiceContext()->getStateName(), QStringLiteral("OverrideR"));
    EXPECT_TRUE(row(1)->getVoiceChannelButton()->styleSheet().contains(QStringLiteral("#0000ff")));
    menuAction(row(2), 1, 0)->trigger();
    EXPECT_EQ(reports.take(), QStringList({ "state 1 zwei 1", "state 2 Gruppe 1", "state 1 zwei 1" }));
    EXPECT_EQ(panel->currentVoiceChannel(), 2u);
    EXPECT_TRUE(row(2)->getVoiceChannelButton()->styleSheet().contains(QStringLiteral("#0000ff")));
    EXPECT_TRUE(row(1)->getVoiceChannelButton()->styleSheet().isEmpty());
    panel->onOverrideVoiceR(false);
    EXPECT_EQ(panel->voiceContext()->getStateName(), QStringLiteral("Active"));
    EXPECT_TRUE(row(2)->getVoiceChannelButton()->isChecked());
    EXPECT_TRUE(row(2)->getVoiceChannelButton()->styleSheet().isEmpty());
    reports.take();

    // A release for another row than the voice channel does nothing and writes nothing.
    {
        LogCapture log;
        panel->onPedalSwitchReleased(rcid_t(5));
        EXPECT_EQ(log.messages(QtDebugMsg), QStringList());
    }

    // Clearing a selection disables the row's buttons without a report; the next selection
    // enables them again.
    row(3)->deleteProfile();
    EXPECT_EQ(reports.take(), QStringList());
    EXPECT_FALSE(row(3)->getVoiceChannelButton()->isEnabled());
    EXPECT_FALSE(row(3)->getSumChannelButton()->isEnabled());
    row(3)->setProfile(groups(), state(2, 0, 1));
    EXPECT_EQ(reports.take(), QStringList({ "state 3 solo 1" }));
    EXPECT_TRUE(row(3)->getVoiceChannelButton()->isEnabled());
    EXPECT_TRUE(row(3)->getSumChannelButton()->isEnabled());

    // Deleting the profile on the enabled panel: every row's buttons carry the reason; a new
    // profile enables the rows it selects something on.
    panel->deleteProfile();
    for (AnnouncementChannel* r : panel->channels())
        EXPECT_FALSE(r->getVoiceChannelButton()->isEnabled() || r->getSumChannelButton()->isEnabled()) << r->getId();
    panel->setProfile(profileOf({ state(2, 0, 1), state(0, 0, 1), state(3, 0, 1) }));
    EXPECT_TRUE(row(1)->getVoiceChannelButton()->isEnabled());
    EXPECT_FALSE(row(2)->getVoiceChannelButton()->isEnabled());
    EXPECT_TRUE(row(3)->getSumChannelButton()->isEnabled());
    reports.take();

    // The disabled panel: empty reports; its rows' signals are blocked, so deleting the profile
    // leaves their buttons as they are.
    panel->setEnabled(false);
    EXPECT_EQ(panel->voiceContext()->getStateName(), QStringLiteral("Disabled"));
    EXPECT_EQ(panel->sumContext()->getStateName(), QStringLiteral("Disabled"));
    reports.take();
    panel->sendButtonState();
    EXPECT_EQ(reports.take(), QStringList({ "state 1  1", "state 2  1", "state 3  1", "state 4  1", "state 5  1",
        "state 6  1", "state 7  1", "state 8  1" }));
    panel->deleteProfile();
    EXPECT_TRUE(row(1)->getVoiceChannelButton()->isEnabledTo(panel));
    EXPECT_TRUE(row(3)->getSumChannelButton()->isEnabledTo(panel));
    panel->setEnabled(true);
    reports.take();
    panel->sendButtonState();
    EXPECT_EQ(reports.take().size(), 8);
    setSignalToneHook(SignalToneHook());
}

// A form without "groupBox": one critical line; without rows: an empty panel that does nothing.
TEST(Announcement, FormsWithoutGroupBoxOrRows)
{
    const auto installation = PanelForms::installation();
    setSignalToneHook([](const QString&, double) {});
    ASSERT_TRUE(PanelForms::editForm(*installation, QStringLiteral("announcement.ui"), "name=\"groupBox\"", "name=\"rowsBox\""));
    {
        LogCapture log;
        Announcement panel;
        const QStringList critical = log.messages(QtCriticalMsg);
        ASSERT_EQ(critical.size(), 1);
        EXPECT_TRUE(critical.at(0).contains(QStringLiteral("\"groupBox\""))) << qPrintable(critical.at(0));
        EXPECT_EQ(panel.channels().size(), 8);
        QEvent language(QEvent::LanguageChange);
        QCoreApplication::sendEvent(&panel, &language);
    }
    ASSERT_TRUE(PanelForms::editForm(*installation, QStringLiteral("announcement.ui"), "class=\"AnnouncementChannel\"",
        "class=\"QWidget\""));
    LogCapture log;
    Announcement panel;
    EXPECT_EQ(log.messages(QtCriticalMsg).size(), 2) << "no groupBox, no rows";
    EXPECT_TRUE(panel.channels().isEmpty());
    enable(&panel);
    PanelReports reports(&panel);
    panel.setProfile(profileOf({}));
    panel.onPedalSwitchPressed();
    panel.onPedalSwitchReleased();
    panel.onPermission(true);
    panel.onOverrideVoiceI(true);
    panel.sendButtonState();
    panel.swapSumChannel();
    panel.deleteProfile();
    EXPECT_EQ(reports.take(), QStringList());
    EXPECT_EQ(panel.voiceContext()->getStateName(), QStringLiteral("OverrideI"));
    setSignalToneHook(SignalToneHook());
}

// Without "announcement.ui" the process ends with exit code 1, before anything else.
TEST(Announcement, AMissingFormEndsTheProcess)
{
    if (std::getenv("ZOL_MISSING_ANNOUNCEMENT_FORM")) {
        const auto installation = PanelForms::installation(QStringLiteral("announcement.ui"));
        Announcement panel;
        std::_Exit(0); // not reached while the form is missing
    }
    expectExitWithoutForm(QStringLiteral("Announcement.AMissingFormEndsTheProcess"),
        QStringLiteral("ZOL_MISSING_ANNOUNCEMENT_FORM"), QStringLiteral("announcement.ui"));
}

// End to end: a group of two streams on two peers; the pedal asks both, each grant reaches the
// panel, on air; the voice-radio panel's voice channel switched on takes the announcement's away
// (both peers get the end of the request), and switched off gives it back.
TEST(Announcement, EndToEndWithTheVoiceRadioOverride)
{
    PanelForms::stage();
    MediaServerPeer first;
    MediaServerPeer second;
    ASSERT_TRUE(LiveAnnouncement::startPeer(first)) << qPrintable(first.errorText());
    ASSERT_TRUE(LiveAnnouncement::startPeer(second, QStringLiteral("127.0.0.2"))) << qPrintable(second.errorText());
    LiveAnnouncement live;
    QString error;
    ASSERT_TRUE(live.start(
        {
            ConfigValueForDataStream(QStringList({ "ActiveAnnouncementChannels", "op1", "p1", "127.0.0.1" }),
                QString::number(first.port())),
            ConfigValueForDataStream(QStringList({ "ActiveAnnouncementChannels", "op1", "p2", "127.0.0.2" }),
                QString::number(second.port())),
        },
        &error))
        << qPrintable(error);

    std::unique_ptr<QWidget> main = loadMainForm();
    ASSERT_NE(main, nullptr);
    auto* panel = main->findChild<Announcement*>(QStringLiteral("announcement"));
    auto* voiceRadio = main->findChild<VoiceRadio*>(QStringLiteral("voiceRadio"));
    ASSERT_TRUE(panel && voiceRadio);
    // As the workstation wires them.
    QObject::connect(voiceRadio, &VoiceRadio::voiceChannelToggled, panel, &Announcement::onOverrideVoiceR);
    enable(panel);
    enable(voiceRadio);
    voiceRadio->setProfile({ channel(""), channel("funk") }, { state(1, 0, 1) });
    panel->setPriority(1);
    panel->setProfile(profileOf({ state(3, 0, 1) }));
    AnnouncementChannel* row = panel->channels().value(1);
    row->getVoiceChannelButton()->click();
    ASSERT_EQ(panel->currentVoiceChannel(), 1u);

    ASSERT_TRUE(live.env->startClient());
    ASSERT_TRUE(waitUntil([&] { return clientsOf(first).size() == 1 && clientsOf(second).size() == 1; }));
    EXPECT_EQ(clientsOf(first), QStringList({ "op1/p1" }));
    EXPECT_EQ(clientsOf(second), QStringList({ "op1/p2" }));
    const QString firstSession = sessionOf(first, QStringLiteral("op1/p1"));
    const QString secondSession = sessionOf(second, QStringLiteral("op1/p2"));
    // The sessions are up once the controllers report the ear use on them.
    ASSERT_TRUE(first.waitForLine(QStringLiteral("control ") + firstSession + QStringLiteral(" CHANNELUSAGE")));
    ASSERT_TRUE(second.waitForLine(QStringLiteral("control ") + secondSession + QStringLiteral(" CHANNELUSAGE")));

    panel->onPedalSwitchPressed();
    EXPECT_EQ(panel->voiceContext()->getStateName(), QStringLiteral("PermissionQuery"));
    ASSERT_TRUE(first.waitForLine(QStringLiteral("control %1 SPEECHREQOP").arg(firstSession)));
    ASSERT_TRUE(second.waitForLine(QStringLiteral("control %1 SPEECHREQOP").arg(secondSession)));
    EXPECT_EQ(first.commandTexts().filter(QStringLiteral("SPEECHREQOP ")),
        QStringList({ QStringLiteral("control %1 SPEECHREQOP 1 normal").arg(firstSession) }));
    EXPECT_EQ(second.commandTexts().filter(QStringLiteral("SPEECHREQOP ")),
        QStringList({ QStringLiteral("control %1 SPEECHREQOP 1 normal").arg(secondSession) }));

    RowReports rowReports;
    rowReports.follow(row);
    LogCapture onAir;
    ASSERT_TRUE(first.sendLine(QStringLiteral("control: msg %1 SPEECHGRANTOP x").arg(firstSession)));
    ASSERT_TRUE(waitUntil([&] { return rowReports.events.size() == 1; }));
    EXPECT_EQ(panel->voiceContext()->getStateName(), QStringLiteral("OnAir"));
    // On air the received audio of the channel spoken on is muted: both of its controllers.
    static const QRegularExpression muted(QStringLiteral("^ZOL_Workstation radiocontroller\\.cpp:\\d+ .* mute true$"));
    EXPECT_EQ(onAir.messages(QtDebugMsg).filter(muted).size(), 2);
    EXPECT_TRUE(row->getVoiceChannelButton()->styleSheet().contains(QStringLiteral("#00ff00")));
    ASSERT_TRUE(second.sendLine(QStringLiteral("control: msg %1 SPEECHGRANTOP x").arg(secondSession)));
    ASSERT_TRUE(waitUntil([&] { return rowReports.events.size() == 2; }));
    EXPECT_EQ(rowReports.take(), QStringList({ "granted 1", "granted 1" }));
    EXPECT_EQ(panel->voiceContext()->getStateName(), QStringLiteral("OnAir"));
    EXPECT_TRUE(row->activityTable().value(QStringLiteral("p1")).granted);
    EXPECT_TRUE(row->activityTable().value(QStringLiteral("p2")).granted);

    // The voice-radio panel's voice channel goes on: the announcement's is taken away.
    RadioChannel* radioRow = voiceRadio->findChild<RadioChannel*>();
    ASSERT_NE(radioRow, nullptr);
    radioRow->getVoiceChannelButton()->click();
    EXPECT_EQ(panel->voiceContext()->getStateName(), QStringLiteral("OverrideR"));
    ASSERT_TRUE(first.waitForLine(QStringLiteral("control %1 SPEECHREQOPWD").arg(firstSession)));
    ASSERT_TRUE(second.waitForLine(QStringLiteral("control %1 SPEECHREQOPWD").arg(secondSession)));
    EXPECT_FALSE(row->getVoiceChannelButton()->isChecked());
    EXPECT_TRUE(row->getVoiceChannelButton()->styleSheet().contains(QStringLiteral("#0000ff")));

    // And off again: the same row is the voice channel once more.
    radioRow->getVoiceChannelButton()->click();
    EXPECT_EQ(panel->voiceContext()->getStateName(), QStringLiteral("Active"));
    EXPECT_EQ(panel->currentVoiceChannel(), 1u);
    EXPECT_TRUE(row->getVoiceChannelButton()->isChecked());
    EXPECT_TRUE(row->getVoiceChannelButton()->styleSheet().isEmpty());
    main.reset();
}
