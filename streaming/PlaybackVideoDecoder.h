#pragma once

#include "ZOL_Streaming.h"

#include "NTPRange.h"
#include "NTPTimestamp.h"

#include <QObject>
#include <QString>

class AtomicCounter;
class EventFrame;
class PlaybackVideoDecoderThread;
class QTimer;

// The playback video decoder front end of one video widget: plays recorded video of one stream
// from a playback server. It lives in the caller's thread (the GUI thread), owns the decoder
// thread, and keeps what the caller sees: state, speed, position, playback range and the stream
// information. Decoded pictures, session state and the end of playback come back as posted events;
// those of an earlier start are dropped, and playback stops at the ends of the playback range.
//
// States: 0 idle, 1 session requested, 2 failed, 4 playing, 5 paused (a new session starts
// paused). Control calls in a state that does not allow them are ignored.
//
// Threads: every call in the owner's thread; createPlaybackSession blocks until the decoder
// thread has set its worker up, stop until it has ended. Destruction stops the thread; pictures
// still queued are destroyed unseen and the last of them frees the frames-in-flight counter.
class PlaybackVideoDecoder : public QObject
{
    Q_OBJECT

public:
    enum STATE : int
    {
        STATE_IDLE = 0,
        STATE_SESSION_REQUESTED = 1,
        STATE_FAILED = 2,
        STATE_PLAYING = 4,
        STATE_PAUSED = 5
    };

    explicit PlaybackVideoDecoder(ZOL_Streaming::DEINTERLACING_MODE mode);
    ~PlaybackVideoDecoder() override;

    // In states 0 and 2 only; the session comes up (or fails) later, see playbackSessionState.
    void createPlaybackSession(const QString& sessionName, const QString& streamName, const QString& substreamId,
        const QString& serverName, unsigned short port);
    void stop();
    // Plays from the current position (moved into the playback range) at the speed in percent;
    // negative plays backwards.
    void startPlayback(int speed);
    void pausePlayback();
    // 0 or 100: the clock's speed becomes 100 without a restart; any other speed restarts there.
    void setSpeed(int speed);
    // Playing: restarts there; paused: shows the still image at the position.
    void setAbolutePosition(NTPTimestamp position);
    void setPlaybackRange(const NTPRange& range);
    // Video follows the clock of the named audio presentation group.
    void followPresentationGroup(const QString& group);
    // The picture after / before the current one, while paused.
    void showNext();
    void showPrev();
    // Whether gaps in the recording are played as pauses.
    void interpretPause(bool on);
    // 0 stops the position timer; otherwise it runs every ms milliseconds, clamped to 10 .. 1000.
    void requetsPositionUpdate(int ms);

    bool isRunning() const { return m_state != STATE_IDLE; }
    // The session is ready: playing or paused.
    bool getPlaybackSessionState() const { return m_state > STATE_FAILED; }
    const QString& getStreamInfo() const { return m_streamInfo; }
    int getPlaybackSpeed() const { return m_speed; }
    NTPTimestamp getCurrentStreamPosition() const { return m_position; }
    int getState() const { return m_state; }
    const NTPRange& getPlaybackRange() const { return m_range; }
    // The decoder thread's current session id (0 while stopped).
    unsigned getSessionId() const;

signals:
    // One picture for display; take it with EventFrame::takeFrameBuffer during the call. An empty
    // picture blanks the display.
    void frameDecoded(EventFrame* pEvent);
    void playbackSessionState(bool bState, const QString& streamInfo);
    void positionUpdate(NTPTimestamp position);
    void endOfRangeReached();

public slots:
    void positionUpdateTimer();

protected:
    void customEvent(QEvent* event) override;

private:
    void onFrame(EventFrame* event);
    void passOn(EventFrame* event);
    void emitBlank(const NTPTimestamp& at, unsigned sessionId);
    void onSessionState(bool up, const QString& streamInfo, unsigned sessionId);
    bool isOfRunningSession(unsigned sessionId) const;

    int m_state = STATE_IDLE;
    AtomicCounter* m_counter;
    PlaybackVideoDecoderThread* m_thread;
    NTPTimestamp m_position;
    QTimer* m_positionTimer;
    int m_speed = 100;
    QString m_streamInfo;
    NTPRange m_range;
    ZOL_Streaming::DEINTERLACING_MODE m_mode;
};
