// The main audio window in process, on an Xvfb of two screens, with the staged forms and plug-in
// and the mixer on ALSA's null device.
#include "shell/ZolWorkstation.h"

#include "shell/PedalSwitchSimulator.h"

#include "mixer/Mixer.h"
#include "widgets/annrtvolctrl.h"
#include "widgets/annrtvolctrldlg.h"
#include "widgets/announcement.h"
#include "widgets/comchannelvolctrl.h"
#include "widgets/headset.h"
#include "widgets/streammapping.h"
#include "widgets/voiceradio.h"
#include "widgets/workstationhelpers.h"
#include "widgets/workstationmixer.h"

#include "EventLoopHelpers.h"
#include "LogCapture.h"
#include "OwnedProcess.h"
#include "PanelForms.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QSlider>
#include <QWindow>

#include <memory>

#include <sys/resource.h>

using namespace workstation;

namespace {

// The flags as set: Qt adds the system-menu hint to a window with title-bar buttons.
int decorationFlags(const QWidget& window)
{
    return int(window.windowFlags() & ~Qt::WindowSystemMenuHint);
}

// The installation is shared by the whole suite, while the settings are reset for each case. The
// windows get the address of mapping and must not outlive it; as locals of the test bodies they
// are gone before the fixture is.
class MainWindowTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Held as a raw pointer so that the suite's teardown decides when it goes, not the
        // destruction of statics at exit.
        s_installation = PanelForms::installation().release();
        // The window's form loader looks in the installation's lib/designer only.
        QFile::link(PanelForms::stage() + QStringLiteral("/lib"), s_installation->path() + QStringLiteral("/lib"));
        // Written before any case runs, so that no window or mixer can come up with a real sound
        // device.
        s_installation->writeConfigurationFile(QStringLiteral("ZOL_Mixer.conf"), "[Mixer]\noutput=null\ninput=null\n");
    }

    static void TearDownTestSuite()
    {
        // The mixer is shut down before it is destroyed, and both happen while the installation
        // with its configuration file still exists.
        workstation::Mixer::getInstance()->shutdown();
        workstation::Mixer::destroy();
        delete s_installation;
        s_installation = nullptr;
    }

    void SetUp() override
    {
        // Each case starts from the defaults, but for an intercom port of its own (parallel runs).
        getSettings()->clear();
        // Port 0 lets the system pick a free port at binding.
        getSettings()->setValue(QStringLiteral("Intercom/port"), 0);
        getSettings()->sync();
    }

    // To be called before the window is built: the cases expect the constructor to have applied
    // these values.
    static void set(const QString& key, const QVariant& value)
    {
        getSettings()->setValue(key, value);
        getSettings()->sync();
    }

    static TestInstallation* s_installation;
    StreamMapping mapping;
};

TestInstallation* MainWindowTest::s_installation = nullptr;

} // namespace

