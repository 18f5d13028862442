/*
 * A window that shows one stream, a group of streams as a grid, or the import pages, and switches
 * a group between its overview and a single enlarged tile. The settings give its first look and a
 * dialog profile can change it later; both end in members from which new tiles are styled. m_slots
 * holds the tiles in display order, blanks included, m_singleView the tile that fills the window,
 * and m_overviewMode tells whether there is a grid to return to. Each change of content goes
 * through clearLayout, which resets this state before new tiles are made. Signals of the tiles run
 * back into the dialog's slots.
 */
#include "streams/VideoDialog.h"

#include "shell/PlaybackDirectories.h"
#include "streams/RecordedStreamId.h"
#include "streams/VideoGrid.h"
#include "streams/VideoPlayer.h"

#include "import/ZOL_Import.h"
#include "widgets/streammapping.h"
#include "widgets/workstationhelpers.h"

#include "Configuration.h"
#include "ConnectionExtensions.h"
#include "PlaybackInfo.h"
#include "UserContext.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QRegExp>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QWindow>

#include <algorithm>
#include <functional>

namespace {

// Title bar with minimise, maximise and close buttons; or no frame at all.
const Qt::WindowFlags kDecorated = Qt::Window | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint
    | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint;
const Qt::WindowFlags kFrameless = Qt::Window | Qt::FramelessWindowHint | Qt::CustomizeWindowHint;

// For a dialog named "left" and the key "size" this gives "VideoWindows/left/size".
QString dialogKey(const QString& name, const char* key)
{
    return QStringLiteral("VideoWindows/%1/").arg(name) + QLatin1String(key);
}

QColor namedColour(const QString& text)
{
    QColor colour;
    // A text Qt cannot read as a colour gives an invalid QColor, not the caller's default; that
    // default covers a missing key alone.
    colour.setNamedColor(text);
    return colour;
}

// A frame or background colour: active and inactive as given, disabled darker.
void setWindowColour(QPalette* palette, const QColor& colour)
{
    palette->setColor(QPalette::Active, QPalette::Window, colour);
    palette->setColor(QPalette::Inactive, QPalette::Window, colour);
    palette->setColor(QPalette::Disabled, QPalette::Window, colour.darker(130));
}

void setTextColour(QPalette* palette, const QColor& colour)
{
    for (const QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled })
        palette->setColor(group, QPalette::WindowText, colour);
}

} // namespace

VideoDialog::VideoDialog(const QString& name, StreamMapping* mapping, QWidget* parent)
    : QWidget(parent)
    , m_name(name)
    , m_mapping(mapping)
    , m_menu(this)
    , m_grid(new QGridLayout)
    , m_checkedIcon(QStringLiteral(":/checked.png"))
    , m_secondMarkIcon(QStringLiteral(":/ycheckmark.png"))
    , m_escape(new QShortcut(QKeySequence(Qt::Key_Escape), this, nullptr, nullptr, Qt::WindowShortcut))
{
    // The settings come first, since the tiles and the import pages are later styled from the
    // members they fill.
    setupUi();
    deactivate();
    connect(&m_menu, &QMenu::triggered, this, &VideoDialog::onAction);
    // The setting is in seconds and the timer in milliseconds: the default "90" gives 90000.
    m_overviewTimer.setInterval(getSettings()->value(QStringLiteral("overviewTimeout"), QStringLiteral("90")).toInt() * 1000);
    connect(&m_overviewTimer, &QTimer::timeout, this, &VideoDialog::stopOverview);
    m_grid->setSpacing(1);
    m_grid->setContentsMargins(1, 1, 1, 1);
    setLayout(m_grid);
    connect(m_escape, &QShortcut::activated, this, &VideoDialog::onEscape);
    if (m_mapping)
        connect(m_mapping, &StreamMapping::changed, this, &VideoDialog::onStreamMappingChanged);
    setFocusPolicy(Qt::StrongFocus);
}

