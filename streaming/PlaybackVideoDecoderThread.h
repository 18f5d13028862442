#pragma once

#include "PlaybackVideoDecoderWorker.h"
#include "ZOL_Streaming.h"

#include "NTPTimestamp.h"

#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

class AtomicCounter;

// The decoder thread of one playback front end: runs a PlaybackVideoDecoderWorker in its own event
// loop and carries every control call to it as a queued signal. Each start issues a new session
// id (100001 first; after 0xFFFFFFFF comes 1), which the worker stamps on everything it posts, so
// the front end can drop what an earlier start left on its way.
//
// Threads: the object lives in the owner's thread and is called only there; the worker exists
// inside run(). createPlaybackSession blocks until the worker is set up; stop joins the thread.
class PlaybackVideoDecoderThread : public QThread
{
    Q_OBJECT

public:
    struct SessionParams
    {
        QString sessionName;
        QString streamName;
        QString substreamId;
        QString serverName;
        quint16 port = 0;
    };

    static constexpr unsigned kFirstIssuedSessionId = 100000;

    PlaybackVideoDecoderThread(QObject* owner, AtomicCounter* counter, ZOL_Streaming::DEINTERLACING_MODE mode);
    ~PlaybackVideoDecoderThread() override;

    // Stops a running worker, then starts a new one on the session; returns once it is set up.
    void createPlaybackSession(const QString& sessionName, const QString& streamName, const QString& substreamId,
        const QString& serverName, unsigned short port);
    // Ends the worker and its session; session id 0.
    void stop();

    void startPlayback(NTPTimestamp startPos, int speed);
    void followPresentationGroup(const QString& group);
    void pausePlayback();
    void showStillImage(NTPTimestamp at);
    void showNextStillImage(NTPTimestamp at);
    void showPrevStillImage(NTPTimestamp at);
    void interpretPause(bool on);
    void setSpeed(int speed);

    unsigned incrSessionId();
    unsigned getSessionId() const { return m_sessionId; }
    // The id the latest createPlaybackSession issued (0 when stopped): with the current id it
    // bounds the ids of the running session.
    unsigned getSessionStartId() const { return m_sessionStartId; }

signals:
    void sigStartPlayback(NTPTimestamp startPos, int speedPercent, quint32 sessionId);
    void sigFollowPresentationGroup(const QString& strPresentationGroup, quint32 sessionId);
    void sigPausePlayback();
    void sigShowStillImage(NTPTimestamp ntpAt, PlaybackVideoDecoderWorker::STILL_IMAGE_REQUEST_TYPE type);
    void sigInterpretPause(bool on);
    void sigSetSpeed(int speed);

protected:
    void run() override;

private:
    QObject* m_owner;
    AtomicCounter* m_counter;
    ZOL_Streaming::DEINTERLACING_MODE m_mode;
    unsigned m_sessionId = 0; // written in the owner's thread only
    unsigned m_sessionStartId = 0;
    unsigned m_lastIssuedId = kFirstIssuedSessionId;
    QMutex m_startMutex;
    QWaitCondition m_started;
    // -- Protected by m_startMutex while the thread starts.
    SessionParams m_params;
    bool m_startDone = false;
};
