#pragma once

#include "ZOL_VideoPresentation.h"
#include "ZopTextOverlayItem.h"

#include "streaming/PlaybackOverlayTextDecoder.h"
#include "streaming/PlaybackVideoDecoder.h"
#include "streaming/RtpVideoDecoder.h"
#include "streaming/ZOL_Streaming.h"

#include "NTPRange.h"
#include "NTPTimestamp.h"

#include <QColor>
#include <QHostAddress>
#include <QMap>
#include <QWidget>

#include <vector>

class EventFrame;
class ZOPWidget;

// The public video view: one source at a time, a live RTP stream or a recorded stream played back
// from a playback server, shown with overlay texts on a ZOPWidget child. Starting a source first
// stops the one before; pictures of a stopped or replaced source never reach the surface, and while
// not active every picture is dropped.
//
// States (painter mode of the surface): idle (0, back colour), live (1), live frozen (1: ctrlPause,
// live pictures dropped until ctrlStart, a step, ctrlStop, ctrlStartPlayback or a new start),
// playback (1), stopped (2: standby colour, picture hidden, reception goes on). A playback session
// that fails returns the widget to idle, blanked. GUI thread only.
class VideoWidget : public QWidget
{
    Q_OBJECT

public:
    // Handed unchanged to the decoders.
    typedef ZOL_Streaming::DEINTERLACING_MODE DEINTERLACING_MODE;

    VideoWidget(const QColor& standby, ZOP_PAINT_ENGINE engine, QWidget* parent, DEINTERLACING_MODE mode);
    ~VideoWidget() override;

    // -- Live sources. The ports (0: any) receive the bound ones; the interface, when given, is set
    // to the any-IPv4 address. keepLastFrame keeps the picture shown until the first new one.
    bool startUnicastLive(quint16& rtpPort, quint16& rtcpPort, QHostAddress* interfaceOut, bool keepLastFrame);
    bool startMulticastLive(const QHostAddress& group, quint16 rtpPort, quint16 rtcpPort, QHostAddress* interface,
        bool keepLastFrame);
    // Only while a source is active; ignored before a start.
    void setSDPFile(const QString& sdp);
    void setUpstreamAddress(const QHostAddress& sender, quint16 rtpPort, quint16 rtcpPort);
    // Opens a playback session (it reports through playbackSessionState). keepLastFrame keeps the
    // picture and the frozen state.
    void createPlaybackSession(const QString& playbackSessionName, const QString& playbackStreamName,
        const QString& playbackSubStreamId, const QString& serverName, quint16 serverPort, bool keepLastFrame);
    // Stops the source and blanks the view.
    void stopVideo();
    void stopDecoder();

    // -- Control.
    void ctrlStart();
    void ctrlPause();
    void ctrlStop();
    void ctrlStepForward();
    void ctrlStepBackward();
    // Only with a playback session.
    void ctrlSetPlaybackRange(const NTPRange& range);
    void ctrlSetAbolutePlaybackPosition(NTPTimestamp position);
    void ctrlStartPlayback(int speedPercent);
    // "LIVE" (exactly) is refused with a warning.
    void ctrlFollowPresentationGroup(const QString& group);
    // 0 stops the position updates.
    void ctrlRequetsPositionUpdate(int ms);
    void ctrlInterpretPause(bool on);
    void ctrlSetSpeed(int speedPercent);
    void ctrlSetPaintEngineType(ZOP_PAINT_ENGINE engine);

    // -- The playback session.
    int getPlaybackSpeed() const { return m_playbackDecoder.getPlaybackSpeed(); }
    NTPTimestamp getPlaybackStreamPosition() const { return m_playbackDecoder.getCurrentStreamPosition(); }
    bool getPlaybackSessionState() const { return m_playbackDecoder.getPlaybackSessionState(); }
    QString getStreamInfo() const { return m_playbackDecoder.getStreamInfo(); }

    // -- Overlays and appearance.
    bool setTextItems(const std::vector<ZopTextOverlayItem>& items, bool repaint);
    void getTextItems(std::vector<ZopTextOverlayItem>* items) const;
    const QMap<QString, QString>& getPlaybackOverlayTexts() const { return m_overlayDecoder.getLastDecodedTexts(); }
    void setStandByColor(const QColor& colour);
    void setBackColor(const QColor& colour);
    // This widget and every descendant.
    void setVideoWidgetMouseTracking(bool on);
    // Gives the free memory of the picture pools back.
    void freeUnusedBuffer();

    // What the widget was built with.
    DEINTERLACING_MODE deinterlacingMode() const { return m_mode; }
    ZOP_PAINT_ENGINE paintEngineRequest() const { return m_engineRequest; }

    QSize sizeHint() const override;

signals:
    void playbackSessionState(bool bState, const QString& streamInfo);
    void positionUpdate(NTPTimestamp);
    void endOfRangeReached();
    void playbackOverlayTextsChanged();

public slots:
    void slotFrameDecoded(EventFrame* pEvent);
    void slotPlaybackSessionState(bool ok, const QString& streamInfo);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool hasPlaybackSession() const;
    void showEmptyPicture();
    void setPainterModeActive();
    // After a start: active on success, the view blanked unless kept, not paused, painter mode.
    bool finishLiveStart(bool started, bool keepLastFrame);

    bool m_active = false;
    ZOPWidget* m_surface = nullptr;
    RtpVideoDecoder m_liveDecoder;
    PlaybackVideoDecoder m_playbackDecoder;
    bool m_paused = false;
    PlaybackOverlayTextDecoder m_overlayDecoder;
    DEINTERLACING_MODE m_mode;
    ZOP_PAINT_ENGINE m_engineRequest;
};
