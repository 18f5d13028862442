#include "VideoClockTickerThread.h"

#include "VideoPipelineEvents.h"

#include "PresentationInterval.h"

#include <QCoreApplication>
#include <QMutexLocker>

#include <cstdlib>

namespace {

// The group clock may jump ahead this far without a notice (the mixer's pauses and the like).
constexpr quint64 kForwardJumpMs = 5000;
constexpr quint64 kBackwardJumpMs = 200;
// A queue this far behind (or, backwards, ahead of) the present asks the worker to seek.
const NTPTimestamp kBehindPresent = NTPTimestamp::fromMilliseconds(5000);
constexpr quint32 kRebaseAfterMs = 0x3FFFFFFF;

NTPTimestamp lengthOf(const NTPRange& range)
{
    return range.end > range.begin ? range.end - range.begin : NTPTimestamp();
}

} // namespace

VideoClockTickerThread::VideoClockTickerThread(
    QObject* frameTarget, QObject* eventTarget, AtomicCounter* counter, int queueCapacity, unsigned sessionId)
    : m_eventTarget(eventTarget)
    , m_poster(frameTarget, counter)
    , m_queue(queueCapacity)
    , m_sessionId(sessionId)
    , m_frameTarget(frameTarget)
{
}

VideoClockTickerThread::~VideoClockTickerThread()
{
    stop();
}

bool VideoClockTickerThread::putFrame(FrameBuffer& frame)
{
    QMutexLocker lock(&m_mutex);
    return m_queue.putFrame(frame, false);
}

bool VideoClockTickerThread::putFrames(FrameBuffer* frames, int count)
{
    for (int i = 0; i < count; ++i)
        if (!putFrame(frames[i]))
            return false;
    return true;
}

void VideoClockTickerThread::setNtpStartPoint(const NTPTimestamp& t, unsigned sessionId)
{
    QMutexLocker lock(&m_mutex);
    m_queue.clear();
    FrameBuffer marker;
    marker.setKey(true);
    marker.setNtpTimeRange(t, t);
    marker.setSessionId(sessionId);
    m_queue.putFrame(marker, false);
    m_mode = MODE_START_POINT_SET;
    m_startPoint = t;
}

void VideoClockTickerThread::setPresentationGroup(const QString& group, unsigned sessionId)
{
    QMutexLocker lock(&m_mutex);
    m_group = group;
    m_mode = MODE_GROUP;
    m_sessionId = sessionId;
}

void VideoClockTickerThread::getPresentationTime(NTPTimestamp* out)
{
    QMutexLocker lock(&m_mutex);
    NTPTimestamp end;
    switch (m_mode) {
    case MODE_PRIVATE_TIME:
        m_privateTime.getPresentationTime(out, &end);
        break;
    case MODE_GROUP:
        if (!getPresentationInterval(m_group, out, nullptr))
            *out = NTPTimestamp();
        break;
    case MODE_START_POINT_SET:
        *out = m_startPoint;
        break;
    default:
        *out = NTPTimestamp();
    }
}

void VideoClockTickerThread::setSpeed(int speedPercent)
{
    QMutexLocker lock(&m_mutex);
    m_speed = speedPercent;
}

void VideoClockTickerThread::interpretPause(bool on)
{
    QMutexLocker lock(&m_mutex);
    m_interpretPause = on;
}

void VideoClockTickerThread::setTransactionId(quint64 transactionId)
{
    QMutexLocker lock(&m_mutex);
    m_transactionId = transactionId;
}

void VideoClockTickerThread::needUnderrunInfo(quint64 transactionId)
{
    QMutexLocker lock(&m_mutex);
    m_underrunInfoWanted = true;
    m_transactionId = transactionId;
}

void VideoClockTickerThread::clearAllFrames()
{
    QMutexLocker lock(&m_mutex);
    m_underrunInfoWanted = false;
    m_transactionId = 0;
    m_queue.clear();
}

void VideoClockTickerThread::stop()
{
    clearAllFrames();
    ClockTickerThread::stop();
}

int VideoClockTickerThread::getSpeedPercent() const
{
    QMutexLocker lock(&m_mutex);
    return getSpeedPercentLocked();
}

int VideoClockTickerThread::getSpeedPercentLocked() const
{
    return m_group.isEmpty() ? m_speed : 100;
}

QString VideoClockTickerThread::getPresentationGroup() const
{
    QMutexLocker lock(&m_mutex);
    return m_group;
}

VideoClockTickerThread::CLOCK_MODE VideoClockTickerThread::getClockMode() const
{
    QMutexLocker lock(&m_mutex);
    return m_mode;
}

