/*
 * Shows one stream in a tile, live or recorded, depending on whether its id has the recorded form.
 * A live tile reads its media server from the configuration keys, makes a controller for it, and
 * replaces or drops that controller as the keys change. A recorded one stops listening to the keys
 * and opens a playback session in the view. m_mode (0 live, 1 playback) and m_playState (0
 * stopped, 1 standing by, 2 paused, 3 playing) carry the state between calls. The form has to load
 * first; without it m_view stays null and the playing methods do nothing.
 */
#include "streams/VideoPlayer.h"

#include "shell/PlaybackDirectories.h"
#include "shell/UiForm.h"
#include "shell/VolumeControl.h"
#include "streams/RecordedStreamId.h"
#include "streams/ServerPorts.h"
#include "streams/TextOverlayItemManager.h"
#include "streams/VideoController.h"

#include "widgets/streammapping.h"
#include "widgets/timezone.h"
#include "widgets/videowidgetex.h"
#include "widgets/workstationhelpers.h"

#include "ConnectionExtensions.h"
#include "NTPRange.h"
#include "PlaybackInfo.h"
#include "UserContext.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRegExp>
#include <QSlider>
#include <QVBoxLayout>

#include <limits>

namespace {

using workstation::readPort;

// The position line is refreshed about three times a second.
const int kClockMs = 333;
const QString kOriginMark = QStringLiteral("ZOL_MG_Origin");

bool isChannelSubtree(const QString& name)
{
    return name == QLatin1String("ActiveVideoChannels") || name == QLatin1String("ActiveRtChannels")
        || name == QLatin1String("ActiveAVChannels");
}

const char* boolText(bool value)
{
    return value ? "true" : "false";
}

} // namespace

VideoPlayer::VideoPlayer(const QString& streamId, const QString& presentationGroup, const QString& presentationId,
    bool keepLastFrame, StreamMapping* mapping, QWidget* parent)
    : QWidget(parent)
    , m_rootKey(QString())
    , m_autoTrackingKey(
          QStringLiteral("ActiveAutoTrackingCameras/") + *UserContext::getInstance() + QLatin1Char('/') + streamId)
    , m_streamId(streamId)
    , m_mapping(mapping)
    , m_presentationGroup(presentationGroup)
    , m_presentationId(presentationId)
{
    const bool ready = setupUi();
    // Made before setStream(), which may create a controller that is handed this pointer. It
    // exists even when the form failed, with the tile's own font family in place of the view's.
    m_templates = std::make_unique<TextOverlayItemManager>(m_view ? m_view->font().family() : font().family());
    if (!ready)
        return;
    wireForm();
    setStream(streamId, presentationGroup, keepLastFrame);
    // Comes after wireForm(), so that the change of the button reaches onOverlayButton().
    m_overlayButton->setChecked(true);
}

VideoPlayer::~VideoPlayer()
{
    // Ends the listening and drops the controller first, since the controller was given both the
    // view and the templates.
    stop();
    // Deleted by hand so that the view goes before the templates; left to the QWidget destructor,
    // it would outlive the members of this class.
    delete m_view;
    m_templates.reset();
}

