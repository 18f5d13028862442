// The channel row base through a minimal row on the form "radiochannel.ui", loaded with the staged
// Designer plug-in: ear states and button roles, the controllers that follow the configuration tree
// (served by the configuration simulator, each server a media-server peer on loopback), speech
// requests and the row signals, and rows whose form is missing or incomplete.
#include "SourceTree.h"
#include "widgets/colorbutton.h"
#include "widgets/colorcombobox.h"
#include "widgets/communicationchannel.h"
#include "widgets/controller.h"
#include "widgets/sumchannel.h"

#include "ConfigClientEnvironment.h"
#include "ConfigServiceSimulator.h"
#include "ControllerEvents.h"
#include "EventLoopHelpers.h"
#include "LiveAudio.h"
#include "LogCapture.h"
#include "MediaServerPeer.h"
#include "TestInstallation.h"

#include "Configuration.h"
#include "UserContext.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <memory>

namespace {

// The smallest row: its default state and activity are counted, its hosts are those of the
// selected channel.
class TestRow : public CommunicationChannel
{
public:
    explicit TestRow(const QString& form = QStringLiteral("radiochannel.ui"))
        : CommunicationChannel(form, QStringLiteral("ActiveRtChannels"))
    {
    }

    void restoreDefaultState() override { ++defaults; }
    void connectToHosts() override
    {
        clear();
        connectChannelToHosts(selectedChannelString());
    }
    void onActivityChanged(QString, ChannelActivity) override { ++activities; }

    ColorButton* left() const { return m_leftButton; }
    ColorButton* right() const { return m_rightButton; }
    ColorComboBox* selector() const { return m_selection; }
    using CommunicationChannel::addController;

    int defaults = 0;
    int activities = 0;
};

// The form directory of the installation in use holds the repository's row form, and form
// loaders find the staged plug-in alone.
bool installForm()
{
    QCoreApplication::setLibraryPaths({ QCoreApplication::applicationDirPath() + QStringLiteral("/../lib") });
    const QString dir = Configuration::getUiDirectory();
    QDir().mkpath(dir);
    QFile::remove(dir + QStringLiteral("/radiochannel.ui"));
    return QFile::copy(sourceTreePath(QStringLiteral("/data/ui/radiochannel.ui")), dir + QStringLiteral("/radiochannel.ui"));
}

QStringList path(const QString& text)
{
    return text.split(QLatin1Char('/'));
}

struct RowSignals
{
    explicit RowSignals(TestRow* row)
    {
        QObject::connect(row, &CommunicationChannel::sumChannelButtonClicked, [this](rcid_t id) { add("sum", id); });
        QObject::connect(row, &CommunicationChannel::voiceChannelButtonClicked, [this](rcid_t id) { add("voice", id); });
        QObject::connect(row, &CommunicationChannel::buttonStateChanged, [this](rcid_t id, QString selected, int state) {
            events << QStringLiteral("state %1 %2 %3").arg(id).arg(selected).arg(state);
        });
        QObject::connect(row, &CommunicationChannel::sendingGranted, [this](rcid_t id) { add("granted", id); });
        QObject::connect(row, &CommunicationChannel::sendingDenied, [this](rcid_t id) { add("denied", id); });
        QObject::connect(row, &CommunicationChannel::sendingError, [this](rcid_t id) { add("error", id); });
    }
    void add(const char* name, rcid_t id) { events << QStringLiteral("%1 %2").arg(QLatin1String(name)).arg(id); }

    QStringList events;
};

} // namespace

