// The announcement row, built with "announcement.ui" by a form loader through the staged plug-in:
// selections and their reports, the buttons per profile entry, swap and deleting the profile; and
// against the configuration simulator with media-server peers on loopback: one session per stream
// of a group ("<user>/<stream>" client ids), the menu's colours per stream activity, grants per
// stream, a port change on a host that carries two streams, a sub-channel afterwards, and no
// controllers after deleting the profile.
#include "widgets/announcementchannel.h"
#include "widgets/colorbutton.h"
#include "widgets/menucombobox.h"
#include "widgets/sumchannel.h"
#include "widgets/workstationhelpers.h"

#include "AnnouncementFixtures.h"
#include "EventLoopHelpers.h"
#include "LiveAnnouncement.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSettings>

using namespace AnnouncementFixtures;

namespace {

const QColor kNormalTraffic(0xFF, 0xFF, 0x00);
const QColor kNormalEw(0xFF, 0x00, 0x00);

QStringList path(const QString& text)
{
    return text.split(QLatin1Char('/'));
}

// The client id of a session request (quoted on the wire), or an empty text.
QString sessionClient(const QString& text)
{
    if (!text.startsWith(QStringLiteral("session ")))
        return QString();
    return text.section(QLatin1Char(' '), 3, 3).remove(QLatin1Char('"'));
}

// The connection of the peer whose session request named the client id.
int connectionOf(const MediaServerPeer& peer, const QString& clientId)
{
    for (const MediaServerPeer::Line& line : peer.lines()) {
        if (sessionClient(line.text()) == clientId)
            return line.connection;
    }
    return -1;
}

// The session requests' client ids a peer received, in arrival order.
QStringList sessionClients(const MediaServerPeer& peer)
{
    QStringList clients;
    for (const QString& text : peer.commandTexts()) {
        if (!sessionClient(text).isEmpty())
            clients << sessionClient(text);
    }
    return clients;
}

} // namespace

