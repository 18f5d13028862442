/*
 * Runs the main audio window: it loads the form, finds the panels in it and wires pedal, radio,
 * announcement and intercom together. Profiles take two steps: setRtProfile and setAnnProfile only
 * store them, and the matching apply methods fill the volume dialog and hand them to the panels.
 * Starting voice on the radio or announcement panel tells the other one and stops the intercom
 * conference, whose own state is passed to both. A form that can't be opened or a panel that can't
 * be found ends the process with code 3.
 */
#include "shell/ZolWorkstation.h"

#include "intercom/IntercomContext.h"
#include "shell/PedalSwitch.h"
#include "shell/PedalSwitchSimulator.h"
#include "shell/RcpReplies.h"
#include "shell/UiForm.h"

#include "streaming/ZOL_StreamingConfig.h"
#include "widgets/announcement.h"
#include "widgets/annrtvolctrl.h"
#include "widgets/annrtvolctrldlg.h"
#include "widgets/comchannelvolctrl.h"
#include "widgets/headset.h"
#include "widgets/intercomcontrol.h"
#include "widgets/intercomdirectory.h"
#include "widgets/voiceradio.h"
#include "widgets/workstationhelpers.h"

#include "Configuration.h"
#include "FFMpegInit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <QFile>
#include <QHostInfo>
#include <QIcon>
#include <QKeyEvent>
#include <QSettings>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>

#include <sys/resource.h>