// The form's children, ear states both ways, the buttons' roles and click signals for each sum
// side, swapping, and the selector text without line breaks.
TEST(CommunicationChannel, EarStatesAndButtonRoles)
{
    TestInstallation installation;
    ASSERT_TRUE(installForm());
    SumChannel::getInstance()->side = 2;
    TestRow row;
    row.setId(4);
    ASSERT_NE(row.left(), nullptr);
    ASSERT_NE(row.right(), nullptr);
    ASSERT_NE(row.selector(), nullptr);
    EXPECT_EQ(row.windowTitle(), QStringLiteral("RadioChannel"));
    EXPECT_EQ(row.left()->text(), QStringLiteral("L"));
    EXPECT_EQ(row.right()->text(), QStringLiteral("R"));
    EXPECT_TRUE(row.left()->isCheckable());
    EXPECT_TRUE(row.right()->isCheckable());
    row.selector()->addItem(QStringLiteral("Kanal\n1"));
    EXPECT_EQ(row.selectedChannelString(), QStringLiteral("Kanal1"));

    RowSignals signals_(&row);
    EXPECT_EQ(row.getState(), 1);
    const struct
    {
        int state;
        QStringList events;
    } states[] = {
        { 2, { "state 4 Kanal\n1 2" } },
        { 4, { "state 4 Kanal\n1 4" } },
        { 3, { "state 4 Kanal\n1 3" } },
        { 3, {} },
        { 1, { "state 4 Kanal\n1 1" } },
    };
    for (const auto& s : states) {
        signals_.events.clear();
        row.setState(s.state);
        EXPECT_EQ(row.getState(), s.state);
        EXPECT_EQ(signals_.events, s.events) << s.state;
    }

    for (int side : { 1, 2 }) {
        SumChannel::getInstance()->side = side;
        EXPECT_EQ(row.getSumChannelButton(), side == 1 ? row.left() : row.right());
        EXPECT_EQ(row.getVoiceChannelButton(), side == 1 ? row.right() : row.left());
        signals_.events.clear();
        row.left()->click();
        row.right()->click();
        EXPECT_EQ(signals_.events,
            QStringList({ "state 4 Kanal\n1 2", side == 1 ? "sum 4" : "voice 4", "state 4 Kanal\n1 4",
                side == 1 ? "voice 4" : "sum 4" }))
            << side;
        row.setState(1);
    }
    SumChannel::getInstance()->side = 2;
    row.left()->setChecked(true);
    row.swapChannels();
    EXPECT_EQ(row.getState(), 3);
}

// Controllers follow the tree: hosts of the selected channel connect, a port change replaces the
// host's controller of that channel, a deletion closes it (another channel of that host keeps its
// own) and restores the default state, foreign changes do nothing; speech requests need the voice
// button; grants, denials and errors come back with the row id; without configuration no
// controllers remain.
TEST(CommunicationChannel, FollowsTheConfigurationTree)
{
    MediaServerPeer first;
    MediaServerPeer second;
    MediaServerPeer moved;
    ASSERT_TRUE(first.start()) << qPrintable(first.errorText());
    ASSERT_TRUE(second.start(0, QStringLiteral("127.0.0.2"))) << qPrintable(second.errorText());
    ASSERT_TRUE(moved.start()) << qPrintable(moved.errorText());
    const QString sdp = QStringLiteral("v=0\r\nm=audio 5004 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n");
    for (MediaServerPeer* peer : { &first, &second, &moved })
        ASSERT_TRUE(peer->setSessionReply({ "ok", "s{n}", "224.0.0.0", "0", "127.0.0.1", "5004", sdp }));

    ConfigServiceSimulator sim;
    sim.setContents({
        ConfigValueForDataStream(path("ActiveRtChannels/op1/ch1/127.0.0.1"), QString::number(first.port())),
        ConfigValueForDataStream(path("ActiveRtChannels/op1/ch2/127.0.0.2"), QString::number(second.port())),
        ConfigValueForDataStream(path("ActiveRtChannels/op2/ch1/127.0.0.2"), QString::number(second.port())),
    });
    ASSERT_TRUE(sim.start()) << qPrintable(sim.errorString());
    ConfigClientEnvironment env;
    ASSERT_TRUE(env.isValid());
    env.useServers({ &sim });
    ASSERT_TRUE(installForm());
    LiveAudio audio;
    QString error;
    ASSERT_TRUE(audio.start(&error)) << qPrintable(error);
    *UserContext::getInstance() = QStringLiteral("op1");
    SumChannel::getInstance()->side = 2;

    auto row = std::make_unique<TestRow>();
    row->setId(7);
    row->selector()->addItem(QStringLiteral("ch1"));
    RowSignals rowSignals(row.get());
    ASSERT_TRUE(env.startClient());
    ASSERT_TRUE(first.waitForAccepted(1));
    EXPECT_EQ(row->controllerCount(), 1);

    sim.setValue(path("ActiveRtChannels/op1/ch1/127.0.0.2"), QString::number(second.port()));
    ASSERT_TRUE(second.waitForAccepted(1));
    EXPECT_EQ(row->controllerCount(), 2);

    // A second channel on the first server, as an announcement row would hold it.
    row->addController(QStringLiteral("chX"), QStringLiteral("127.0.0.1"), first.port(), Controller::VOICE_RADIO_CHANNEL);
    ASSERT_TRUE(first.waitForAccepted(2));
    sim.setValue(path("ActiveRtChannels/op1/ch1/127.0.0.1"), QString::number(moved.port()));
    ASSERT_TRUE(moved.waitForAccepted(1));
    ASSERT_TRUE(first.waitForOpen(1)) << "only the controller of ch1 went";
    EXPECT_EQ(row->controllers(QStringLiteral("127.0.0.1")).size(), 2);

    const int defaults = row->defaults;
    sim.deleteValues({ path("ActiveRtChannels/op1/ch1/127.0.0.2") });
    ASSERT_TRUE(second.waitForOpen(0));
    EXPECT_EQ(row->defaults, defaults + 1);
    EXPECT_EQ(row->controllerCount(), 2);

    for (const char* foreign : { "ActiveRtChannels/op2/ch1/127.0.0.2", "ActiveRtChannels/op1/ch2/127.0.0.2",
             "ActiveRtChannels/op1/127.0.0.2", "ActiveRtChannels/op1/ch1/x/127.0.0.2" })
        sim.setValue(path(foreign), QString::number(second.port()));
    sim.setValue(path("ActiveRtChannels/op1/ch1/127.0.0.2"), QString::number(second.port()));
    ASSERT_TRUE(second.waitForAccepted(2));
    EXPECT_EQ(row->controllerCount(), 3);
    EXPECT_EQ(second.acceptedCount(), 2) << "foreign changes made no connection";

    // Speech requests go out only with the voice button (left, the sum being right) checked.
    ASSERT_TRUE(moved.waitForLine(QStringLiteral("control s1 CHANNELUSAGE 0 0")));
    row->requestCts(3);
    row->setState(2);
    ASSERT_TRUE(moved.waitForLine(QStringLiteral("control s1 CHANNELUSAGE 1 1")));
    row->requestCts(3);
    ASSERT_TRUE(moved.waitForLine(QStringLiteral("control s1 SPEECHREQOP")));
    EXPECT_EQ(moved.commandTexts().filter(QStringLiteral("SPEECHREQOP ")),
        QStringList({ "control s1 SPEECHREQOP 3 normal" }));

    rowSignals.events.clear();
    ASSERT_TRUE(moved.sendLine(QStringLiteral("control: msg s1 SPEECHGRANTOP x")));
    ASSERT_TRUE(waitUntil([&] { return rowSignals.events.size() == 1; }));
    ASSERT_TRUE(moved.sendLine(QStringLiteral("control: msg s1 SPEECHREQOPWD")));
    ASSERT_TRUE(waitUntil([&] { return rowSignals.events.size() == 2; }));
    ASSERT_TRUE(moved.closeConnections());
    ASSERT_TRUE(waitUntil([&] { return rowSignals.events.size() == 3; }));
    EXPECT_EQ(rowSignals.events, QStringList({ "granted 7", "denied 7", "error 7" }));

    const int before = row->defaults;
    sim.stop();
    ASSERT_TRUE(waitUntil([&] { return row->controllerCount() == 0; }));
    EXPECT_EQ(row->defaults, before + 1);
    ASSERT_TRUE(first.waitForOpen(0));
    ASSERT_TRUE(second.waitForOpen(0));
    row.reset();
}