TEST_F(MainWindowTest, PlacedFromTheSettings)
{
    {
        // The constructor alone shows the window; there is no call of show(). The three panels
        // start disabled and wait for a profile. The inner scope destroys this window before the
        // next ones are built.
        ZolWorkstation window(&mapping);
        EXPECT_EQ(decorationFlags(window), 0x02000801) << "frameless by default";
        EXPECT_EQ(window.windowTitle(), "ZOL_Workstation");
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(window.size(), QSize(1280, 1024));
        EXPECT_EQ(window.windowHandle()->screen(), QGuiApplication::screens().at(0));
        EXPECT_FALSE(window.findChild<VoiceRadio*>("voiceradio")->isEnabled());
        EXPECT_FALSE(window.findChild<Headset*>("headset")->isEnabled());
        EXPECT_FALSE(window.findChild<Announcement*>("announcement")->isEnabled());
    }
    // The rows need exactly two screens: index 1 has to exist, and index 2 has to be the first one
    // out of range.
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    // The window's own mode goes before the general one: "decorated" in General with "normal" in
    // AudioWindow stays frameless. A null string leaves its key unset. Screens count from 0, so
    // asking for screen 2 falls back to screen 0 with a warning.
    const struct
    {
        const char* name;
        QString general;
        QString audio;
        int screen;
        int flags;
        int onScreen;
        bool warned;
    } rows[] = {
        { "general decorated in any case", "DeCoRaTeD", QString(), 1, 0x0A00D001, 1, false },
        { "window mode normal", "decorated", "normal", 0, 0x02000801, 0, false },
        { "window mode decorated", QString(), "Decorated", 0, 0x0A00D001, 0, false },
        { "screen 2 of two", QString(), QString(), 2, 0x02000801, 0, true },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Without this the values of the row before would still apply: the third row leaves the
        // general mode unset, after the second has set it to "decorated".
        getSettings()->clear();
        if (!row.general.isNull())
            set("General/windowMode", row.general);
        if (!row.audio.isNull())
            set("AudioWindow/windowMode", row.audio);
        set("AudioWindow/screen", row.screen);
        set("AudioWindow/size", QSize(1100, 900));
        set("AudioWindow/corner", QPoint(20, 30));
        set("AudioWindow/title", "Audio");
        // Has to exist before the window, since the fallback warning is logged during
        // construction.
        LogCapture log;
        ZolWorkstation window(&mapping);
        EXPECT_EQ(decorationFlags(window), row.flags);
        EXPECT_EQ(window.windowHandle()->screen(), QGuiApplication::screens().at(row.onScreen));
        EXPECT_EQ(window.size(), QSize(1100, 900));
        // The configured corner is expected unchanged on either screen, with no offset for the
        // second one.
        EXPECT_EQ(window.pos(), QPoint(20, 30));
        EXPECT_EQ(window.windowTitle(), "Audio");
        const QString warning = "Cannot put ZolWorkstation onto screen 2, falling back to screen 0";
        // Compared with the flag instead of just required, so a warning for a valid screen fails
        // as well.
        EXPECT_EQ(log.contains(QtWarningMsg, warning), row.warned);
    }
}

TEST_F(MainWindowTest, AudioDialogProfileChangesOnlyItsFields)
{
    set("AudioWindow/size", QSize(1100, 900));
    set("AudioWindow/corner", QPoint(20, 30));
    ZolWorkstation window(&mapping);
    const QRect before = window.geometry();

    // Each field is a pointer, and null means "leave as it is". With only the width set, the left
    // and top edges have to stay.
    AudioDialogProfile widthOnly;
    widthOnly.width = std::make_shared<const int>(1000);
    window.setAudioDialogProfile(widthOnly);
    EXPECT_EQ(window.geometry().left(), before.left());
    // QRect::right() is left + width - 1, hence 999 for a width of 1000.
    EXPECT_EQ(window.geometry().right(), before.left() + 999);
    EXPECT_EQ(window.geometry().top(), before.top());

    AudioDialogProfile some;
    some.x = std::make_shared<const int>(50);
    some.title = std::make_shared<const QString>("Sprechplatz");
    // Changing the window flags hides a QWidget, so the window has to show itself again
    // afterwards; the visibility check below depends on that.
    some.window_decoration = std::make_shared<const bool>(true);
    window.setAudioDialogProfile(some);
    EXPECT_EQ(window.geometry().left(), 50);
    EXPECT_EQ(window.width(), 1000) << "x alone moves the window";
    EXPECT_EQ(window.windowTitle(), "Sprechplatz");
    EXPECT_EQ(decorationFlags(window), 0x0A00D001);
    EXPECT_TRUE(window.isVisible()) << "shown again after the flags changed";

    AudioDialogProfile hidden;
    hidden.visible = std::make_shared<const bool>(false);
    window.setAudioDialogProfile(hidden);
    EXPECT_FALSE(window.isVisible());
    // An empty profile changes nothing: it neither brings the hidden window back nor resets the
    // title.
    window.setAudioDialogProfile(AudioDialogProfile());
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.windowTitle(), "Sprechplatz");
}