void VideoClockTickerThread::setClocks(ZOL_Streaming::MonotonicNow now, ZOL_Streaming::MonotonicSleep sleep)
{
    m_privateTime.setClock(now);
    setTimeSource(std::move(now), std::move(sleep));
}

void VideoClockTickerThread::onTick(unsigned now)
{
    bool jumped = false;
    LatePicture late;
    TICK_STEP step;
    do {
        step = tickStep(now, &jumped, &late);
    } while (step == STEP_AGAIN);
    // A late picture counts only when nothing newer was due: otherwise it is dropped.
    if (step == STEP_QUEUE_EMPTY && late.taken && !jumped) {
        beforeLatePictureIsPosted();
        postSkipped(now, &late);
    }

    QMutexLocker lock(&m_mutex);
    // The private time's mapper counts a signed 32-bit distance from its base.
    if (m_lastTickTime != 0 && now - m_lastTickTime > kRebaseAfterMs)
        m_privateTime.updateTimeBase(now);
    m_lastTickTime = now;
}

void VideoClockTickerThread::beforeLatePictureIsPosted()
{
}

// One pass under the clock mutex; the mutex is free between passes so that the producer can
// queue while late pictures are skipped.
VideoClockTickerThread::TICK_STEP VideoClockTickerThread::tickStep(unsigned now, bool* jumped, LatePicture* late)
{
    QMutexLocker lock(&m_mutex);
    m_privateTime.init(getTickIntervalMSec() * 1000);
    m_privateTime.changeSpeed(getSpeedPercentLocked(), now);
    checkUnderrun();

    NTPRange present;
    if (readPresent(now, &present) && !m_group.isEmpty())
        detectGroupJump(present, jumped);

    if (m_queue.empty())
        return STEP_QUEUE_EMPTY;
    if (m_queue.nextIsAbsoluteSync(nullptr))
        return consumeMarker(now);
    if (m_queue.isEofReached())
        return consumeEndOfStream();
    return presentNext(now, present, late);
}

bool VideoClockTickerThread::readPresent(unsigned now, NTPRange* present)
{
    if (m_group.isEmpty()) {
        m_privateTime.getPresentationTime(present, now);
        return true;
    }
    if (getPresentationInterval(m_group, present))
        return true;
    qCritical("VideoClockTickerThread::onTick(): getPresentationInterval() failed for presentation group \"%s\"",
        qPrintable(m_group));
    *present = NTPRange();
    return false;
}

void VideoClockTickerThread::detectGroupJump(const NTPRange& present, bool* jumped)
{
    const NTPTimestamp begin = present.begin;
    const NTPTimestamp last = m_lastGroupBegin;
    m_lastGroupBegin = begin;
    // Compared in whole milliseconds: times made from milliseconds differ by a fraction unit.
    if (begin > last && (begin - last).toMilliseconds() > kForwardJumpMs) {
        qDebug("VideoClockTickerThread::onTick: presentation time for %s jumps forward %llu ms (%s/%s)",
            qPrintable(m_group), (unsigned long long)(begin - last).toMilliseconds(),
            qPrintable(begin.toString(false)), qPrintable(last.toString(false)));
    } else if (begin < last && (last - begin).toMilliseconds() > kBackwardJumpMs) {
        qDebug("VideoClockTickerThread::onTick: presentation time for %s jumps backward %llu ms", qPrintable(m_group),
            (unsigned long long)(last - begin).toMilliseconds());
    } else {
        return;
    }
    postJump(NTPTimestamp());
    *jumped = true;
}

// Posted without the clock mutex: the last picture the queue held was late, and the GUI shows
// it rather than nothing, under the session it was taken in (a new start or group since then
// makes the front end drop it). A queue far behind the present asks the worker to seek.
void VideoClockTickerThread::postSkipped(unsigned now, LatePicture* late)
{
    const NTPTimestamp begin = late->frame.getBegin();
    {
        QMutexLocker lock(&m_mutex);
        if (late->sessionId == m_sessionId)
            m_shownSinceSync = true;
    }
    m_poster.postDecodedFrame(late->frame, false, late->sessionId);

    QMutexLocker lock(&m_mutex);
    NTPRange present;
    if (!readPresent(now, &present) || present.begin == NTPTimestamp())
        return;
    const bool group = !m_group.isEmpty();
    if (getSpeedPercentLocked() < 1) {
        if (present.end + kBehindPresent < begin)
            postJump(group ? NTPTimestamp() : present.end);
    } else if (begin + kBehindPresent < present.begin) {
        postJump(group ? NTPTimestamp() : present.begin);
    }
}

