#pragma once

#include "shell/VideoDialogProfile.h"
#include "shell/VideoGroup.h"

#include "NTPTimestamp.h"

#include <QColor>
#include <QIcon>
#include <QList>
#include <QMenu>
#include <QPalette>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>

class QAction;
class QGridLayout;
class QShortcut;
class StreamMapping;
class VideoPlayer;
class ZOL_Import;

// The video window of one video dialog id: video tiles (VideoPlayer) in a grid, either one stream
// filling the window or the overview of a video group in the grid closest to 16:9; a double click
// on an overview tile shows it alone (single view) and a second one returns. The same grid can
// carry the import pages instead. The dialog forwards playback and camera commands to its tiles,
// relays their signals, counts their playback sessions, describes itself in a state text, and
// offers the video profile as a context menu whose choices share a process-wide tile budget.
//
// Tiles that leave the grid are stopped and hidden at once and deleted later, so that a tile whose
// own signal led here is never deleted under it. GUI thread only.
class VideoDialog : public QWidget
{
    Q_OBJECT

public:
    VideoDialog(const QString& name, StreamMapping* mapping, QWidget* parent = nullptr);
    ~VideoDialog() override;

    // The signal close(name) below would hide the widget's own slot.
    using QWidget::close;

    void activate();
    void deactivate();
    void dropProfile();
    void setProfile(const QList<workstation::VideoGroup>& profile);
    void setDialogProfile(const workstation::VideoDialogProfile& profile);
    void setToScreen(int screen);
    void showStream(const QString& stream, const QString& presentationId, bool keepLastFrame, bool reuse);
    void showGroup(workstation::VideoGroup* group, const QString& stream);
    void showGroup(const QString& groupName, const QString& stream);
    void releaseVideo(const QString& stream);
    void clearLayout();
    void updateLayout();
    void import(const QString& path, bool recursive);
    void releaseImport();
    bool hasStream(const QString& stream) const;
    QStringList streams() const;
    int playState(const QString& stream) const;
    NTPTimestamp currentPosition() const;
    void getRange(double* begin, double* end);
    QString getDialogState() const;
    void setName(const QString& name);

    // Applied to every tile.
    void play(int speed);
    void pause();
    void stop();
    void forwardSingleStep();
    void rewindSingleStep();
    void setSpeed(int speed);
    void interpretBreaks(bool interpret);
    void setMode(bool limited, double begin, double end);
    void positionAbsolute(double seconds);
    void positionRelative(double seconds);
    void adjustCamera(const QString& command);
    void updateTime();
    void followPresentationGroup();
    void setMuted(bool state);
    void setMuted(bool state, const QString& stream);
    void showTextOverlay(const QString& tmpl, const QString& stream);
    void hideTextOverlay(const QString& tmpl, const QString& stream);

    // The context menu.
    workstation::VideoGroup* findGroup(const QString& name);
    void releaseMenuReservation();
    // The tiles reserved by the menus of all dialogs of the process, never below 0; written to
    // "CurrentVideoDialogs" after every change.
    static void changeMenuTileCount(int delta);
    void setMenuState(const QString& group, const QString& stream, bool singleView);

    // The stream id without its source mark "(S)" or "(L)", trimmed.
    static QString stripSourceMarker(const QString& stream);

signals:
    void close(const QString& name);
    void playbackSessionState(bool valid);
    void endOfRangeReached();
    void input(const QString& msg);
    void importStateChanged(const QString& file, int state);
    void muteStream(bool state, const QString& stream);
    void volumeChanged(int vol, const QString& stream);
    void reportVolumeChanged(int vol, const QString& stream);
    void singleViewToggled(bool state, const QString& stream);
    void menuReleaseStream(const QString& stream);
    void menuChooseStream(const QString& stream, bool mute);
    // A copy of the profile's group: a receiver may change the profile.
    void menuChooseStreamOverview(const workstation::VideoGroup& group, const QString& stream);
    void menuStateChanged(const QString& groupName, const QString& states);

public slots:
    // Connected by the presentation group to its stream states; the menu entries show no state.
    void updateMenuEntry(const QString& name, const QString& stream, int state);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private slots:
    void onSessionState(bool valid);
    void onImportState(const QString& file, int state);
    void switchView(VideoPlayer* player);
    void switchView();
    void stopOverview();
    void onEscape();
    void onAction(QAction* action);
    void onRightClick();
    void panView(const QPoint& pos, VideoPlayer* tile);
    void panView(const QPoint& pos);
    void zoom(int delta, VideoPlayer* tile);
    void zoom(int delta);
    void onJoystickMove(const QPoint& offset, VideoPlayer* tile);
    void onJoystickMove(const QPoint& offset);
    void onJoystickMoveScale(const QPoint& offset, double scale);
    void onJoystickStop(VideoPlayer* tile);
    void onJoystickStop();
    void onScaled(double scaleFactor);
    void onStreamMappingChanged();

private:
    // One cell entry: a tile, or a placeholder (null) for an empty entry of a group.
    struct PlayerSlot
    {
        QPointer<VideoPlayer> player;
        int row = 0;
        int column = 0;
        int rowSpan = 1;
        int columnSpan = 1;
    };

    void setupUi();
    VideoPlayer* createPlayer(const QString& stream, const QString& presentationId, bool keepLastFrame);
    // The tiles of the slots, in slot order, as guarded pointers: a step may delete one.
    QList<QPointer<VideoPlayer>> tiles() const;
    void forEachTile(const std::function<void(VideoPlayer*)>& apply) const;
    void removeTile(VideoPlayer* tile);
    void addToGridWhole(QWidget* widget);
    void applyWindowFlags(bool decorated);
    void applyDialogBackground(const QColor& colour);
    // The stream entries of a group with their number of listings; logs the warning about an odd
    // number of listings above two.
    static QList<QPair<QString, int>> unique(const QStringList& streams);
    void sendCamera(VideoPlayer* tile, const QString& command);
    VideoPlayer* senderTile() const;
    // The tiles a reserved menu stands for.
    int tilesOf(const QMenu* menu) const;
    static QStringList dataParts(const QAction* action);
    // onAction for an entry of a group's submenu (stream empty: the whole group).
    void chooseOverviewEntry(const QString& group, const QString& stream);

    QString m_name;
    StreamMapping* m_mapping;
    QMenu m_menu;
    QTimer m_overviewTimer;
    QGridLayout* m_grid;
    QList<workstation::VideoGroup> m_profile;
    workstation::VideoGroup m_currentGroup;
    bool m_overviewMode = false;
    int m_pendingSessions = 0;
    int m_timeFormat = 0;
    QIcon m_checkedIcon;
    QIcon m_emptyIcon;
    QIcon m_secondMarkIcon;
    QPointer<QMenu> m_reservedMenu;
    bool m_statusLineVisible = false;
    QPalette m_livePalette;
    QPalette m_playbackPalette;
    QPalette m_importPalette;
    QColor m_videoBackgroundColor;
    QColor m_videoStandByColor;
    QList<PlayerSlot> m_slots;
    PlayerSlot m_singleView;
    ZOL_Import* m_import = nullptr;
    QList<QAction*> m_topActions;
    QList<QMenu*> m_groupMenus;
    QString m_menuStateName;
    QShortcut* m_escape;
};

// Carried by menuChooseStreamOverview, also across queued connections and signal spies.
Q_DECLARE_METATYPE(workstation::VideoGroup)