TEST_F(MainWindowTest, VolumeDialogReportsChangesAsLines)
{
    ZolWorkstation window(&mapping);
    QStringList lines;
    QObject::connect(&window, &ZolWorkstation::rcpMessage, [&](const QString& line) { lines << line; });
    // The dialog does not exist until a profile is applied, so callers have to expect null here.
    EXPECT_EQ(window.volumeDialog(), nullptr);

    ChannelName channel;
    channel.name = "ch";
    channel.volume = 3;
    // Setting only stores the profile; the apply call after it builds the rows and enables the
    // panel. The second channel has no name and must not get a slider.
    window.setRtProfile({ channel, ChannelName() }, { ChannelState(), ChannelState() }, "status");
    window.applyRtProfile();
    ASSERT_NE(window.volumeDialog(), nullptr);
    EXPECT_TRUE(window.findChild<VoiceRadio*>("voiceradio")->isEnabled());
    ComChannelVolCtrl* rows = AnnRtVolCtrl::getRtCtrls();
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->getDefaultVol("ch"), 3);
    // Applying the radio profile again shows the same rows.
    window.applyRtProfile();
    // Fetched again, since a pointer taken before the second apply need not belong to the rows now
    // shown.
    rows = AnnRtVolCtrl::getRtCtrls();
    const QList<QSlider*> sliders = rows->findChildren<QSlider*>();
    ASSERT_EQ(sliders.size(), 1) << "no row for the empty name";
    sliders.first()->setValue(-5);
    // The whole list is compared: moving the slider gives one line, and applying the profile twice
    // before it gave none.
    EXPECT_EQ(lines, QStringList{ "252 \"ch\" -5 RTVOLUMEUSER" });

    // One group has the channels "group" and "a1", the other only "solo" and no name of its own.
    // The entry named like its group gets no slider, so three entries give two sliders, "a1"
    // first.
    AnnouncementState announcements;
    AnnouncementGroup group;
    group.name.name = "group";
    ChannelName first;
    first.name = "group";
    ChannelName second;
    second.name = "a1";
    group.channels = { first, second };
    AnnouncementGroup single;
    ChannelName only;
    only.name = "solo";
    single.channels = { only };
    announcements.groups = { group, single };
    window.setAnnProfile(announcements);
    window.applyAnnProfile();
    ComChannelVolCtrl* annRows = AnnRtVolCtrl::getAnnCtrls();
    const QList<QSlider*> annSliders = annRows->findChildren<QSlider*>();
    ASSERT_EQ(annSliders.size(), 2) << "the entries but the group's own name, and a single entry";
    annSliders.first()->setValue(7);
    EXPECT_EQ(lines.last(), "253 \"a1\" 7 ANNVOLUMEUSER");
    EXPECT_TRUE(window.findChild<Announcement*>("announcement")->isEnabled());

    // Applied once, the profile belongs to the panel: a second apply only says so.
    LogCapture log;
    window.applyAnnProfile();
    EXPECT_TRUE(log.contains(QtDebugMsg, "no stored announcement profile"));
    // Unlike the radio profile, which can be applied again with the same rows, the announcement
    // profile is used up by the first apply, and a second one leaves no rows.
    EXPECT_TRUE(AnnRtVolCtrl::getAnnCtrls()->findChildren<QSlider*>().isEmpty());

    // Disabling hides the dialog but keeps the object, so the pointer can still be used below.
    window.disablePanels();
    EXPECT_FALSE(window.volumeDialog()->isVisible());
    EXPECT_FALSE(window.findChild<VoiceRadio*>("voiceradio")->isEnabled());
}