namespace workstation {

namespace {

constexpr Qt::WindowFlags kDecorated = Qt::Window | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint
    | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint;
constexpr Qt::WindowFlags kFrameless = Qt::Window | Qt::FramelessWindowHint | Qt::CustomizeWindowHint;

// The supervisor starts the workstation again; the mixing thread already runs, so the process
// ends at once instead of unwinding half a window.
[[noreturn]] void endProcess(int code)
{
    // _Exit flushes no stdio buffers and runs no static destructors, so without this line buffered
    // log output could be lost.
    std::fflush(nullptr);
    std::_Exit(code);
}

// position: the source position of the caller, which the log line names.
template <typename Panel>
Panel* findPanel(QWidget* window, const char* name, const QString& position)
{
    // Both the class and the object name must match. The caller never gets null, because a missing
    // panel ends the process.
    Panel* panel = window->findChild<Panel*>(QLatin1String(name));
    if (!panel) {
        qCritical("%s Widget %s could not loaded", qUtf8Printable(position), name);
        endProcess(3);
    }
    return panel;
}

// A missing setting, or one that is no number, gives 0.
quint64 delaySetting(const char* key)
{
    return getSettings()->value(QLatin1String(key), 0).toULongLong();
}

} // namespace

ZolWorkstation::ZolWorkstation(StreamMapping* mapping)
    : QWidget(nullptr)
    , m_streamMapping(mapping)
{
    bool ok = false;
    // Base 0 lets the setting be written in decimal or hexadecimal: "65" and "0x41" both give 65.
    // A missing setting gives 0, which creates no simulator.
    const int keyCode = getSettings()->value(QStringLiteral("PedalSwitch/simulationKeyCode"), 0).toString().toInt(&ok, 0);
    // Has to come before the getInstance test further down, which makes the simulator's
    // connections only if there is one.
    if (ok && keyCode != 0)
        PedalSwitchSimulator::create(keyCode);
    applyFdLimit();
    // The order matters from here: restoreDefaultState and startPedal both use panels that setupUi
    // finds.
    setupUi();
    restoreDefaultState();
    m_announcement->setStreamMapping(m_streamMapping);
    startPedal();

    connect(m_voiceRadio, &VoiceRadio::voiceChannelToggled, this, &ZolWorkstation::onRadioVoiceToggled);
    connect(m_voiceRadio, &VoiceRadio::sumChannelActivated, this, &ZolWorkstation::onRadioSumActivated);
    connect(m_announcement, &Announcement::voiceChannelToggled, this, &ZolWorkstation::onAnnouncementVoiceToggled);
    connect(m_intercom, &intercom::Context::conferenceStateChanged, this, &ZolWorkstation::onIntercomStateChanged);
    if (PedalSwitchSimulator* simulator = PedalSwitchSimulator::getInstance()) {
        connect(this, &ZolWorkstation::sigKeyPressed, simulator, &PedalSwitchSimulator::slotKeyPressEvent);
        connect(simulator, &PedalSwitchSimulator::pressed, m_headset, &Headset::pedalSwitchPressed);
        connect(simulator, &PedalSwitchSimulator::released, m_headset, &Headset::pedalSwitchReleased);
        connect(simulator, &PedalSwitchSimulator::pressed, m_voiceRadio, qOverload<>(&VoiceRadio::onPedalSwitchPressed));
        connect(simulator, &PedalSwitchSimulator::released, m_voiceRadio, qOverload<>(&VoiceRadio::onPedalSwitchReleased));
        connect(simulator, &PedalSwitchSimulator::pressed, m_announcement,
            qOverload<>(&Announcement::onPedalSwitchPressed));
        connect(simulator, &PedalSwitchSimulator::released, m_announcement,
            qOverload<>(&Announcement::onPedalSwitchReleased));
    }
    // A filter on the application sees the key presses of all its widgets, so the simulated pedal
    // works wherever the focus is.
    qApp->installEventFilter(this);

    ZOL_StreamingConfig::setH264LiveDelay(delaySetting("ZOL_Streaming/H264LiveStreamingDelay"));
    ZOL_StreamingConfig::setMpeg4LiveDelay(delaySetting("ZOL_Streaming/Mpeg4LiveStreamingDelay"));
    ZOL_StreamingConfig::setJpegLiveDelay(delaySetting("ZOL_Streaming/JpegLiveStreamingDelay"));
    initFFMpeg();
}

ZolWorkstation::~ZolWorkstation()
{
    shutdownFFMpeg();
    // The filter goes before the members are deleted, so no key press reaches a half-destroyed
    // window.
    qApp->removeEventFilter(this);
    delete m_pedalSwitch; // stops the thread first
    // Set only while a stored announcement profile waits to be applied; after applyAnnProfile it
    // is null and the delete does nothing.
    delete m_annProfile;
    // Deleted in the body, while m_userText, whose address it was given, still exists.
    delete m_intercom;
}

void ZolWorkstation::applyFdLimit()
{
    rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        qWarning("ZOL_Workstation::ZOL_Workstation(): getrlimit failed");
        return;
    }
    // Without the setting the process keeps the limit it was started with.
    const QVariant setting = getSettings()->value(QStringLiteral("General/FdLimit"));
    if (!setting.isValid())
        return;
    const rlim_t wanted = rlim_t(setting.toUInt());
    // The hard limit is the ceiling: a setting of 100000 with a hard limit of 4096 gives 4096.
    const rlim_t soft = wanted < limit.rlim_max ? wanted : limit.rlim_max;
    if (soft == limit.rlim_cur)
        return;
    // Only the soft limit changes. The hard one is written back as read, since an unprivileged
    // process can't raise it.
    limit.rlim_cur = soft;
    if (::setrlimit(RLIMIT_NOFILE, &limit) == 0)
        qDebug("ZOL_Workstation::ZOL_Workstation(): setting RLIMIT_NOFILE to %u", unsigned(soft));
    else
        qWarning("ZOL_Workstation::ZOL_Workstation(): failed setting RLIMIT_NOFILE to %u", unsigned(soft));
}

void ZolWorkstation::setupUi()
{
    const QString uiDirectory = Configuration::getUiDirectory();
    const UiForm form = loadUiForm(QStringLiteral("zolworkstation.ui"), this);
    if (!form.opened) {
        qCritical("%s %s: %s", ZOL_CODE_POSITION, qUtf8Printable(form.path), qUtf8Printable(form.errorText));
        endProcess(3);
    }
    auto* layout = new QVBoxLayout(this);
    // A form that opened but couldn't be built has no widget; the first findPanel below then ends
    // the process.
    if (form.widget)
        layout->addWidget(form.widget);
    setWindowIcon(QIcon(uiDirectory + QStringLiteral("/speaker.png")));

    // Taken once here, so the log names setupUi as the place and not the helper.
    const QString position = getCodePosition(__FILE__, __LINE__, __func__);
    m_voiceRadio = findPanel<VoiceRadio>(this, "voiceradio", position);
    m_intercomControl = findPanel<IntercomControl>(this, "intercomControl", position);
    m_headset = findPanel<Headset>(this, "headset", position);
    m_announcement = findPanel<Announcement>(this, "announcement", position);
    m_intercomDirectory = findPanel<IntercomDirectory>(this, "intercomDirectory", position);
    // Matches slots to children by object name, so the form's widgets must exist by now.
    QMetaObject::connectSlotsByName(this);
    // The context gets the address of m_userText, not a copy made here; setUserProfile later
    // changes the text in place, with the context disabled.
    m_intercom = new intercom::Context(&m_userText, m_intercomControl, m_intercomDirectory, this);
    // Last, because it touches the panels and the intercom context created just above.
    disablePanels();
}