// Without servers: the reports of each selection, the buttons per profile entry (index 0 disables
// them and leaves their checked states), the default colours from the settings, swap, and deleting
// the profile.
TEST(AnnouncementChannel, SelectionsButtonsAndSwap)
{
    const auto installation = PanelForms::installation();
    SumChannel::getInstance()->side = 2;
    getSettings()->setValue(QStringLiteral("AudioWindow/trafficColor"), QStringLiteral("#123456"));
    const std::unique_ptr<QWidget> form = loadRowsForm();
    ASSERT_NE(form, nullptr);
    const QList<AnnouncementChannel*> rows = rowsOf(form.get());
    ASSERT_EQ(rows.size(), 8);
    AnnouncementChannel* first = rows.at(0);
    AnnouncementChannel* second = rows.at(1);
    ASSERT_NE(first->menu(), nullptr);
    EXPECT_EQ(first->windowTitle(), QStringLiteral("AnnouncementChannel"));
    EXPECT_EQ(first->menu()->count(), 0) << "a new row has no entry";
    EXPECT_EQ(first->selectedChannelString(), QString());
    RowReports reports;
    for (AnnouncementChannel* row : rows)
        reports.follow(row);

    // Default colours: the traffic colour from the settings, the others' defaults.
    first->menu()->setTrafficColor();
    EXPECT_EQ(menuColour(first), QColor(0x12, 0x34, 0x56));
    first->menu()->setEwColor();
    EXPECT_EQ(menuColour(first), kNormalEw);

    first->setProfile(groups(), state(1, 0, 4));
    EXPECT_EQ(reports.take(), QStringList({ "group 1 >Gruppe [s1,s2,s3]" }));
    EXPECT_EQ(first->channel(), QStringLiteral("Gruppe"));
    EXPECT_EQ(first->subChannels(), QStringList({ "s1", "s2", "s3" }));
    EXPECT_EQ(first->selectedChannelString(), QStringLiteral("Gruppe"));
    EXPECT_EQ(QStringList(first->activityTable().keys()).size(), 3);
    for (const char* stream : { "s1", "s2", "s3" })
        EXPECT_TRUE(first->activityTable().contains(QString::fromLatin1(stream))) << stream;
    EXPECT_NE(menuColour(first), kNormalEw) << "the profile restores the default colours";
    EXPECT_EQ(first->getState(), 4);
    EXPECT_TRUE(first->getVoiceChannelButton()->isEnabled());

    // A sub-channel afterwards: one stream, the previous selection reported.
    first->menu()->setTrafficColor();
    menuAction(first, 1, 2)->trigger();
    EXPECT_EQ(reports.take(), QStringList({ "channel 1 Gruppe>s2" }));
    EXPECT_EQ(first->activityTable().keys(), QList<QString>({ "s2" }));
    EXPECT_NE(menuColour(first), QColor(0x12, 0x34, 0x56)) << "a channel selection restores the menu's colour";
    menuAction(first, 3, 0)->trigger();
    EXPECT_EQ(reports.take(), QStringList({ "group 1 s2>Paar [p1,p2]" }));

    // Index 0: both buttons disabled for the reason, the ear state not applied.
    second->setProfile(groups(), state(0, 0, 4));
    EXPECT_EQ(reports.take(), QStringList({ "channel 2 >" }));
    EXPECT_FALSE(second->getVoiceChannelButton()->isEnabled());
    EXPECT_FALSE(second->getSumChannelButton()->isEnabled());
    EXPECT_EQ(second->getState(), 1);
    second->setProfile(groups(), state(2, 0, 2));
    EXPECT_EQ(reports.take(), QStringList({ "channel 2 >solo" }));
    EXPECT_TRUE(second->getVoiceChannelButton()->isEnabled());
    EXPECT_TRUE(second->getSumChannelButton()->isEnabled());
    EXPECT_EQ(second->getState(), 2);
    menuAction(second, 4, 0)->trigger();
    EXPECT_EQ(reports.take(), QStringList({ "channel 2 solo>zwei" }));

    // Row 1 takes over row 2's previous selection ("solo"); the buttons change places; one report.
    first->getSumChannelButton()->setChecked(false);
    first->getVoiceChannelButton()->setChecked(false);
    second->getVoiceChannelButton()->setChecked(true);
    second->getSumChannelButton()->setChecked(false);
    second->getVoiceChannelButton()->setOverrideColor();
    first->swap(second);
    EXPECT_EQ(reports.take(), QStringList({ "channel 1 Paar>solo" }));
    EXPECT_EQ(first->channel(), QStringLiteral("solo"));
    EXPECT_EQ(first->selectedChannelString(), QStringLiteral("solo"));
    EXPECT_EQ(first->menu()->currentText(), QStringLiteral("solo"));
    EXPECT_EQ(first->activityTable().keys(), QList<QString>({ "solo" }));
    EXPECT_EQ(second->channel(), QStringLiteral("zwei")) << "the other row keeps its selection";
    EXPECT_TRUE(first->getVoiceChannelButton()->isChecked());
    EXPECT_FALSE(second->getVoiceChannelButton()->isChecked());
    EXPECT_FALSE(first->getVoiceChannelButton()->styleSheet().isEmpty()) << "the override colour moved along";
    // A group back: the group report.
    second->menu()->setProfile(groups(), state(1, 0, 1));
    reports.take();
    menuAction(second, 2, 0)->trigger();
    reports.take();
    first->swap(second);
    EXPECT_EQ(reports.take(), QStringList({ "group 1 solo>Gruppe [s1,s2,s3]" }));

    // Deleting the profile: ear state 1, two empty names, no streams.
    first->setState(4);
    first->deleteProfile();
    EXPECT_EQ(reports.take(), QStringList({ "channel 1 >" }));
    EXPECT_EQ(first->getState(), 1);
    EXPECT_EQ(first->channel(), QString());
    EXPECT_TRUE(first->activityTable().isEmpty());
    EXPECT_EQ(first->controllerCount(), 0);
    EXPECT_EQ(first->selectedChannelString(), QString());
}

// A form whose "selection" is a plain ColorComboBox: a critical line, an inert row.
TEST(AnnouncementChannel, AFormWithoutTheMenuLeavesAnInertRow)
{
    const auto installation = PanelForms::installation();
    ASSERT_TRUE(PanelForms::editForm(*installation, QStringLiteral("announcementchannel.ui"),
        "class=\"MenuComboBox\" name=\"selection\"", "class=\"ColorComboBox\" name=\"selection\""));
    LogCapture log;
    AnnouncementChannel row;
    const QStringList critical = log.messages(QtCriticalMsg);
    ASSERT_EQ(critical.size(), 1);
    EXPECT_TRUE(critical.at(0).contains(QStringLiteral("MenuComboBox"))) << qPrintable(critical.at(0));
    EXPECT_EQ(row.menu(), nullptr);
    row.setProfile(groups(), state(1, 0, 4));
    row.setStreamMapping(nullptr);
    row.restoreDefaultState();
    row.deleteProfile();
    row.mute(true);
    row.setEnabled(false);
    EXPECT_EQ(row.selectedChannelString(), QString());
    EXPECT_TRUE(row.activityTable().isEmpty());
}