VideoDialog::~VideoDialog()
{
    releaseMenuReservation();
    m_topActions.clear();
    // Has to run before m_import is deleted, because clearLayout takes the importer's widget out
    // of the grid.
    clearLayout();
    delete m_import;
}

void VideoDialog::setupUi()
{
    qDebug("%s %s", ZOL_CODE_POSITION, qUtf8Printable(m_name));
    setAutoFillBackground(true);
    QSettings* settings = getSettings();
    auto text = [&](const char* key, const QString& fallback) {
        return settings->value(dialogKey(m_name, key), fallback).toString();
    };
    setWindowTitle(text("title", m_name));
    setWindowIcon(QIcon(Configuration::makeDirectory(Configuration::getUiDirectory(), QStringLiteral("camera.png"))));
    const bool decoratedByDefault = settings->value(QStringLiteral("General/windowMode"), QStringLiteral("frameless"))
                                        .toString()
                                        .compare(QLatin1String("decorated"), Qt::CaseInsensitive)
        == 0;
    // The dialog's own windowMode wins over General/windowMode, which merely chooses the default.
    // Any value other than "decorated" gives a frameless window.
    const QString windowMode = text("windowMode", decoratedByDefault ? QStringLiteral("decorated") : QStringLiteral("normal"));
    applyWindowFlags(windowMode.compare(QLatin1String("decorated"), Qt::CaseInsensitive) == 0);
    setWindowColour(&m_livePalette, namedColour(text("liveFrameColor", QStringLiteral("#404040"))));
    setTextColour(&m_livePalette, namedColour(text("liveTextColor", QStringLiteral("#FFFFFF"))));
    setWindowColour(&m_playbackPalette, namedColour(text("playbackFrameColor", QStringLiteral("#800080"))));
    setTextColour(&m_playbackPalette, namedColour(text("playbackTextColor", QStringLiteral("#FFFFFF"))));
    setWindowColour(&m_importPalette, namedColour(text("importFrameColor", QStringLiteral("#808000"))));
    setTextColour(&m_importPalette, namedColour(text("importTextColor", QStringLiteral("#000000"))));
    m_videoBackgroundColor = namedColour(text("videoBackgroundColor", QStringLiteral("#000000")));
    m_videoStandByColor = namedColour(text("videoStandByColor", QStringLiteral("#000000")));
    applyDialogBackground(namedColour(text("backgroundColor", QStringLiteral("#000000"))));
    // The screen is chosen before size and corner, so that the configured position is the last
    // word on where the window stands.
    setToScreen(settings->value(dialogKey(m_name, "screen"), 0).toInt());
    resize(settings->value(dialogKey(m_name, "size"), QSize(1280, 1024)).toSize());
    move(settings->value(dialogKey(m_name, "corner"), QPoint(0, 0)).toPoint());
    m_statusLineVisible = settings->value(dialogKey(m_name, "statusLine"), true).toBool();
    m_timeFormat = text("timeFormat", QStringLiteral("normal")).compare(QLatin1String("dtg"), Qt::CaseInsensitive) == 0;
    // Kept last: the flags, the screen and the geometry are set by now, so the window appears in
    // its final place. Changing the flags afterwards would hide it again.
    setVisible(settings->value(dialogKey(m_name, "visible"), true).toBool());
}

void VideoDialog::applyWindowFlags(bool decorated)
{
    // Qt hides a visible widget when its flags change, so a caller that changes them on a shown
    // window has to show it again, as setDialogProfile does.
    setWindowFlags(decorated ? kDecorated : kFrameless);
}

void VideoDialog::applyDialogBackground(const QColor& colour)
{
    QPalette own = palette();
    setWindowColour(&own, colour);
    setPalette(own);
}

