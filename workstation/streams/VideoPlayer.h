#pragma once

#include "ConfigKey.h"
#include "NTPTimestamp.h"

#include <QPalette>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>

class PlaybackInfo;
class QLabel;
class QLineEdit;
class QPushButton;
class StreamMapping;
class TextOverlayItemManager;
class VideoController;
class VideoWidgetEx;
class VolumeControl;
struct TimeZone;

// One tile of a video dialog: a stream in a video view with a status line under it (source label,
// display name, presentation time, auto-tracking, overlay and volume buttons), from the form
// "videoplayer.ui". A live stream (an id without a source mark "(S)" or "(L)") comes over RTP
// through a VideoController to the media server that the shared configuration tree names for it;
// a recorded one is played in the view from a playback session on the first video track of the
// stream in the central (S) or local (L) playback-server directory.
//
// Modes: 2 none yet, 0 live, 1 playback. Play states: 0 stopped, 1 stand-by (also: recorded
// session ready), 2 paused, 3 playing.
//
// Without its form file the tile asks the application to quit and stays without children; a form
// that lacks one of the seven named children leaves the tile inert. Either way nothing is wired
// and every operation does nothing. GUI thread only.
class VideoPlayer : public QWidget
{
    Q_OBJECT

public:
    VideoPlayer(const QString& streamId, const QString& presentationGroup, const QString& presentationId,
        bool keepLastFrame, StreamMapping* mapping, QWidget* parent = nullptr);
    ~VideoPlayer() override;

    // Binds the tile to a stream; the auto-tracking key and the presentation id stay those of the
    // stream the tile was built for.
    void setStream(const QString& streamId, const QString& presentationGroup, bool keepLastFrame);
    QString streamId() const { return m_streamId; }
    int playState() const { return m_playState; }
    void setPlayState(int state) { m_playState = state; }
    int mode() const { return m_mode; }
    int speed() const { return m_speed; }
    void setPresentationGroup(const QString& group) { m_presentationGroup = group; }
    void followPresentationGroup();
    void setSpeed(int speedPercent);
    void positionAbsolute(NTPTimestamp position);
    // Begin and end in Unix seconds; not limited: the whole time axis.
    void setRange(bool limited, double begin, double end);
    void interpretBreaks(bool on);
    void stepForward();
    void stepBackward();
    // Begin and end of the recording in Unix seconds from "<raw NTP>-<raw NTP>"; live: now. A text
    // of another form leaves both unchanged (with a warning).
    void getStreamInfo(const QString& info, double* begin, double* end);
    void getStreamInfo(double* begin, double* end);
    NTPTimestamp currentPosition() const;
    // Sent to the live stream's media server; nothing without a controller.
    void adjustCamera(const QString& command);
    void setStatusLineVisible(bool visible);
    void setLivePalette(const QPalette& palette);
    void setPlaybackPalette(const QPalette& palette);
    void setBackgroundColor(const QColor& colour);
    void setStandByColor(const QColor& colour);
    // 1: date-time group; 0: date and time.
    void setTimeFormat(int format) { m_timeFormat = format; }
    void setMuted(bool muted);
    QSize estimateVideoSize() const;

    // The presentation time text: format 1 the date-time group "dd hhmmss Z MMM yy" (zone letter in
    // the middle), else "dd.MM.yyyy / hh:mm:ss.zzz"; the time in UTC shifted by the zone's offset.
    static QString timeText(const NTPTimestamp& time, int format, const TimeZone& zone);

    // For the tile's own tests: the controller of a live stream, or null.
    VideoController* controller() const { return m_controller.get(); }
    TextOverlayItemManager* templates() const { return m_templates.get(); }
    VolumeControl* volumePopup() const { return m_volumePopup; }

signals:
    void clicked(const QPoint& pos);
    void wheeled(int steps);
    void joystickMove(const QPoint& offset);
    void joystickMoveScale(const QPoint& offset, double scale);
    void joystickStop();
    void scaled(double scaleFactor);
    void doubleClicked();
    void rightClicked();
    void endOfRangeReached();
    void sessionState(bool valid, const QString& session);
    void input(const QString& msg);
    void muteStateToggled(bool state, const QString& stream);
    void volumeSliderChanged(int newVal, const QString& stream);
    void reportVolumeSliderChanged(int newVal, const QString& stream);

public slots:
    void restart();
    void stop();
    void standBy();
    void play(int speed);
    void play();
    void pause();
    void updateTime();
    void showTextOverlay(const QString& tmpl);
    void hideTextOverlay(const QString& tmpl);
    void onEscape();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private slots:
    void onConfigConnectionChanged(bool connected);
    void onConfigValueChanged(const QString& name, const QString& value, ConfigKey::VALUE_CHANGE_TYPE type);
    void onAutoTrackingConnectionChanged(bool connected);
    void onAutoTrackingValueChanged(const QString& name, const QString& value, ConfigKey::VALUE_CHANGE_TYPE type);
    void onControllerError(const QString& msg);
    void onSessionState(bool valid, const QString& session);
    void onInputEvent(const QString& type, const QString& arguments);
    void onMuteButton(bool state);
    void onOverlayButton(bool state);
    void onAutoTrackingButton(bool state);
    void onPlaybackOverlayTextsChanged();
    void onVolumeControlButtonClicked();
    void onVolumeSliderChanged(int newVal);
    void onVolumeSliderPressed();
    void onVolumeSliderReleased();
    void onStreamMappingChanged();

private:
    bool setupUi();
    void wireForm();
    void setLiveMode();
    void setPlaybackMode();
    void scanServers();
    // Connects (or disconnects) the tile to the configuration keys of its servers and camera.
    void listenToServers(bool on);
    // A media server's port from its configuration value; a warning for one that is no port.
    bool acceptedPort(const QString& host, const QString& value, quint16* port) const;
    // stop without leaving the keys: what a lost configuration connection does.
    void halt();
    void addController(const QString& streamId, const QString& host, quint16 port);
    void removeController();
    void openPlaybackSession(bool keepLastFrame);
    void createPlaybackVideoSession(PlaybackInfo* info, const QString& id, bool keepLastFrame);
    bool parseStreamInfo(const QString& info, double* begin, double* end) const;
    void showAutoTrackingState(const QString& value);
    void drawOverlays();
    // The tile and its popup take the palette when the tile is in that mode.
    void applyPaletteInMode(int mode, const QPalette& palette);
    void resetNameCursor();
    QString displayName() const;

    ConfigKey m_rootKey;
    ConfigKey m_autoTrackingKey;
    std::unique_ptr<VideoController> m_controller;
    VideoWidgetEx* m_view = nullptr;
    QLabel* m_label = nullptr;
    QLineEdit* m_nameLine = nullptr;
    QLineEdit* m_positionLine = nullptr;
    QPushButton* m_autoTrackingButton = nullptr;
    QPushButton* m_overlayButton = nullptr;
    QPushButton* m_volumeButton = nullptr;
    QPalette m_livePalette;
    QPalette m_playbackPalette;
    QString m_streamId;
    StreamMapping* m_mapping;
    int m_mode = 2;
    QTimer m_clock;
    int m_playState = 1;
    bool m_follow = true;
    QString m_presentationGroup;
    int m_speed = 100;
    bool m_positionSet = false;
    QString m_presentationId;
    int m_timeFormat = 0;
    std::unique_ptr<TextOverlayItemManager> m_templates;
    VolumeControl* m_volumePopup = nullptr;
    int m_sliderValueAtPress = 0;
};