// Against the configuration simulator and media-server peers: a group of three streams, two of
// them on one host; activity colours; grants per stream; a port change and a deletion on the shared
// host touch only that stream's session; a sub-channel afterwards; deleting the profile.
TEST(AnnouncementChannel, StreamsFollowTheGroupAndTheTree)
{
    PanelForms::stage();
    MediaServerPeer shared;
    MediaServerPeer second;
    MediaServerPeer moved;
    ASSERT_TRUE(LiveAnnouncement::startPeer(shared)) << qPrintable(shared.errorText());
    ASSERT_TRUE(LiveAnnouncement::startPeer(second, QStringLiteral("127.0.0.2"))) << qPrintable(second.errorText());
    ASSERT_TRUE(LiveAnnouncement::startPeer(moved)) << qPrintable(moved.errorText());
    const QString sharedPort = QString::number(shared.port());
    LiveAnnouncement live;
    QString error;
    ASSERT_TRUE(live.start(
        {
            ConfigValueForDataStream(path("ActiveAnnouncementChannels/op1/s1/127.0.0.1"), sharedPort),
            ConfigValueForDataStream(path("ActiveAnnouncementChannels/op1/s2/127.0.0.2"), QString::number(second.port())),
            ConfigValueForDataStream(path("ActiveAnnouncementChannels/op1/s3/127.0.0.1"), sharedPort),
            ConfigValueForDataStream(path("ActiveAnnouncementChannels/op2/s1/127.0.0.2"), QString::number(second.port())),
            ConfigValueForDataStream(path("ActiveRtChannels/op1/s1/127.0.0.2"), QString::number(second.port())),
        },
        &error))
        << qPrintable(error);
    ConfigServiceSimulator& sim = live.sim;

    std::unique_ptr<QWidget> form = loadRowsForm();
    ASSERT_NE(form, nullptr);
    AnnouncementChannel* row = rowsOf(form.get()).at(2);
    RowReports reports;
    reports.follow(row);
    row->setProfile(groups(), state(1, 0, 2));
    EXPECT_EQ(reports.take(), QStringList({ "group 3 >Gruppe [s1,s2,s3]" }));
    EXPECT_EQ(row->controllerCount(), 0) << "no configuration yet";

    // One session per stream, two of them on the shared host.
    ASSERT_TRUE(live.env->startClient());
    ASSERT_TRUE(shared.waitForAccepted(2));
    ASSERT_TRUE(second.waitForAccepted(1));
    ASSERT_TRUE(waitUntil([&] { return sessionClients(shared).size() == 2 && sessionClients(second).size() == 1; }));
    QStringList clients = sessionClients(shared);
    clients.sort();
    EXPECT_EQ(clients, QStringList({ "op1/s1", "op1/s3" }));
    EXPECT_EQ(sessionClients(second), QStringList({ "op1/s2" }));
    EXPECT_EQ(row->controllerCount(), 3);
    EXPECT_EQ(row->controllers(QStringLiteral("127.0.0.1")).size(), 2);
    const int s1 = connectionOf(shared, QStringLiteral("op1/s1"));
    const int s3 = connectionOf(shared, QStringLiteral("op1/s3"));
    ASSERT_TRUE(s1 >= 0 && s3 >= 0);

    // Activity: EW stays until every stream is idle.
    const QColor normal = menuColour(row);
    const struct
    {
        MediaServerPeer* peer;
        int connection;
        const char* line;
        QColor colour;
    } activity[] = {
        { &shared, s1, "control: msg x SPEECHGRANT eloka", kNormalEw },
        { &second, -1, "control: msg x SPEECHGRANT normal", kNormalEw },
        { &shared, s1, "control: msg x SPEECHREQWD x", kNormalEw },
        { &second, -1, "control: msg x SPEECHREQWD x", normal },
        { &second, -1, "control: msg x SPEECHGRANT normal", kNormalTraffic },
        { &shared, s3, "control: msg x SPEECHGRANT normal", kNormalTraffic },
        { &second, -1, "control: msg x SPEECHREQWD x", kNormalTraffic },
        { &shared, s3, "control: msg x SPEECHREQWD x", normal },
    };
    int step = 0;
    for (const auto& a : activity) {
        ASSERT_TRUE(a.peer->sendLine(QString::fromUtf8(a.line), a.connection));
        EXPECT_TRUE(waitUntil([&] { return menuColour(row) == a.colour; }, 5000)) << "step " << step;
        ++step;
    }
    EXPECT_EQ(row->activityTable().size(), 3);

    // An enable change restores the colours only while every stream is idle.
    row->menu()->setTrafficColor();
    row->setEnabled(false);
    row->setEnabled(true);
    EXPECT_EQ(menuColour(row), normal);
    ASSERT_TRUE(second.sendLine(QStringLiteral("control: msg x SPEECHGRANT normal")));
    ASSERT_TRUE(waitUntil([&] { return menuColour(row) == kNormalTraffic; }));
    row->menu()->setEwColor();
    row->setEnabled(false);
    row->setEnabled(true);
    EXPECT_EQ(menuColour(row), kNormalEw);
    ASSERT_TRUE(second.sendLine(QStringLiteral("control: msg x SPEECHREQWD x")));
    ASSERT_TRUE(waitUntil([&] { return menuColour(row) == normal; }));

    // Grants, denials and errors per stream, each reported with the row id at once.
    ASSERT_TRUE(second.sendLine(QStringLiteral("control: msg sess1 SPEECHGRANTOP x")));
    ASSERT_TRUE(waitUntil([&] { return reports.events.size() == 1; }));
    EXPECT_TRUE(row->activityTable().value(QStringLiteral("s2")).granted);
    EXPECT_FALSE(row->activityTable().value(QStringLiteral("s1")).granted);
    ASSERT_TRUE(second.sendLine(QStringLiteral("control: msg sess1 SPEECHREQOPWD")));
    ASSERT_TRUE(waitUntil([&] { return reports.events.size() == 2; }));
    EXPECT_FALSE(row->activityTable().value(QStringLiteral("s2")).granted);
    EXPECT_EQ(reports.take(), QStringList({ "granted 3", "denied 3" }));

    // Changes for another user context, another subtree or a stream outside the table: nothing.
    sim.setValue(path("ActiveAnnouncementChannels/op2/s1/127.0.0.2"), QString::number(moved.port()));
    sim.setValue(path("ActiveAnnouncementChannels/op1/solo/127.0.0.1"), QString::number(moved.port()));
    // A port change of one of the two streams on the shared host: exactly one close and one new session.
    sim.setValue(path("ActiveAnnouncementChannels/op1/s1/127.0.0.1"), QString::number(moved.port()));
    ASSERT_TRUE(moved.waitForAccepted(1));
    ASSERT_TRUE(shared.waitForOpen(1));
    EXPECT_EQ(shared.openConnections(), QList<int>({ s3 }));
    EXPECT_EQ(shared.acceptedCount(), 2);
    ASSERT_TRUE(waitUntil([&] { return sessionClients(moved).size() == 1; }));
    EXPECT_EQ(sessionClients(moved), QStringList({ "op1/s1" }));
    EXPECT_EQ(row->controllerCount(), 3);
    EXPECT_EQ(second.acceptedCount(), 1);
    // Its deletion closes that session alone.
    sim.deleteValues({ path("ActiveAnnouncementChannels/op1/s3/127.0.0.1") });
    ASSERT_TRUE(shared.waitForOpen(0));
    EXPECT_EQ(moved.openCount(), 1);
    EXPECT_EQ(second.openCount(), 1);
    EXPECT_EQ(row->controllerCount(), 2);
    EXPECT_EQ(moved.acceptedCount(), 1) << "the foreign changes made no connection";

    // A sub-channel afterwards: one stream, one session.
    menuAction(row, 1, 2)->trigger();
    EXPECT_EQ(reports.take(), QStringList({ "channel 3 Gruppe>s2" }));
    ASSERT_TRUE(moved.waitForOpen(0));
    ASSERT_TRUE(second.waitForAccepted(2));
    ASSERT_TRUE(second.waitForOpen(1));
    EXPECT_EQ(row->controllerCount(), 1);
    EXPECT_EQ(row->activityTable().keys(), QList<QString>({ "s2" }));

    // Deleting the profile: both names empty, no controllers.
    row->deleteProfile();
    EXPECT_EQ(reports.take(), QStringList({ "channel 3 >" }));
    EXPECT_EQ(row->controllerCount(), 0);
    ASSERT_TRUE(second.waitForOpen(0));
    form.reset();
}