// Qt 5 has no widget per screen any more to parent a window to: the window itself goes onto the
// screen.
void VideoDialog::setToScreen(int screen)
{
    qDebug("%s %s %d", ZOL_CODE_POSITION, qUtf8Printable(m_name), screen);
    const QList<QScreen*> screens = QGuiApplication::screens();
    // With no screens at all, index 0 is out of range too; the isEmpty check below then returns
    // before the list is accessed.
    if (screen < 0 || screen >= screens.size()) {
        qWarning("%s Cannot put the video dialog onto screen %i, falling back to default screen.", ZOL_CODE_POSITION,
            screen);
        screen = 0;
    }
    if (screens.isEmpty())
        return;
    // A widget has no window handle until its native window exists; asking for winId() creates it.
    if (!windowHandle())
        winId();
    if (windowHandle())
        windowHandle()->setScreen(screens.at(screen));
}

void VideoDialog::activate()
{
    qDebug("%s %s", ZOL_CODE_POSITION, qUtf8Printable(m_name));
    setEnabled(true);
}

void VideoDialog::deactivate()
{
    qDebug("%s %s", ZOL_CODE_POSITION, qUtf8Printable(m_name));
    dropProfile();
}

void VideoDialog::dropProfile()
{
    // The menu reservation is released while the old profile is still set; the empty profile
    // replaces it last.
    releaseMenuReservation();
    clearLayout();
    setProfile({});
}

// Styles the tile from the dialog's current members and connects it, but puts it into neither the
// grid nor m_slots; that is left to the caller. A new display option needs its line here for later
// tiles, and one in setDialogProfile for those already shown.
VideoPlayer* VideoDialog::createPlayer(const QString& stream, const QString& presentationId, bool keepLastFrame)
{
    auto* tile = new VideoPlayer(stream, m_name, presentationId, keepLastFrame, m_mapping, this);
    tile->show();
    tile->setLivePalette(m_livePalette);
    tile->setPlaybackPalette(m_playbackPalette);
    tile->setBackgroundColor(m_videoBackgroundColor);
    tile->setStandByColor(m_videoStandByColor);
    tile->setStatusLineVisible(m_statusLineVisible);
    tile->setTimeFormat(m_timeFormat);
    connect(tile, &VideoPlayer::rightClicked, this, &VideoDialog::onRightClick);
    connect(tile, &VideoPlayer::sessionState, this, &VideoDialog::onSessionState);
    connect(tile, &VideoPlayer::endOfRangeReached, this, &VideoDialog::endOfRangeReached);
    connect(tile, &VideoPlayer::input, this, &VideoDialog::input);
    connect(tile, &VideoPlayer::muteStateToggled, this, &VideoDialog::muteStream);
    // The overload without arguments is the one to connect: it finds the tile through
    // senderTile(), so it works as a slot but not when called directly.
    connect(tile, &VideoPlayer::doubleClicked, this, QOverload<>::of(&VideoDialog::switchView));
    connect(tile, &VideoPlayer::clicked, this, QOverload<const QPoint&>::of(&VideoDialog::panView));
    connect(tile, &VideoPlayer::wheeled, this, QOverload<int>::of(&VideoDialog::zoom));
    connect(tile, &VideoPlayer::joystickMove, this, QOverload<const QPoint&>::of(&VideoDialog::onJoystickMove));
    connect(tile, &VideoPlayer::joystickMoveScale, this, &VideoDialog::onJoystickMoveScale);
    connect(tile, &VideoPlayer::joystickStop, this, QOverload<>::of(&VideoDialog::onJoystickStop));
    connect(tile, &VideoPlayer::scaled, this, &VideoDialog::onScaled);
    connect(tile, &VideoPlayer::volumeSliderChanged, this, &VideoDialog::volumeChanged);
    connect(tile, &VideoPlayer::reportVolumeSliderChanged, this, &VideoDialog::reportVolumeChanged);
    return tile;
}

// Returns a copy of guarded pointers without the blank slots. Callers can thus change m_slots
// while they loop, and a tile deleted meanwhile reads as null, which is why several loops test it
// again.
QList<QPointer<VideoPlayer>> VideoDialog::tiles() const
{
    QList<QPointer<VideoPlayer>> list;
    for (const PlayerSlot& slot : m_slots)
        if (slot.player)
            list.append(slot.player);
    return list;
}