// Returns false when the tile cannot be used. A form file that cannot be opened also quits the
// application; a missing widget or control just leaves the tile without a view.
bool VideoPlayer::setupUi()
{
    setAutoFillBackground(true);
    m_livePalette = palette();
    m_playbackPalette = palette();
    const UiForm form = loadUiForm(QStringLiteral("videoplayer.ui"), this);
    if (!form.opened) {
        qDebug("%s %s: %s", ZOL_CODE_POSITION, qUtf8Printable(form.path), qUtf8Printable(form.errorText));
        QCoreApplication::quit();
        return false;
    }
    if (!form.widget)
        return false;
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(form.widget);
    setWindowTitle(form.widget->windowTitle());

    auto* view = requiredFormChild<VideoWidgetEx>(this, form.widget, "videoWidget");
    auto* label = requiredFormChild<QLabel>(this, form.widget, "label");
    auto* name = requiredFormChild<QLineEdit>(this, form.widget, "name");
    auto* position = requiredFormChild<QLineEdit>(this, form.widget, "position");
    auto* autoTracking = requiredFormChild<QPushButton>(this, form.widget, "autotrackingButton");
    auto* overlay = requiredFormChild<QPushButton>(this, form.widget, "overlayButton");
    auto* volume = requiredFormChild<QPushButton>(this, form.widget, "volumeButton");
    // The members are set after all controls have been found, so a non-null m_view means that the
    // labels, lines and buttons are there too. Other methods rely on this and test m_view alone.
    if (!view || !label || !name || !position || !autoTracking || !overlay || !volume)
        return false;
    m_view = view;
    m_label = label;
    m_nameLine = name;
    m_positionLine = position;
    m_autoTrackingButton = autoTracking;
    m_overlayButton = overlay;
    m_volumeButton = volume;

    // The view's input is passed on through the tile, so that a receiver sees the tile as its
    // sender, as VideoDialog::senderTile() requires.
    connect(m_view, &VideoWidgetEx::clicked, this, &VideoPlayer::clicked);
    connect(m_view, &VideoWidgetEx::wheeled, this, &VideoPlayer::wheeled);
    connect(m_view, &VideoWidgetEx::doubleClicked, this, &VideoPlayer::doubleClicked);
    connect(m_view, &VideoWidgetEx::rightClicked, this, &VideoPlayer::rightClicked);
    connect(m_view, &VideoWidgetEx::joystickMove, this, &VideoPlayer::joystickMove);
    connect(m_view, &VideoWidgetEx::joystickMoveScale, this, &VideoPlayer::joystickMoveScale);
    connect(m_view, &VideoWidgetEx::joystickStop, this, &VideoPlayer::joystickStop);
    connect(m_view, &VideoWidgetEx::scaled, this, &VideoPlayer::scaled);
    connect(m_view, &VideoWidget::endOfRangeReached, this, &VideoPlayer::endOfRangeReached);
    connect(m_view, &VideoWidget::playbackSessionState, this, &VideoPlayer::onSessionState);
    connect(m_view, &VideoWidgetEx::input, this, &VideoPlayer::onInputEvent);
    QMetaObject::connectSlotsByName(this);

    if (!m_volumePopup) {
        auto* popup = new VolumeControl(m_view);
        popup->hide();
        if (popup->isComplete()) {
            m_volumePopup = popup;
            m_volumePopup->setFocusWidgets({ m_volumeButton });
            connect(m_volumePopup, &VolumeControl::gotHidden, m_view, &VideoWidgetEx::enableGrabFocusOnMouseMove);
        } else {
            // A popup without its controls is not offered.
            delete popup;
        }
    }
    m_clock.setInterval(kClockMs);
    connect(&m_clock, &QTimer::timeout, this, &VideoPlayer::updateTime);
    m_clock.start();
    return true;
}

void VideoPlayer::wireForm()
{
    // The popup is optional: setupUi() leaves it null when its controls are incomplete.
    if (m_volumePopup) {
        connect(m_volumePopup->muteButton(), &QPushButton::toggled, this, &VideoPlayer::onMuteButton);
        QSlider* slider = m_volumePopup->volumeSlider();
        connect(slider, &QSlider::valueChanged, this, &VideoPlayer::onVolumeSliderChanged);
        connect(slider, &QSlider::sliderPressed, this, &VideoPlayer::onVolumeSliderPressed);
        connect(slider, &QSlider::sliderReleased, this, &VideoPlayer::onVolumeSliderReleased);
    }
    connect(m_autoTrackingButton, &QPushButton::toggled, this, &VideoPlayer::onAutoTrackingButton);
    connect(m_volumeButton, &QPushButton::clicked, this, &VideoPlayer::onVolumeControlButtonClicked);
    connect(m_overlayButton, &QPushButton::toggled, this, &VideoPlayer::onOverlayButton);
    if (m_mapping)
        connect(m_mapping, &StreamMapping::changed, this, &VideoPlayer::onStreamMappingChanged);
    connect(m_view, &VideoWidget::playbackOverlayTextsChanged, this, &VideoPlayer::onPlaybackOverlayTextsChanged);
}