// A missing form: the critical line with the file and its error, and an inert row; a form without
// one of the named children: a critical line naming it.
TEST(CommunicationChannel, MissingFormOrChildLeavesAnInertRow)
{
    TestInstallation installation;
    ASSERT_TRUE(installForm());
    {
        LogCapture log;
        TestRow row(QStringLiteral("nosuch.ui"));
        const QStringList critical = log.messages(QtCriticalMsg);
        ASSERT_EQ(critical.size(), 1);
        EXPECT_TRUE(critical.at(0).contains(QStringLiteral("nosuch.ui"))) << qPrintable(critical.at(0));
        EXPECT_TRUE(critical.at(0).contains(QStringLiteral("No such file"))) << qPrintable(critical.at(0));
        EXPECT_EQ(row.getState(), 1);
        row.setState(4);
        row.requestCts(3);
        row.stopSending();
        row.swapChannels();
        row.addController(QStringLiteral("ch1"), QStringLiteral("127.0.0.1"), 1, Controller::VOICE_RADIO_CHANNEL);
        EXPECT_EQ(row.controllerCount(), 0);
        EXPECT_EQ(row.selectedChannelString(), QString());
        row.setEnabled(false);
    }
    QFile form(Configuration::getUiDirectory() + QStringLiteral("/radiochannel.ui"));
    ASSERT_TRUE(form.open(QIODevice::ReadOnly));
    QByteArray text = form.readAll();
    form.close();
    text.replace("name=\"selection\"", "name=\"other\"");
    QFile partial(Configuration::getUiDirectory() + QStringLiteral("/partial.ui"));
    ASSERT_TRUE(partial.open(QIODevice::WriteOnly));
    partial.write(text);
    partial.close();
    {
        LogCapture log;
        TestRow row(QStringLiteral("partial.ui"));
        const QStringList critical = log.messages(QtCriticalMsg);
        ASSERT_EQ(critical.size(), 1);
        EXPECT_TRUE(critical.at(0).contains(QStringLiteral("ColorComboBox \"selection\""))) << qPrintable(critical.at(0));
        row.left()->click();
        EXPECT_EQ(row.getState(), 1);
        row.requestCts(3);
    }
}