void VideoDialog::addToGridWhole(QWidget* widget)
{
    // The grid keeps the rows and columns of earlier overviews. After one of 3 columns by 2 rows
    // the widget has to span all six cells to fill the window.
    m_grid->addWidget(widget, 0, 0, std::max(1, m_grid->rowCount()), std::max(1, m_grid->columnCount()));
}

void VideoDialog::showStream(const QString& stream, const QString& presentationId, bool keepLastFrame, bool reuse)
{
    qDebug("%s %s %s", ZOL_CODE_POSITION, qUtf8Printable(m_name), qUtf8Printable(stream));
    // One valid session state from the tile brings this to 0 and makes onSessionState report the
    // dialog as ready.
    m_pendingSessions = 1;
    // Keeps the tile and its place in the grid and changes just the stream it shows, so nothing is
    // cleared or created.
    if (reuse && m_singleView.player) {
        m_singleView.player->setStream(stream, m_name, keepLastFrame);
        return;
    }
    clearLayout();
    VideoPlayer* tile = createPlayer(stream, presentationId, keepLastFrame);
    addToGridWhole(tile);
    PlayerSlot slot;
    slot.player = tile;
    m_slots.append(slot);
    // The tile is the single view from the start, while clearLayout has left m_overviewMode false.
    // switchView therefore ignores a double click on it, and a resize does not lay out a grid.
    m_singleView = slot;
}

// Counts how many cells each stream takes, in order of first appearance. The list "a", "a", "b",
// "" gives a with 2, b with 1 and a blank with 1. Each empty entry is kept on its own, since it
// marks one blank cell.
QList<QPair<QString, int>> VideoDialog::unique(const QStringList& streams)
{
    QList<QPair<QString, int>> entries;
    QStringList warned;
    for (const QString& stream : streams) {
        if (stream.isEmpty()) {
            entries.append({ stream, 1 });
            continue;
        }
        if (std::any_of(entries.begin(), entries.end(), [&](const QPair<QString, int>& e) { return e.first == stream; }))
            continue;
        const int count = streams.count(stream);
        // An odd count above 2, such as 3, is warned about here; the entry is still added with its
        // count.
        if (count > 2 && count % 2 == 1 && !warned.contains(stream)) {
            warned.append(stream);
            qWarning("%s You specified an nonrectangular video area. The behaviour of the dialog is now undefined.",
                ZOL_CODE_POSITION);
        }
        entries.append({ stream, count });
    }
    return entries;
}

void VideoDialog::showGroup(workstation::VideoGroup* group, const QString& stream)
{
    qDebug("%s %s %s", ZOL_CODE_POSITION, group ? qUtf8Printable(group->name) : "(none)", qUtf8Printable(stream));
    if (!group)
        return;
    const workstation::VideoGroup chosen = *group; // the profile's entry may go with a change below
    // Must come before the lines below, as it resets m_overviewMode and empties m_slots.
    clearLayout();
    m_currentGroup = chosen;
    m_overviewMode = true;
    m_pendingSessions = 0;
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Wherever the layout shares out spare room by stretch, the tiles weigh in at 16 across and 9
    // down.
    policy.setHorizontalStretch(16);
    policy.setVerticalStretch(9);
    for (const QPair<QString, int>& entry : unique(chosen.streams)) {
        PlayerSlot slot;
        // Blank entries get no tile and are not counted as sessions to wait for, but their slot is
        // still appended so that updateLayout leaves a cell free.
        if (!entry.first.isEmpty()) {
            ++m_pendingSessions;
            slot.player = createPlayer(entry.first, chosen.uniqueIds.value(entry.first), false);
            slot.player->setSizePolicy(policy);
            const VideoGrid::Span span = VideoGrid::spanOf(entry.second);
            slot.columnSpan = span.columns;
            slot.rowSpan = span.rows;
        }
        m_slots.append(slot);
    }
    // Opens the group with this stream enlarged. switchView fills the grid itself, so updateLayout
    // is not needed then. A stream that is not in the group falls through to the normal overview.
    if (!stream.isEmpty()) {
        for (const PlayerSlot& slot : m_slots) {
            if (slot.player && slot.player->streamId() == stream) {
                switchView(slot.player);
                return;
            }
        }
    }
    updateLayout();
}