void VideoPlayer::listenToServers(bool on)
{
    if (!on) {
        m_rootKey.disconnect(this);
        m_autoTrackingKey.disconnect(this);
        return;
    }
    // setLiveMode() and play() both switch the listening on, often one after the other. Without
    // the unique connection each change would then be handled more than once.
    connect(&m_rootKey, &ConfigKey::connectionToServerChanged, this, &VideoPlayer::onConfigConnectionChanged,
        Qt::UniqueConnection);
    connect(&m_rootKey, &ConfigKey::valueChanged, this, &VideoPlayer::onConfigValueChanged, Qt::UniqueConnection);
    connect(&m_autoTrackingKey, &ConfigKey::connectionToServerChanged, this,
        &VideoPlayer::onAutoTrackingConnectionChanged, Qt::UniqueConnection);
    connect(&m_autoTrackingKey, &ConfigKey::valueChanged, this, &VideoPlayer::onAutoTrackingValueChanged,
        Qt::UniqueConnection);
}

QString VideoPlayer::displayName() const
{
    return m_mapping ? m_mapping->displayName(m_streamId) : m_streamId;
}

void VideoPlayer::resetNameCursor()
{
    // setText() leaves the cursor at the end, which would scroll a long name so that its beginning
    // is cut off.
    m_nameLine->setCursorPosition(0);
    m_nameLine->deselect();
}

void VideoPlayer::setStream(const QString& streamId, const QString& presentationGroup, bool keepLastFrame)
{
    m_streamId = streamId;
    if (!m_view) {
        m_presentationGroup = presentationGroup;
        return;
    }
    m_nameLine->setText(displayName());
    setStatusLineVisible(true);
    // The form of the id alone decides the mode. The playback branch opens a session but does not
    // start it, while the live branch plays at once.
    if (matchRecordedStreamId(streamId)) {
        setPlaybackMode();
        show();
        openPlaybackSession(keepLastFrame);
    } else {
        setLiveMode();
        play(100);
        // play() sets 3 for a live tile even when no server was found, so the state is corrected
        // here to 0 if there is no controller.
        m_playState = m_controller ? 3 : 0;
    }
    m_presentationGroup = presentationGroup;
}

void VideoPlayer::setLiveMode()
{
    qDebug("%s %s", ZOL_CODE_POSITION, qUtf8Printable(m_streamId));
    m_mode = 0;
    listenToServers(true);
    m_label->setText(tr("Live:"));
    m_positionLine->hide();
    setPalette(m_livePalette);
    // The signal reports changes only, so for a key that is connected already the handler is
    // called by hand.
    if (m_autoTrackingKey.isConnectedToServer())
        onAutoTrackingConnectionChanged(true);
    resetNameCursor();
    scanServers();
}

// The media servers of the stream: <channel subtree>/<user>/<stream>/<host> = <port>; the last
// host of a stream key (in ascending order), and the last key found, wins.
void VideoPlayer::scanServers()
{
    const QString user = *UserContext::getInstance();
    QList<ConfigKey> subtrees;
    m_rootKey.getSubKeys(&subtrees);
    for (const ConfigKey& subtree : subtrees) {
        if (!isChannelSubtree(subtree.getName()))
            continue;
        QList<ConfigKey> users;
        subtree.getSubKeys(&users);
        for (const ConfigKey& userKey : users) {
            if (userKey.getName() != user)
                continue;
            QList<ConfigKey> streams;
            userKey.getSubKeys(&streams);
            for (const ConfigKey& streamKey : streams) {
                if (streamKey.getName() != m_streamId)
                    continue;
                QStringList hosts;
                streamKey.getValueNames(&hosts);
                // The origin mark beside the hosts names no server (the change handler skips it too).
                hosts.removeAll(kOriginMark);
                if (hosts.isEmpty())
                    continue;
                // The choice is made before the port is checked: if this host has no usable port,
                // the key's other hosts are not tried and the present controller stays.
                const QString host = hosts.last();
                quint16 port = 0;
                if (acceptedPort(host, streamKey.getValue(host), &port))
                    addController(m_streamId, host, port);
            }
        }
    }
}