void ZolWorkstation::startPedal()
{
    m_pedalSwitch = new PedalSwitch(getSettings()->value(QStringLiteral("PedalSwitch/interface")).toString(), 10000,
        490000);
    // The connections are made before the thread starts, so an error or press right after the
    // start isn't missed.
    connect(m_pedalSwitch, &PedalSwitch::error, this, &ZolWorkstation::onPedalSwitchError);
    connect(m_pedalSwitch, &PedalSwitch::pressed, m_voiceRadio, qOverload<>(&VoiceRadio::onPedalSwitchPressed));
    connect(m_pedalSwitch, &PedalSwitch::pressed, m_announcement, qOverload<>(&Announcement::onPedalSwitchPressed));
    connect(m_pedalSwitch, &PedalSwitch::released, m_voiceRadio, qOverload<>(&VoiceRadio::onPedalSwitchReleased));
    connect(m_pedalSwitch, &PedalSwitch::released, m_announcement, qOverload<>(&Announcement::onPedalSwitchReleased));
    m_pedalSwitch->start(QThread::InheritPriority);
}

void ZolWorkstation::connectPanels(QObject* receiver)
{
    // These connections are made by name at run time: the receiver must have slots with exactly
    // these signatures, otherwise Qt only logs a warning. A second call with the same receiver
    // would connect it twice.
    connect(m_headset, SIGNAL(balanceChanged(int)), receiver, SLOT(onBalanceChanged(int)));
    connect(m_headset, SIGNAL(volumeChanged(int)), receiver, SLOT(onVolumeChanged(int)));
    connect(m_headset, SIGNAL(frequencyChanged(int)), receiver, SLOT(onFrequencyChanged(int)));
    connect(m_headset, SIGNAL(highpassFilterToggled(bool)), receiver, SLOT(onHighpassFilterToggled(bool)));
    connect(m_headset, SIGNAL(lowpassFilterToggled(bool)), receiver, SLOT(onLowpassFilterToggled(bool)));
    connect(m_headset, SIGNAL(notchFilterToggled(bool)), receiver, SLOT(onNotchFilterToggled(bool)));
    connect(m_headset, SIGNAL(channelStatusSet(int)), receiver, SLOT(onSumChannelSet(int)));
    // Handled by the window itself, which owns the volume dialog, and not by the receiver.
    connect(m_headset, &Headset::comChannelVolumesClicked, this, &ZolWorkstation::onComChannelVolClicked);
    connect(m_voiceRadio, SIGNAL(channelStateChanged(rcid_t, const QString&, int)), receiver,
        SLOT(onChannelStateChanged(rcid_t, const QString&, int)));
}

// Only numbers that are too high fall back: with two screens, 2 becomes 0. A negative number
// passes through, and placeOnScreen then leaves the window where it is.
int ZolWorkstation::checkedScreen(int screen) const
{
    if (screen >= QGuiApplication::screens().size()) {
        qWarning("%s Cannot put ZolWorkstation onto screen %i, falling back to screen 0", ZOL_CODE_POSITION, screen);
        return 0;
    }
    return screen;
}

void ZolWorkstation::placeOnScreen(int screen)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screen < 0 || screen >= screens.size())
        return;
    // windowHandle() may be null until a native window exists; winId() forces its creation.
    winId(); // a native window to place
    windowHandle()->setScreen(screens.at(screen));
}