void VideoClockTickerThread::checkUnderrun()
{
    if (!m_underrunInfoWanted || m_queue.framesInFifo() > m_queue.getMaxSize() / 4)
        return;
    QCoreApplication::postEvent(m_eventTarget, new EventFrameFifoUnderrun(m_transactionId));
    m_underrunInfoWanted = false;
}

VideoClockTickerThread::TICK_STEP VideoClockTickerThread::consumeMarker(unsigned now)
{
    FrameBuffer marker;
    m_queue.getFrame(&marker);
    m_privateTime.updateTimeBase(marker.getBegin(), now);
    m_shownSinceSync = false;
    m_sessionId = marker.getSessionId();
    m_group.clear();
    m_mode = MODE_PRIVATE_TIME;
    m_startPoint = NTPTimestamp();
    return STEP_AGAIN;
}

VideoClockTickerThread::TICK_STEP VideoClockTickerThread::consumeEndOfStream()
{
    m_queue.clear();
    if (m_group.isEmpty()) {
        qDebug("Want playback paused");
        QCoreApplication::postEvent(m_frameTarget, new EventPlaybackEof(m_sessionId));
    }
    return STEP_AGAIN;
}

VideoClockTickerThread::TICK_STEP VideoClockTickerThread::presentNext(
    unsigned now, const NTPRange& present, LatePicture* late)
{
    NTPRange range;
    m_queue.getNextFrameRange(&range);
    if (range.intersects(present)) {
        FrameBuffer frame;
        m_queue.getFrame(&frame);
        postShown(frame);
        followPictureDuration(range);
        return STEP_END_OF_TICK;
    }
    const int speed = getSpeedPercentLocked();
    if (isAhead(range, present, speed < 0 ? -100 : 100)) {
        if (!isAhead(range, present, speed))
            return STEP_END_OF_TICK;
        if (m_group.isEmpty() && !m_interpretPause) {
            // A gap in the recording: the private time jumps to the next picture.
            FrameBuffer frame;
            m_queue.getFrame(&frame);
            m_privateTime.updateTimeBase(range.begin, now);
            postShown(frame);
            followPictureDuration(range);
        } else {
            postTimeOnly(present);
        }
        return STEP_END_OF_TICK;
    }
    // The picture and its session are taken together: the session may change before it is posted.
    m_queue.getFrame(&late->frame);
    late->sessionId = m_sessionId;
    late->taken = true;
    return STEP_AGAIN;
}

void VideoClockTickerThread::postShown(FrameBuffer& frame)
{
    m_poster.postDecodedFrame(frame, false, m_sessionId);
    m_shownSinceSync = true;
}

// The ticker wakes about once per picture: its duration scaled by the speed. At speed 0 the
// present stands still and the interval stays as it is.
void VideoClockTickerThread::followPictureDuration(const NTPRange& range)
{
    const quint64 speed = quint64(std::abs(getSpeedPercentLocked()));
    if (speed == 0)
        return;
    const quint64 intervalMs = (lengthOf(range).toMicroSeconds() * 100 / speed + 500) / 1000;
    if (intervalMs > 0)
        setTickIntervalMSec(unsigned(qMin<quint64>(intervalMs, 0xFFFFFFFFu)));
}

// The present's range without a picture: the front end moves its time display on while the
// picture ahead waits.
void VideoClockTickerThread::postTimeOnly(const NTPRange& present)
{
    FrameBuffer timeOnly;
    timeOnly.setNtpTimeRange(present);
    m_poster.postDecodedFrame(timeOnly, m_group.isEmpty() ? m_shownSinceSync : true, m_sessionId);
}

void VideoClockTickerThread::postJump(const NTPTimestamp& newTime)
{
    QCoreApplication::postEvent(m_eventTarget, new EventPresentationTimeJump(m_transactionId, newTime));
}

// Whether the picture lies ahead of the present at the speed: at a slow speed the present has to
// cover its own length scaled up before the picture is due.
bool VideoClockTickerThread::isAhead(const NTPRange& picture, const NTPRange& present, int speed) const
{
    const NTPTimestamp length = lengthOf(present);
    if (speed > 99)
        return picture.begin >= present.end;
    if (speed < -99)
        return picture.end <= present.begin;
    if (speed == 0)
        return false;
    if (speed > 0)
        return picture.begin >= present.end + length * 100 / quint64(speed);
    return picture.end <= present.begin - length * 100 / quint64(-speed);
}