void VideoDialog::showGroup(const QString& groupName, const QString& stream)
{
    qDebug("%s %s %s", ZOL_CODE_POSITION, qUtf8Printable(groupName), qUtf8Printable(stream));
    // A null result of the lookup is handled by the other overload, which leaves the dialog as it
    // is.
    showGroup(findGroup(groupName), stream);
}

// Lays the slots out row by row in a grid chosen for the window's present size. It works from
// m_slots alone, so it can be repeated at any time in overview mode, and it shows tiles that a
// single view had hidden.
void VideoDialog::updateLayout()
{
    qDebug("%s %s", ZOL_CODE_POSITION, qUtf8Printable(m_name));
    if (!m_overviewMode)
        return;
    QVector<VideoGrid::Span> spans;
    for (const PlayerSlot& slot : m_slots)
        spans.append({ slot.columnSpan, slot.rowSpan });
    // The first argument counts cells, not tiles: a stream listed four times counts four times,
    // and blanks count too.
    const QSize grid = VideoGrid::choose(m_currentGroup.streams.size(), spans, size());
    // Deleting a layout item leaves its widget alive; the tiles are added again below.
    while (m_grid->count() > 0)
        delete m_grid->takeAt(0);
    int next = 0;
    for (int row = 0; row < grid.height() && next < m_slots.size(); ++row) {
        for (int column = 0; column < grid.width() && next < m_slots.size(); ++column) {
            // Also true for cells covered by a larger tile placed earlier, not only for the cell
            // where that tile begins.
            if (m_grid->itemAtPosition(row, column))
                continue;
            PlayerSlot& slot = m_slots[next];
            // The cell stays empty and the same slot tries the next one, so the order of the slots
            // is kept. In a grid 3 wide, a tile of 2 columns does not fit at column 2 (2 + 2 > 3)
            // and moves on to the next row.
            if (column + slot.columnSpan > grid.width() || row + slot.rowSpan > grid.height())
                continue;
            if (slot.player) {
                slot.row = row;
                slot.column = column;
                slot.player->show();
                m_grid->addWidget(slot.player, row, column, slot.rowSpan, slot.columnSpan);
            }
            // Also reached for a blank slot, which uses up this cell without putting a widget
            // there.
            ++next;
        }
    }
}

void VideoDialog::switchView()
{
    switchView(senderTile());
}

// Toggles between overview and single view. While a single view is open any call leads back to the
// overview, whichever tile is given; otherwise the given tile is enlarged.
void VideoDialog::switchView(VideoPlayer* player)
{
    if (!player)
        return;
    qDebug("%s %s single %s", ZOL_CODE_POSITION, qUtf8Printable(player->streamId()),
        m_singleView.player ? qUtf8Printable(m_singleView.player->streamId()) : "(none)");
    // A one-stream dialog has no overview to go back to: the tile would leave the layout.
    if (!m_overviewMode)
        return;
    QString group = m_menuStateName;
    group.remove(QLatin1Char('{')).remove(QLatin1Char('}'));
    if (m_singleView.player) {
        m_overviewTimer.stop();
        VideoPlayer* single = m_singleView.player;
        m_grid->removeWidget(single);
        // The hidden tiles may have been stopped or put on standby by stopOverview. They take over
        // the speed of the enlarged tile, and play if it plays, so that the overview returns in
        // the same state.
        const int speed = single->speed();
        const bool playing = single->playState() == 3;
        for (const QPointer<VideoPlayer>& tile : tiles()) {
            if (!tile || tile == single)
                continue;
            if (playing)
                tile->play(speed);
            else
                tile->setSpeed(speed);
        }
        m_singleView = PlayerSlot();
        updateLayout();
        setMenuState(group, player->streamId(), false);
        emit singleViewToggled(false, player->streamId());
        return;
    }
    // Hidden tiles keep running for now, so a quick return finds them going; the timer started
    // below ends that after the overview timeout.
    for (const QPointer<VideoPlayer>& tile : tiles()) {
        m_grid->removeWidget(tile);
        if (tile != player)
            tile->hide();
    }
    // Copies the slot and not just the pointer, so the tile's place and spans in the overview go
    // along.
    for (const PlayerSlot& slot : m_slots)
        if (slot.player == player)
            m_singleView = slot;
    addToGridWhole(player);
    m_overviewTimer.start();
    setMenuState(group, player->streamId(), true);
    emit singleViewToggled(true, player->streamId());
}

