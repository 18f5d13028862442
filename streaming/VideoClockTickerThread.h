#pragma once

#include "FrameBufferFifo.h"
#include "FramePoster.h"
#include "MonotonicClock.h"
#include "PrivatePresentationTime.h"

#include "ClockTickerThread.h"
#include "NTPRange.h"
#include "NTPTimestamp.h"

#include <QMutex>
#include <QString>

class AtomicCounter;
class QObject;

// Paces recorded video: holds decoded pictures and, at each tick, posts the one whose range meets
// the present. The present is the interval a named presentation group publishes (video follows
// the audio of the mixer) or a private time started at a given point that runs at the playback
// speed. Reports to the event target (the playback worker) queue underruns (1103) and time jumps
// (1106), to the frame target (the playback front end) the pictures and the end of the stream
// (1105), all as posted events.
//
// Threads: the producer (the playback worker) queues pictures and steers the clock; the ticker
// thread runs onTick. Both take the clock mutex; the private time's own mutex is taken inside it.
// Started by its owner with a 40 ms tick; destruction stops it.
class VideoClockTickerThread : public ClockTickerThread
{
    Q_OBJECT

public:
    enum CLOCK_MODE : int
    {
        MODE_NONE = 0,
        MODE_START_POINT_SET = 1, // an absolute-sync marker is queued
        MODE_PRIVATE_TIME = 2, // the private time runs from the start point
        MODE_GROUP = 3 // following a presentation group
    };

    VideoClockTickerThread(
        QObject* frameTarget, QObject* eventTarget, AtomicCounter* counter, int queueCapacity, unsigned sessionId);
    ~VideoClockTickerThread() override;

    // Queues the picture (frame left empty); false, the picture kept, when the queue is full.
    bool putFrame(FrameBuffer& frame);
    // putFrame for each in order, stopping with false at the first refusal.
    bool putFrames(FrameBuffer* frames, int count);

    // Empties the queue and queues an absolute-sync marker: when it reaches the head, the private
    // time starts at t and the clock stops following a group.
    void setNtpStartPoint(const NTPTimestamp& t, unsigned sessionId);
    void setPresentationGroup(const QString& group, unsigned sessionId);
    // Mode 2: the private time now; 3: the begin of the group's interval; 1: the start point; 0: 0.
    void getPresentationTime(NTPTimestamp* out);

    void setSpeed(int speedPercent);
    // True: a picture ahead of the present waits (a time-only picture is posted instead); false:
    // without a group, a gap in the recording is skipped.
    void interpretPause(bool on);
    void setTransactionId(quint64 transactionId);
    // Asks for one 1103 once the queue holds a quarter of its capacity or less.
    void needUnderrunInfo(quint64 transactionId);
    // Drops the underrun wish, the transaction id and every queued picture.
    void clearAllFrames();
    // clearAllFrames, then ends the ticker.
    void stop();

    // 100 while a group is followed, else the speed.
    int getSpeedPercent() const;
    QString getPresentationGroup() const;
    CLOCK_MODE getClockMode() const;

    // Replaces the monotonic clock and the sleep of the ticker and the private time (tests); call
    // while stopped.
    void setClocks(ZOL_Streaming::MonotonicNow now, ZOL_Streaming::MonotonicSleep sleep);

protected:
    void onTick(unsigned nowMs) override;
    // Called in onTick without the clock mutex between taking a late picture and posting it
    // (tests change the clock's session there).
    virtual void beforeLatePictureIsPosted();

private:
    enum TICK_STEP
    {
        STEP_END_OF_TICK,
        STEP_QUEUE_EMPTY, // ends the tick too; a late picture skipped before is shown
        STEP_AGAIN
    };

    // The last late picture a tick took off the queue, with the session it belongs to.
    struct LatePicture
    {
        FrameBuffer frame;
        unsigned sessionId = 0;
        bool taken = false;
    };

    TICK_STEP tickStep(unsigned now, bool* jumped, LatePicture* late);
    bool readPresent(unsigned now, NTPRange* present);
    void detectGroupJump(const NTPRange& present, bool* jumped);
    void postSkipped(unsigned now, LatePicture* late);
    void checkUnderrun();
    TICK_STEP consumeMarker(unsigned now);
    TICK_STEP consumeEndOfStream();
    TICK_STEP presentNext(unsigned now, const NTPRange& present, LatePicture* late);
    void postShown(FrameBuffer& frame);
    void followPictureDuration(const NTPRange& range);
    void postTimeOnly(const NTPRange& present);
    void postJump(const NTPTimestamp& newTime);
    bool isAhead(const NTPRange& picture, const NTPRange& present, int speed) const;
    int getSpeedPercentLocked() const;

    QObject* m_eventTarget;
    FramePoster m_poster;
    mutable QMutex m_mutex;
    // -- All the following fields are protected by m_mutex.
    FrameBufferFifo m_queue;
    bool m_underrunInfoWanted = false;
    PrivatePresentationTime m_privateTime { 40000, 100 };
    unsigned m_sessionId;
    bool m_shownSinceSync = false;
    bool m_interpretPause = true;
    quint64 m_transactionId = 0;
    quint32 m_lastTickTime = 0;
    int m_speed = 100;
    QObject* m_frameTarget;
    QString m_group;
    NTPTimestamp m_lastGroupBegin;
    CLOCK_MODE m_mode = MODE_NONE;
    NTPTimestamp m_startPoint;
};