// The port is meaningful only when this returns true. A value that cannot be read costs a warning,
// and callers then make no controller.
bool VideoPlayer::acceptedPort(const QString& host, const QString& value, quint16* port) const
{
    if (readPort(value, port))
        return true;
    qWarning("%s %s: the media server %s has no port in the configuration (\"%s\"), it is not used",
        ZOL_CODE_POSITION, qUtf8Printable(m_streamId), qUtf8Printable(host), qUtf8Printable(value));
    return false;
}

void VideoPlayer::addController(const QString& streamId, const QString& host, quint16 port)
{
    qDebug("%s %s %s:%hu", ZOL_CODE_POSITION, qUtf8Printable(streamId), qUtf8Printable(host), port);
    // The new controller is built before the assignment destroys the former one, so for a moment
    // both exist on the same view.
    m_controller = std::make_unique<VideoController>(
        m_view, m_templates.get(), streamId, host, port, m_presentationId, this);
    connect(m_controller.get(), &VideoController::error, this, &VideoPlayer::onControllerError);
}

void VideoPlayer::removeController()
{
    qDebug("%s %s", ZOL_CODE_POSITION, qUtf8Printable(m_streamId));
    // Without a controller the view is left alone, so calling this twice does no harm.
    if (!m_controller)
        return;
    m_controller.reset();
    // The stream no longer comes: its last picture must not stand for it.
    m_view->ctrlStop();
}

void VideoPlayer::onConfigValueChanged(const QString& name, const QString& value, ConfigKey::VALUE_CHANGE_TYPE type)
{
    qDebug("%s %d %s %s", ZOL_CODE_POSITION, int(type), qUtf8Printable(name), qUtf8Printable(value));
    const QStringList parts = name.split(QLatin1Char('/'));
    // The name has the form subtree/user/stream/host, for example
    // "ActiveVideoChannels/user1/cam1/host1", with the port as the value. Anything of another
    // depth, user or stream is not for this tile.
    if (parts.size() != 4 || parts.at(1) != *UserContext::getInstance()
        || parts.at(3) == kOriginMark || !isChannelSubtree(parts.at(0))
        || parts.at(2) != m_streamId)
        return;
    // Only a live tile that plays listens here (setPlaybackMode and stop end the listening).
    quint16 port = 0;
    // A new or changed value without a usable port falls through both branches and leaves the
    // present controller in place.
    if ((type == ConfigKey::VALUE_NEW || type == ConfigKey::VALUE_CHANGED) && acceptedPort(parts.at(3), value, &port))
        addController(m_streamId, parts.at(3), port);
    else if (type == ConfigKey::VALUE_DELETED)
        removeController();
}

void VideoPlayer::onConfigConnectionChanged(bool connected)
{
    qDebug("%s %s %s", ZOL_CODE_POSITION, qUtf8Printable(m_streamId), connected ? "online" : "offline");
    // The tile stops until the service is back, and keeps listening for that.
    if (!connected)
        halt();
    else if (m_mode == 0)
        scanServers();
}