void VideoDialog::stopOverview()
{
    qDebug("%s %s", ZOL_CODE_POSITION, qUtf8Printable(m_name));
    // The timer repeats unless stopped, and one pass over the hidden tiles is enough. switchView
    // starts it again for the next single view.
    m_overviewTimer.stop();
    for (const QPointer<VideoPlayer>& tile : tiles()) {
        if (!tile || tile == m_singleView.player)
            continue;
        if (tile->mode() == 0)
            tile->stop();
        else
            tile->standBy();
    }
}

// Out of the grid and out of the dialog's hearing at once, stopped and hidden; deleted by the
// event loop, since the tile may be inside one of its own signals right now.
void VideoDialog::removeTile(VideoPlayer* tile)
{
    m_grid->removeWidget(tile);
    // Done before stop(), so that a state the tile reports while stopping can no longer change
    // m_pendingSessions or reach the dialog's listeners.
    disconnect(tile, nullptr, this, nullptr);
    tile->stop();
    tile->hide();
    tile->deleteLater();
}

void VideoDialog::clearLayout()
{
    qDebug("%s %s", ZOL_CODE_POSITION, qUtf8Printable(m_name));
    // The import pages are taken out and hidden but not deleted, so a later import() can show them
    // again; releaseImport is what gives them up.
    if (m_import && m_import->widget()) {
        m_grid->removeWidget(m_import->widget());
        m_import->widget()->hide();
    }
    // The tiles are copied out before the slots are cleared, and removed at the very end. Whatever
    // their removal sets off finds the dialog already empty. m_pendingSessions is not touched:
    // showStream and showGroup set it themselves.
    const QList<QPointer<VideoPlayer>> leaving = tiles();
    m_slots.clear();
    m_singleView = PlayerSlot();
    m_overviewMode = false;
    m_overviewTimer.stop();
    for (const QPointer<VideoPlayer>& tile : leaving)
        if (tile)
            removeTile(tile);
}

void VideoDialog::releaseVideo(const QString& stream)
{
    qDebug("%s %s single %s", ZOL_CODE_POSITION, qUtf8Printable(stream),
        m_singleView.player ? qUtf8Printable(m_singleView.player->streamId()) : "(none)");
    // The tile's id is compared without its marker, but the argument as given, so callers pass the
    // bare id. The slot count tells a one-stream dialog from a group with an enlarged tile: the
    // first is cleared, the second just has the tile stopped below.
    if (m_singleView.player && stripSourceMarker(m_singleView.player->streamId()) == stream && m_slots.size() == 1) {
        clearLayout();
        return;
    }
    // An asterisk anywhere in the text stands for all streams.
    if (stream.contains(QLatin1Char('*'))) {
        clearLayout();
        return;
    }
    // The tiles are stopped but stay in their slots, so the arrangement of the group does not
    // shift.
    for (const QPointer<VideoPlayer>& tile : tiles())
        if (tile && stripSourceMarker(tile->streamId()) == stream)
            tile->stop();
}

QString VideoDialog::stripSourceMarker(const QString& stream)
{
    const QString trimmed = stream.trimmed();
    QString base;
    return matchRecordedStreamId(trimmed, &base) ? base.trimmed() : trimmed;
}