void ZolWorkstation::restoreDefaultState()
{
    QSettings* settings = getSettings();
    const int screen = checkedScreen(settings->value(QStringLiteral("AudioWindow/screen"), 0).toInt());
    setWindowTitle(settings->value(QStringLiteral("AudioWindow/title"), QStringLiteral("ZOL_Workstation")).toString());
    // The general mode serves only as the default for the audio window's own mode, which wins when
    // it is set.
    const bool generalDecorated = settings->value(QStringLiteral("General/windowMode"), QStringLiteral("frameless"))
                                      .toString()
                                      .compare(QLatin1String("decorated"), Qt::CaseInsensitive)
        == 0;
    const QString mode = settings
                             ->value(QStringLiteral("AudioWindow/windowMode"),
                                 generalDecorated ? QStringLiteral("decorated") : QStringLiteral("normal"))
                             .toString();
    // Anything but "decorated", in either case, gives a frameless window, the default "normal"
    // included.
    setWindowFlags(mode.compare(QLatin1String("decorated"), Qt::CaseInsensitive) == 0 ? kDecorated : kFrameless);
    showNormal();
    // The screen is chosen before size and corner, so the stored geometry is the last to be
    // applied.
    placeOnScreen(screen);
    resize(settings->value(QStringLiteral("AudioWindow/size"), QSize(1280, 1024)).toSize());
    move(settings->value(QStringLiteral("AudioWindow/corner"), QPoint(0, 0)).toPoint());
    // The window was shown above for placing; the stored visibility decides only now whether it
    // stays visible.
    setVisible(settings->value(QStringLiteral("AudioWindow/visible"), true).toBool());
    m_voiceRadio->restoreDefaultState();
    m_announcement->restoreDefaultState();
    m_intercomControl->restoreDefaultState();
}

void ZolWorkstation::setDecorated(bool decorated)
{
    // Changing the flags hides a window, so its visibility is read first and restored afterwards.
    const bool wasVisible = isVisible();
    setWindowFlags(decorated ? kDecorated : kFrameless);
    if (wasVisible)
        show();
}

// Null fields change nothing, so a profile may carry a single setting.
void ZolWorkstation::setAudioDialogProfile(const AudioDialogProfile& profile)
{
    if (profile.display_number)
        placeOnScreen(checkedScreen(*profile.display_number));
    if (profile.title)
        setWindowTitle(*profile.title);
    if (profile.visible)
        setVisible(*profile.visible);
    if (profile.x || profile.y || profile.width || profile.height) {
        // Starts from the current geometry, so fields that are absent keep their values. Moving an
        // edge with moveLeft or moveTop keeps the size.
        QRect area = geometry();
        if (profile.x)
            area.moveLeft(*profile.x);
        if (profile.y)
            area.moveTop(*profile.y);
        // The right edge is inclusive: left 100 and width 640 give right 739. The height works the
        // same way.
        if (profile.width)
            area.setRight(area.left() + *profile.width - 1);
        if (profile.height)
            area.setBottom(area.top() + *profile.height - 1);
        setGeometry(area);
    }
    // Follows the visibility above, so setDecorated shows the window again only if the profile
    // leaves it visible.
    if (profile.window_decoration)
        setDecorated(*profile.window_decoration);
    // Pairs each colour with the setter of both panels, so the two can't drift apart. The entries
    // refer to the profile's own fields and are used only within this call.
    const struct
    {
        const AudioDialogProfile::Shared<QColor>& colour;
        void (VoiceRadio::*radio)(const QColor&);
        void (Announcement::*announcement)(const QColor&);
    } both[] = {
        { profile.request_color, &VoiceRadio::setBlinkColor, &Announcement::setBlinkColor },
        { profile.send_color, &VoiceRadio::setAirtimeColor, &Announcement::setAirtimeColor },
        { profile.request_denied_color, &VoiceRadio::setDeniedColor, &Announcement::setDeniedColor },
        { profile.override_color, &VoiceRadio::setOverrideColor, &Announcement::setOverrideColor },
        { profile.activity_color, &VoiceRadio::setTrafficColor, &Announcement::setTrafficColor },
        { profile.ew_color, &VoiceRadio::setEwColor, &Announcement::setEwColor },
    };
    for (const auto& panels : both) {
        if (!panels.colour)
            continue;
        (m_voiceRadio->*panels.radio)(*panels.colour);
        (m_announcement->*panels.announcement)(*panels.colour);
    }
    // The incoming call colour concerns the intercom control alone, so it stays outside the table.
    if (profile.incoming_intercom_color)
        m_intercomControl->setBlinkColor(*profile.incoming_intercom_color);
}

void ZolWorkstation::setVolume(int dB) { m_headset->setVolume(dB); }
void ZolWorkstation::setBalance(int balance) { m_headset->setBalance(balance); }
void ZolWorkstation::setFrequency(int hz) { m_headset->setFrequency(hz); }
void ZolWorkstation::setFilterState(int mask, bool on) { m_headset->setFilterState(mask, on); }
void ZolWorkstation::setupNotchFilter(int frequency, int bandwidth, double gain)
{
    m_headset->setupNotchFilter(frequency, bandwidth, gain);
}
void ZolWorkstation::toggleLowpassFilter(bool on) { m_headset->toggleLowpassFilter(on); }
void ZolWorkstation::toggleHighpassFilter(bool on) { m_headset->toggleHighpassFilter(on); }
void ZolWorkstation::toggleNotchFilter(bool on) { m_headset->toggleNotchFilter(on); }
int ZolWorkstation::getMinimumMasterVolume() const { return m_headset->getMinimumMasterVolume(); }
int ZolWorkstation::getMaximumMasterVolume() const { return m_headset->getMaximumMasterVolume(); }