void VideoPlayer::setPlaybackMode()
{
    qDebug("%s %s", ZOL_CODE_POSITION, qUtf8Printable(m_streamId));
    m_mode = 1;
    m_label->setText(tr("Playback:"));
    m_positionLine->show();
    m_autoTrackingButton->hide();
    setPalette(m_playbackPalette);
    resetNameCursor();
    // The listening ends before the controller goes; otherwise a later change of the keys could
    // put a live controller on a view that plays a recording.
    listenToServers(false);
    removeController();
}

void VideoPlayer::openPlaybackSession(bool keepLastFrame)
{
    QString base;
    QChar source;
    if (!matchRecordedStreamId(m_streamId, &base, &source))
        return;
    base = base.trimmed();
    // The source letter picks the playback info: S in either case takes the first, any other
    // letter the second.
    PlaybackInfo* info = &workstation::getPlaybackInfo()[source.toUpper() == QLatin1Char('S') ? 0 : 1];
    QStringList entries;
    info->getStreamList(entries);
    QStringList audioTracks;
    QStringList videoTracks;
    for (const QString& entry : entries) {
        // An entry such as "cam1/video:2" splits into the base "cam1" and the track "video:2",
        // whose id is "2". Entries lacking the slash or the colon are passed over.
        const QStringList parts = entry.split(QLatin1Char('/'));
        if (parts.size() < 2 || parts.at(0).trimmed() != base)
            continue;
        const QStringList track = parts.at(1).split(QLatin1Char(':'));
        if (track.size() < 2)
            continue;
        if (track.at(0).contains(QLatin1String("audio"), Qt::CaseInsensitive))
            audioTracks.append(track.at(1));
        else if (track.at(0).contains(QLatin1String("video"), Qt::CaseInsensitive))
            videoTracks.append(track.at(1));
    }
    // The first video track listed is opened, here as "cam1/video:2". With none, no session is
    // created and the play state stays as it was.
    if (!videoTracks.isEmpty())
        createPlaybackVideoSession(info, QStringLiteral("%1/video:%2").arg(base, videoTracks.first()), keepLastFrame);
}

void VideoPlayer::createPlaybackVideoSession(PlaybackInfo* info, const QString& id, bool keepLastFrame)
{
    qDebug("%s keepLastFrame %s", ZOL_CODE_POSITION, boolText(keepLastFrame));
    QString streamName;
    QString subStreamId;
    QString sessionName;
    QString host;
    quint16 port = 0;
    if (!info->getPlaybackSessionParams(id, streamName, subStreamId, sessionName, host, port)) {
        m_playState = 0;
        return;
    }
    // The extension is meant for remote servers; appended to a local address it would make a host
    // name that does not exist.
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0 && host != QLatin1String("127.0.0.1"))
        host += ConnectionExtensions::getInstance()->m_playbackExtension;
    qDebug("%s %s: session %s stream %s sub-stream %s server %s:%hu", ZOL_CODE_POSITION, qUtf8Printable(id),
        qUtf8Printable(sessionName), qUtf8Printable(streamName), qUtf8Printable(subStreamId), qUtf8Printable(host),
        port);
    m_view->createPlaybackSession(sessionName, streamName, subStreamId, host, port, keepLastFrame);
    m_playState = 1;
}

void VideoPlayer::followPresentationGroup()
{
    if (!m_view || m_mode != 1)
        return;
    m_playState = m_view->getPlaybackSessionState() ? 3 : 0;
    m_view->ctrlFollowPresentationGroup(m_presentationGroup);
}

void VideoPlayer::play(int speed)
{
    if (!m_view)
        return;
    qDebug("%s speed %d stream %s", ZOL_CODE_POSITION, speed, qUtf8Printable(m_streamId));
    if (m_mode == 1) {
        // State 0 means that the session was never opened or that stop() ended it, so it is opened
        // again before the view is told to play.
        if (m_playState == 0)
            openPlaybackSession(false);
        // At normal speed a following tile joins its presentation group; at any other speed it
        // plays on its own.
        if (speed == 100 && m_follow)
            m_view->ctrlFollowPresentationGroup(m_presentationGroup);
        else
            m_view->ctrlStartPlayback(speed);
        // The state comes from the view rather than being assumed, because the session may have
        // failed to open.
        m_playState = m_view->getPlaybackSessionState() ? 3 : 0;
    } else {
        // A stopped live tile has dropped its controller and its keys: playing again finds its
        // server again.
        if (m_mode == 0)
            listenToServers(true);
        if (!m_controller && m_mode == 0)
            scanServers();
        if (m_controller) {
            if (!m_controller->isConnected())
                restart();
            m_view->ctrlStart();
        }
        m_playState = 3;
    }
    // halt() stops the clock, so playing has to start it again.
    m_clock.start();
}