// Applies the fields that are set and leaves the rest as they were. Values that tiles also use are
// stored in a member for tiles made later and passed on to those already there; changing one
// without the other would leave the two looking different.
void VideoDialog::setDialogProfile(const workstation::VideoDialogProfile& profile)
{
    if (profile.title)
        setWindowTitle(*profile.title);
    if (profile.display_number)
        setToScreen(*profile.display_number);
    if (profile.x || profile.y || profile.width || profile.height) {
        QRect area = geometry();
        if (profile.x)
            area.setLeft(*profile.x);
        if (profile.y)
            area.setTop(*profile.y);
        // Worked out from the left edge after x has been applied, hence the order. QRect's right
        // edge is inclusive: left 100 and width 640 give 739.
        if (profile.width)
            area.setRight(area.left() + *profile.width - 1);
        if (profile.height)
            area.setBottom(area.top() + *profile.height - 1);
        setGeometry(area);
    }
    if (profile.visible)
        setVisible(*profile.visible);
    if (profile.window_decoration) {
        // Read before the flags change, since that hides the window. The visible field has been
        // applied by now, so a window the profile hides is not shown again here.
        const bool wasVisible = isVisible();
        applyWindowFlags(*profile.window_decoration);
        if (wasVisible)
            show();
    }
    if (profile.time_format) {
        m_timeFormat = *profile.time_format;
        forEachTile([this](VideoPlayer* tile) { tile->setTimeFormat(m_timeFormat); });
    }
    if (profile.dialog_background_color)
        applyDialogBackground(*profile.dialog_background_color);
    if (profile.video_background_color) {
        m_videoBackgroundColor = *profile.video_background_color;
        forEachTile([this](VideoPlayer* tile) { tile->setBackgroundColor(m_videoBackgroundColor); });
    }
    if (profile.video_standby_color) {
        m_videoStandByColor = *profile.video_standby_color;
        forEachTile([this](VideoPlayer* tile) { tile->setStandByColor(m_videoStandByColor); });
    }
    if (profile.status_visible) {
        m_statusLineVisible = *profile.status_visible;
        forEachTile([this](VideoPlayer* tile) { tile->setStatusLineVisible(m_statusLineVisible); });
    }
    // These helpers read the palettes when they are called, so the palette member must be changed
    // first.
    auto livePalette = [this](VideoPlayer* tile) { tile->setLivePalette(m_livePalette); };
    auto playbackPalette = [this](VideoPlayer* tile) { tile->setPlaybackPalette(m_playbackPalette); };
    auto importPalette = [this] {
        // Without an importer nothing is lost: the colour stays in m_importPalette and import()
        // applies it to the pages it creates.
        if (m_import && m_import->widget())
            m_import->widget()->setPalette(m_importPalette);
    };
    if (profile.live_frame_color) {
        setWindowColour(&m_livePalette, *profile.live_frame_color);
        forEachTile(livePalette);
    }
    if (profile.live_text_color) {
        setTextColour(&m_livePalette, *profile.live_text_color);
        forEachTile(livePalette);
    }
    if (profile.playback_frame_color) {
        setWindowColour(&m_playbackPalette, *profile.playback_frame_color);
        forEachTile(playbackPalette);
    }
    if (profile.playback_text_color) {
        setTextColour(&m_playbackPalette, *profile.playback_text_color);
        forEachTile(playbackPalette);
    }
    if (profile.import_frame_color) {
        setWindowColour(&m_importPalette, *profile.import_frame_color);
        importPalette();
    }
    if (profile.import_text_color) {
        setTextColour(&m_importPalette, *profile.import_text_color);
        importPalette();
    }
}

void VideoDialog::onSessionState(bool valid)
{
    // A failure is passed on at once and does not count down, so the dialog reports readiness only
    // after as many valid states as it waits for.
    if (!valid) {
        emit playbackSessionState(false);
        return;
    }
    --m_pendingSessions;
    qDebug("%s %s pending %d", ZOL_CODE_POSITION, qUtf8Printable(m_name), m_pendingSessions);
    // For a group of three tiles the count runs 2, 1, 0 and true is emitted at the third. A tile
    // that reports again later takes it below 0 and emits nothing.
    if (m_pendingSessions == 0)
        emit playbackSessionState(true);
}