// Only stores the profile; nothing shows until applyRtProfile. It stays stored after that and can
// be applied again.
void ZolWorkstation::setRtProfile(const QList<ChannelName>& names, const std::vector<ChannelState>& states,
    const QString& statusLine)
{
    m_rtChannelNames = names;
    m_rtChannelStates = states;
    m_rtStatusLine = statusLine;
}

void ZolWorkstation::setAnnProfile(const AnnouncementState& profile)
{
    // Drops a profile that was stored but never applied, as only the newest one counts. An applied
    // one is no longer held here.
    delete m_annProfile;
    m_annProfile = new AnnouncementState(profile);
}

void ZolWorkstation::disablePanels()
{
    m_voiceRadio->setEnabled(false);
    m_headset->setEnabled(false);
    m_announcement->setEnabled(false);
    m_intercom->setEnabled(false);
    // The dialog is created on first need, and the first call, from setupUi, comes before that.
    if (m_volumeDialog)
        m_volumeDialog->hide();
}

void ZolWorkstation::setUserProfile(const QString& identity, char announcementPriority, char radioPriority)
{
    // The intercom is off while the user text and priorities change, and is switched on again at
    // the end. The radio and announcement panels stay as they are; they are enabled by the apply
    // methods.
    m_intercom->setEnabled(false);
    // Both parts are filled in by one arg call, so a percent sequence in the identity isn't taken
    // for a placeholder. Identity "op1" on host "desk3" gives "op1 [desk3]".
    m_userText = QStringLiteral("%1 [%2]").arg(identity, QHostInfo::localHostName());
    m_voiceRadio->setPriority(radioPriority);
    m_announcement->setPriority(announcementPriority);
    m_headset->setEnabled(true);
    m_intercom->setEnabled(true);
}

void ZolWorkstation::deleteRtProfile()
{
    m_voiceRadio->deleteProfile();
    m_voiceRadio->setEnabled(false);
    // Without the dialog there are no volume controls to clear; ensureVolumeDialog creates it
    // later.
    if (m_volumeDialog)
        m_volumeDialog->getCtrl()->resetRtCtrls();
}

void ZolWorkstation::deleteAnnProfile()
{
    m_announcement->setEnabled(false);
    // The button state goes out after the panel is disabled and before its profile is deleted.
    m_announcement->sendButtonState();
    m_announcement->deleteProfile();
    if (m_volumeDialog)
        m_volumeDialog->getCtrl()->resetAnnCtrls();
}

void ZolWorkstation::setStatusLine(const QString& text)
{
    m_voiceRadio->setStatusLine(text);
}

void ZolWorkstation::updateSumChannels()
{
    m_headset->updateSumChannel();
    m_voiceRadio->updateSumChannel();
    m_announcement->updateSumChannel();
}

// Creates the dialog at most once, and its connections with it, so repeated profiles or clicks
// don't double the volume messages.
void ZolWorkstation::ensureVolumeDialog()
{
    if (m_volumeDialog)
        return;
    m_volumeDialog = new AnnRtVolCtrlDlg(m_streamMapping, this);
    connect(m_volumeDialog->getCtrl(), &AnnRtVolCtrl::rtChannelVolumeChanged, this,
        &ZolWorkstation::onRtChannelVolumeChanged);
    connect(m_volumeDialog->getCtrl(), &AnnRtVolCtrl::annChannelVolumeChanged, this,
        &ZolWorkstation::onAnnChannelVolumeChanged);
}

void ZolWorkstation::applyRtProfile()
{
    updateSumChannels();
    ensureVolumeDialog();
    // The old controls are cleared first, so applying a profile again doesn't add its channels
    // twice.
    m_volumeDialog->getCtrl()->resetRtCtrls();
    for (const ChannelName& name : qAsConst(m_rtChannelNames)) {
        // Unnamed entries get no volume control, yet the panel below receives the full list, so
        // names and states are passed on as stored.
        if (!name.name.isEmpty())
            AnnRtVolCtrl::getRtCtrls()->addChannel(name.name, name.volume);
    }
    m_voiceRadio->setEnabled(true);
    m_voiceRadio->setStatusLine(m_rtStatusLine);
    m_voiceRadio->setProfile(m_rtChannelNames, m_rtChannelStates);
}