void VideoPlayer::play()
{
    play(100);
}

void VideoPlayer::pause()
{
    if (!m_view)
        return;
    m_view->ctrlPause();
    m_playState = 2;
}

// Unlike stop(), this keeps the controller and the listening to the keys, so play() can go on
// without looking for the server.
void VideoPlayer::standBy()
{
    if (!m_view)
        return;
    m_view->ctrlStop();
    m_playState = 1;
}

void VideoPlayer::stop()
{
    if (!m_view)
        return;
    listenToServers(false);
    halt();
}

// Needs a view, which the callers ensure: stop() tests for it, and the keys are listened to only
// once the form is complete. The listening itself is left as it is, which is the difference from
// stop().
void VideoPlayer::halt()
{
    qDebug("%s %s", ZOL_CODE_POSITION, qUtf8Printable(m_streamId));
    m_view->stopVideo();
    removeController();
    m_clock.stop();
    m_playState = 0;
}

void VideoPlayer::restart()
{
    qDebug("%s %s", ZOL_CODE_POSITION, qUtf8Printable(m_streamId));
    if (m_controller)
        m_controller->reconnect();
}

void VideoPlayer::setSpeed(int speedPercent)
{
    if (!m_view)
        return;
    qDebug("%s speed %d mode %d stream %s", ZOL_CODE_POSITION, speedPercent, m_mode, qUtf8Printable(m_streamId));
    // Speed applies to recordings; a live tile ignores the call and does not remember the value.
    if (m_mode != 1)
        return;
    m_speed = speedPercent;
    if (speedPercent == 100 && m_playState == 3)
        m_view->ctrlFollowPresentationGroup(m_presentationGroup);
    else
        m_view->ctrlSetSpeed(speedPercent);
}

void VideoPlayer::positionAbsolute(NTPTimestamp position)
{
    if (!m_view)
        return;
    qDebug("%s %.2f", ZOL_CODE_POSITION, position.toUnixTime());
    // Keeps onSessionState() from jumping to the start of the recording once a position has been
    // asked for, even if the session is reported later.
    m_positionSet = true;
    m_view->ctrlSetAbolutePlaybackPosition(position);
    updateTime();
}

void VideoPlayer::setRange(bool limited, double begin, double end)
{
    if (!m_view)
        return;
    // Without a limit, begin and end are ignored and the range runs from a default timestamp to
    // the largest 64-bit value.
    const NTPRange range = limited
        ? NTPRange(NTPTimestamp::fromUnixTime(begin), NTPTimestamp::fromUnixTime(end))
        : NTPRange(NTPTimestamp(), NTPTimestamp::fromRawHostByteOrder(std::numeric_limits<quint64>::max()));
    m_view->ctrlSetPlaybackRange(range);
}

void VideoPlayer::interpretBreaks(bool on)
{
    if (!m_view)
        return;
    m_view->ctrlInterpretPause(on);
    // Takes effect at the next play() at normal speed, which then follows the presentation group.
    m_follow = on;
}

void VideoPlayer::stepForward()
{
    if (m_view)
        m_view->ctrlStepForward();
}

void VideoPlayer::stepBackward()
{
    if (m_view)
        m_view->ctrlStepBackward();
}