void VideoDialog::import(const QString& path, bool recursive)
{
    qDebug("%s %s %s", ZOL_CODE_POSITION, qUtf8Printable(m_name), qUtf8Printable(path));
    clearLayout();
    // An importer from an earlier call still exists, since clearLayout only hid its pages, so
    // these are put back into the grid.
    if (m_import) {
        m_import->widget()->show();
        addToGridWhole(m_import->widget());
        return;
    }
    m_import = new ZOL_Import(nullptr);
    connect(m_import, &ZOL_Import::signalMediaFile, this, &VideoDialog::onImportState);
    // Tells plain streams from entries whose name ends in two bracketed parts: "cam7/video:1"
    // yields the channel cam7, "cam7[a][b]/video:1" is skipped, and audio entries fail the second
    // pattern.
    static const QRegExp excluded(QStringLiteral("^.+\\[.+\\]\\[.+\\]\\/\\s*(audio|video)\\s*:\\s*\\d*\\s*$"));
    static const QRegExp video(QStringLiteral("^(.*)\\/\\s*(video)\\s*:\\s*\\d*\\s*$"));
    QStringList entries;
    workstation::getPlaybackInfo()[0].getStreamList(entries);
    QStringList channels;
    for (const QString& entry : entries) {
        // Matching stores the captured texts in the QRegExp object, so a local copy is matched and
        // the shared constant stays as it is.
        QRegExp videoEntry = video;
        if (excluded.exactMatch(entry) || !videoEntry.exactMatch(entry))
            continue;
        const QString name = videoEntry.cap(1);
        // A stream with several video tracks has several entries but is offered as one channel.
        if (!name.isEmpty() && !channels.contains(name))
            channels.append(name);
    }
    channels.sort(Qt::CaseSensitive);
    if (!m_import->initialize(*UserContext::getInstance(), ConnectionExtensions::getInstance()->m_language, channels,
            ZOL_Import::DETECTION_MODE_ALL)) {
        qWarning("%s Could not initialize ZOL_Import", ZOL_CODE_POSITION);
        return;
    }
    m_import->mediaDirAdded(path, recursive);
    QWidget* pages = m_import->widget();
    addToGridWhole(pages);
    pages->show();
    pages->setPalette(m_importPalette);
    m_import->setBorderContentsMargins(9, 9, 9, 9);
    m_import->setBorderBackgroundColor(QColor(255, 255, 255));
    pages->setPalette(m_importPalette);
}

void VideoDialog::releaseImport()
{
    qDebug("%s %s", ZOL_CODE_POSITION, qUtf8Printable(m_name));
    if (!m_import)
        return;
    if (m_import->widget())
        m_grid->removeWidget(m_import->widget());
    // Deleted by the event loop, as the call may come from a receiver of the importer's own
    // signal. The pointer is cleared at once, so the next import() creates a new importer.
    m_import->deleteLater();
    m_import = nullptr;
}

void VideoDialog::onImportState(const QString& file, int state)
{
    qDebug("%s %s %d", ZOL_CODE_POSITION, qUtf8Printable(file), state);
    emit importStateChanged(file, state);
}

// -- Window events

void VideoDialog::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The best grid depends on the window's size, so an overview is laid out anew. A single tile
    // spans the whole grid and is resized by the layout itself.
    if (!m_singleView.player && !m_slots.isEmpty())
        updateLayout();
}

void VideoDialog::closeEvent(QCloseEvent* event)
{
    // Tells listeners which dialog is closing, by name, before the event is accepted.
    emit close(m_name);
    event->accept();
}

void VideoDialog::mousePressEvent(QMouseEvent* event)
{
    qDebug("%s %s %d", ZOL_CODE_POSITION, qUtf8Printable(m_name), int(event->button()));
    // Covers right clicks that reach the dialog itself, such as on a blank cell; those on a tile
    // arrive at the same handler through the tile's rightClicked signal.
    if (event->button() == Qt::RightButton)
        onRightClick();
    QWidget::mousePressEvent(event);
}