TEST_F(MainWindowTest, OpenFileLimitFromTheSettings)
{
    // The limit belongs to the whole process, so the value found here is put back at the end for
    // the cases that follow.
    rlimit original = {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    // Asks the kernel for the limit in force instead of relying on the log line. The first number
    // behind the label is the soft limit, the second the hard one. If the file cannot be opened,
    // the empty string fails the comparison.
    const auto softLimitOfProc = [] {
        QFile limits("/proc/self/limits");
        if (!limits.open(QIODevice::ReadOnly))
            return QString();
        const QRegularExpressionMatch match
            = QRegularExpression("Max open files\\s+(\\d+)").match(QString::fromLatin1(limits.readAll()));
        return match.captured(1);
    };
    {
        LogCapture log;
        set("General/FdLimit", QString::number(original.rlim_cur));
        ZolWorkstation window(&mapping);
        EXPECT_FALSE(log.contains(QtDebugMsg, "setting RLIMIT_NOFILE")) << "equal to the current limit";
    }
    {
        rlimit lowered = original;
        // The soft limit has to start below the hard one, or there would be nothing to raise: a
        // hard limit of 4096 gives 512, one of 400 gives 200. The hard limit stays, since an
        // ordinary process could not raise it again.
        lowered.rlim_cur = original.rlim_max > 512 ? 512 : original.rlim_max / 2;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        LogCapture log;
        set("General/FdLimit", QString::number(quint64(original.rlim_max) + 1000));
        ZolWorkstation window(&mapping);
        // The setting asks for 1000 more than the hard limit allows, and the window settles for
        // the hard limit instead of failing.
        EXPECT_EQ(softLimitOfProc(), QString::number(original.rlim_max));
        EXPECT_TRUE(log.contains(QtDebugMsg,
            QString("ZOL_Workstation::ZOL_Workstation(): setting RLIMIT_NOFILE to %1").arg(original.rlim_max)));
    }
    ::setrlimit(RLIMIT_NOFILE, &original);
}

TEST_F(MainWindowTest, PedalOnAPtyAndTheKeyboardSimulator)
{
    // Creates two linked ptys and has to keep running as long as the window uses one of them,
    // because they vanish with the process.
    OwnedProcess socat;
    // The names of the ptys come as log messages on standard error, which peek() sees only when
    // the channels are merged.
    socat.setProcessChannelMode(QProcess::MergedChannels);
    socat.start("socat", { "-d", "-d", "pty,raw,echo=0", "pty,raw,echo=0" });
    ASSERT_TRUE(socat.waitForStarted(10000));
    QString pty;
    ASSERT_TRUE(waitUntil([&] {
        socat.waitForReadyRead(100);
        // peek() leaves the output in the buffer, so a message that arrives in pieces is matched
        // as a whole on a later round. The first of the two names is taken.
        pty = QRegularExpression("PTY is (/dev/pts/\\d+)").match(QString::fromLocal8Bit(socat.peek(4096))).captured(1);
        return !pty.isEmpty();
    }));
    set("PedalSwitch/interface", pty);
    set("PedalSwitch/simulationKeyCode", "0x01000030");
    // The simulator is one object per process. It must not exist yet, so that the check after the
    // window's construction proves that the key code in the settings created it.
    EXPECT_EQ(PedalSwitchSimulator::getInstance(), nullptr);
    LogCapture log;
    ZolWorkstation window(&mapping);
    ASSERT_NE(PedalSwitchSimulator::getInstance(), nullptr);
    // The port is worked on in the pedal's own thread, so its error turns up some time after the
    // constructor has returned and has to be waited for.
    EXPECT_TRUE(waitUntil([&] {
        for (const QString& line : log.messages(QtCriticalMsg)) {
            if (line.contains(" onPedalSwitchError Device " + pty + " "))
                return true;
        }
        return false;
    }, 20000)) << qPrintable(log.messages(QtCriticalMsg).join('\n'));

    // F1 anywhere in the application keys the simulated pedal: the headset shows it.
    QLabel* ptt = window.findChild<QLabel*>("pttLabel");
    ASSERT_NE(ptt, nullptr);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    // sendEvent() delivers before it returns, so the label can be read at once, without running
    // the event loop.
    QCoreApplication::sendEvent(&window, &press);
    EXPECT_FALSE(ptt->text().isEmpty());
}