void VideoPlayer::onSessionState(bool valid, const QString& session)
{
    qDebug("%s %s %s", ZOL_CODE_POSITION, boolText(valid), qUtf8Printable(session));
    if (valid) {
        m_playState = 1;
        double begin = 0;
        double end = 0;
        // A text of the wrong form gives no begin to jump to.
        if (!m_positionSet && parseStreamInfo(session, &begin, &end))
            positionAbsolute(NTPTimestamp::fromUnixTime(begin));
    } else {
        // An invalid session stops the tile and sets the state to 0, so the next play() opens a
        // new one.
        stop();
    }
    emit sessionState(valid, session);
}

// For a live tile the text is ignored and both ends are the current time. In playback it must be
// exactly two decimal numbers joined by a hyphen, each a raw 64-bit NTP timestamp; otherwise the
// result is false and begin and end keep their values.
bool VideoPlayer::parseStreamInfo(const QString& info, double* begin, double* end) const
{
    if (m_mode == 0) {
        const double now = double(QDateTime::currentDateTimeUtc().toSecsSinceEpoch());
        *begin = now;
        *end = now;
        return true;
    }
    // GUI thread only: the pattern object keeps its captures.
    static QRegExp pattern(QStringLiteral("([0-9]+)\\-([0-9]+)"));
    if (!pattern.exactMatch(info)) {
        qWarning("%s %s StreamInfo has wrong format! %s", ZOL_CODE_POSITION, qUtf8Printable(m_streamId),
            qUtf8Printable(info));
        return false;
    }
    *begin = NTPTimestamp::fromRawHostByteOrder(pattern.cap(1).toULongLong()).toUnixTime();
    *end = NTPTimestamp::fromRawHostByteOrder(pattern.cap(2).toULongLong()).toUnixTime();
    return true;
}

void VideoPlayer::getStreamInfo(const QString& info, double* begin, double* end)
{
    // The result is dropped, so callers should set begin and end beforehand: a text of the wrong
    // form leaves them unchanged.
    parseStreamInfo(info, begin, end);
}

void VideoPlayer::getStreamInfo(double* begin, double* end)
{
    if (m_view)
        parseStreamInfo(m_view->getStreamInfo(), begin, end);
}

NTPTimestamp VideoPlayer::currentPosition() const
{
    if (!m_view)
        return NTPTimestamp();
    return m_mode == 0 ? NTPTimestamp::fromCurrentTime() : m_view->getPlaybackStreamPosition();
}

QString VideoPlayer::timeText(const NTPTimestamp& time, int format, const TimeZone& zone)
{
    // The zone's offset is added to a time that stays marked as UTC, so the time zone of the
    // computer has no influence on the text.
    const QDateTime shown = time.toDateTime().toUTC().addSecs(zone.offsetSeconds);
    if (format != 1)
        return QLocale::c().toString(shown, QStringLiteral("dd.MM.yyyy / hh:mm:ss.zzz"));
    QString text = QLocale::c().toString(shown, QStringLiteral("dd hhmmss   MMM yy"));
    // An invalid date gives an empty text; padding it to 11 characters makes sure that index 10
    // exists.
    if (text.size() < 11)
        text = text.leftJustified(11, QLatin1Char(' '));
    // Index 10 is the middle one of the three blanks after the time: 14:30:00 on 5 March 2024 with
    // zone letter Z becomes "05 143000 Z Mar 24".
    text[10] = zone.zone;
    return text;
}

void VideoPlayer::updateTime()
{
    if (m_view)
        m_positionLine->setText(timeText(m_view->getPlaybackStreamPosition(), m_timeFormat, *TimeZone::getInstance()));
}

void VideoPlayer::adjustCamera(const QString& command)
{
    qDebug("%s %s %s", ZOL_CODE_POSITION, qUtf8Printable(m_streamId), qUtf8Printable(command));
    // Commands travel over the live connection, so a tile in playback or without a server drops
    // them.
    if (m_controller)
        m_controller->sendControl(command);
}