void ZolWorkstation::applyAnnProfile()
{
    updateSumChannels();
    ensureVolumeDialog();
    m_volumeDialog->getCtrl()->resetAnnCtrls();
    if (!m_annProfile) {
        // Applied once already (the panel owns it now) or never stored.
        qDebug("%s no stored announcement profile", ZOL_CODE_POSITION);
        return;
    }
    for (const AnnouncementGroup& group : qAsConst(m_annProfile->groups)) {
        // In a group of several channels the first entry gets no volume control: three channels
        // give the second and third. A group of one uses that one.
        const QList<ChannelName> entries = group.channels.size() > 1 ? group.channels.mid(1) : group.channels;
        for (const ChannelName& entry : entries) {
            if (!entry.name.isEmpty())
                AnnRtVolCtrl::getAnnCtrls()->addChannel(entry.name, entry.volume);
        }
    }
    m_announcement->setEnabled(true);
    // The panel takes over the profile here, after the loop above has finished reading it.
    m_announcement->setProfile(m_annProfile);
    // Gives up the pointer, so neither the destructor nor the next setAnnProfile deletes what the
    // panel owns.
    m_annProfile = nullptr;
}

void ZolWorkstation::onVideoMuteStateChanged(bool mute)
{
    qDebug("%s %s", ZOL_CODE_POSITION, mute ? "true" : "false");
    // The flag is inverted: muted video passes false to the radio panel, unmuted video true.
    m_voiceRadio->onOverrideSumV(!mute);
}

bool ZolWorkstation::eventFilter(QObject* obj, QEvent* event)
{
    // The event type guarantees the cast. The key press is only observed and still goes on to its
    // receiver through the base class result.
    if (event->type() == QEvent::KeyPress)
        emit sigKeyPressed(static_cast<QKeyEvent*>(event));
    return QWidget::eventFilter(obj, event);
}

void ZolWorkstation::closeEvent(QCloseEvent* event)
{
    // Closing this window ends the application's event loop, not just the window.
    QCoreApplication::quit();
    event->accept();
}

void ZolWorkstation::onPedalSwitchError(QString msg)
{
    qCritical("%s Device %s %s", ZOL_CODE_POSITION, qUtf8Printable(m_pedalSwitch->interfaceName()),
        qUtf8Printable(msg));
}

void ZolWorkstation::onRadioVoiceToggled(bool enabled)
{
    // The other panel learns of both the start and the end, but only a start stops the conference;
    // releasing voice doesn't bring it back.
    m_announcement->onOverrideVoiceR(enabled);
    if (enabled)
        m_intercom->stopConference();
    emit voiceChannelToggled(enabled);
}

void ZolWorkstation::onAnnouncementVoiceToggled(bool enabled)
{
    // The mirror of onRadioVoiceToggled: both end in the same signal, so its receivers can't tell
    // which panel caused it.
    m_voiceRadio->onOverrideVoiceA(enabled);
    if (enabled)
        m_intercom->stopConference();
    emit voiceChannelToggled(enabled);
}

void ZolWorkstation::onIntercomStateChanged(bool enable)
{
    // Both panels get the conference state, on and off alike.
    m_voiceRadio->onOverrideVoiceI(enable);
    m_announcement->onOverrideVoiceI(enable);
}

void ZolWorkstation::onRadioSumActivated()
{
    qDebug("%s", ZOL_CODE_POSITION);
    emit sumOverrideStopped();
}

void ZolWorkstation::onComChannelVolClicked()
{
    // A click may come before any profile was applied, so the dialog might not exist yet.
    ensureVolumeDialog();
    m_volumeDialog->show();
}

void ZolWorkstation::onRtChannelVolumeChanged(QString channel, int voldb)
{
    // Turns a change in the volume dialog into a message text with channel and level, and leaves
    // the sending to whoever is connected to the signal.
    emit rcpMessage(rcp::fill(rcp::radioVolumeUser, channel, voldb));
}

void ZolWorkstation::onAnnChannelVolumeChanged(QString channel, int voldb)
{
    emit rcpMessage(rcp::fill(rcp::announcementVolumeUser, channel, voldb));
}

} // namespace workstation
