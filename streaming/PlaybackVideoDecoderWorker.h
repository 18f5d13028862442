#pragma once

#include "GOPBuffer.h"
#include "GOPDecoder.h"
#include "PlaybackOverlayTextEncoder.h"
#include "PlaybackUnitRequester.h"
#include "VideoClockTickerThread.h"
#include "ZOL_Streaming.h"

#include "NTPTimestamp.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

class AtomicCounter;

// The work of one playback video stream inside its decoder thread: opens the playback session
// through the unit requester, fetches one complete decodable unit at a time, decodes it at once,
// stamps each picture with the overlay texts valid at its time and queues it on the presentation
// clock, which posts it to the owner (the front end) when due. The next unit is fetched when the
// clock's queue runs low. Plays forward or backward at a speed or follows a presentation group's
// clock, and serves still images (the picture at a time, the next or the previous one). Session
// state and still images are posted to the owner directly.
//
// Every start and every still-image request raises the transaction id; units, pictures and clock
// events of another id are dropped, so a restart never waits for anything to be cancelled.
//
// Threads: lives in the decoder thread and is used only there (its slots arrive queued from the
// front end's thread object); the clock's own thread reaches it only by posted events 1103/1106.
class PlaybackVideoDecoderWorker : public QObject
{
    Q_OBJECT

public:
    enum STILL_IMAGE_REQUEST_TYPE : int
    {
        STILL_IMAGE_CURRENT = 0, // the picture shown at the time
        STILL_IMAGE_NEXT = 1, // the picture after it
        STILL_IMAGE_PREVIOUS = 2 // the picture before it
    };

    enum STATE : int
    {
        STATE_CONSTRUCTED = 0,
        STATE_SESSION_DOWN = 1,
        STATE_SESSION_OPENING = 2,
        STATE_STREAM_INFO_REQUESTED = 3,
        STATE_READY = 4, // paused, or a still image shown
        STATE_PLAYING = 5,
        STATE_STILL_UNIT = 6, // fetching the unit at the requested time
        STATE_STILL_NEIGHBOUR = 7 // fetching the neighbouring unit
    };

    struct StillImageRequest
    {
        STILL_IMAGE_REQUEST_TYPE type = STILL_IMAGE_CURRENT;
        NTPTimestamp time;
    };

    struct PlaybackRequest
    {
        NTPTimestamp startPos;
        QString presentationGroup;
        int speed = 100;
    };

    static constexpr int kFrameQueueSize = 200;
    static constexpr int kStillImageCapacity = 200;
    static constexpr unsigned kTickMs = 40;

    PlaybackVideoDecoderWorker(
        QObject* owner, AtomicCounter* counter, unsigned sessionId, ZOL_Streaming::DEINTERLACING_MODE mode);
    ~PlaybackVideoDecoderWorker() override;

    // Opens the session; called once, in state 0. A failure is reported as a lost session.
    void init(const QString& sessionName, const QString& streamName, const QString& substreamId,
        const QString& serverName, quint16 port);

    int getState() const { return m_state; }
    quint64 getTransactionId() const { return m_transactionId; }
    int getSpeed() const { return m_speed; }
    // A start waits for its first unit.
    bool isStartPending() const { return m_startPending; }
    PlaybackUnitRequester* requester() { return &m_requester; }
    VideoClockTickerThread* clock() { return &m_clock; }

public slots:
    void slotStartPlayback(NTPTimestamp startPos, int speedPercent, quint32 sessionId);
    void slotFollowPresentationGroup(const QString& strPresentationGroup, quint32 sessionId);
    void slotPausePlayback();
    void slotShowStillImage(NTPTimestamp ntpAt, PlaybackVideoDecoderWorker::STILL_IMAGE_REQUEST_TYPE type);
    void slotInterpretPause(bool on);
    void slotSetSpeed(int speed);
    void slotPlaybackSessionState(bool bState);
    void slotStreamInfo(const QString& streamInfo);
    void slotUnitData(const quint64& transactionId, const GOP* pGOP1, const GOP* pGOP2);
    void slotFrameDecoded(FrameBuffer& buffer, quint64 transactionId);

protected:
    void customEvent(QEvent* event) override;

private:
    void startPlayback(NTPTimestamp startPos, int speed, bool useClockTime, QString group);
    void onUnitDataPlayback(const GOP* pGOP1, const GOP* pGOP2);
    void onUnitDataStillImage(const GOP* pGOP1, const GOP* pGOP2);
    void runDeferredStart();
    void finishStillImage();
    bool stepStillBuffer(STILL_IMAGE_REQUEST_TYPE type, const NTPTimestamp& time);
    void onUnderrun(quint64 transactionId);
    void onPresentationTimeJump(quint64 transactionId, const NTPTimestamp& newPosition);
    bool requestUnit(const NTPTimestamp& time, PlaybackSession::UnitRequestType type, bool forward);
    void queueFrame(FrameBuffer& frame);
    void postFrame(FrameBuffer& frame);
    void postBlank(const NTPTimestamp& at);
    void sessionDown();
    void clearPendingStarts();

    int m_state = STATE_CONSTRUCTED;
    QObject* m_owner;
    AtomicCounter* m_counter;
    unsigned m_sessionId;
    VideoClockTickerThread m_clock;
    PlaybackUnitRequester m_requester;
    GOPDecoder m_decoder;
    NTPTimestamp m_position;
    quint64 m_transactionId = 0;
    bool m_shutdownGuard = false;
    bool m_emptyUnit = false;
    bool m_startPending = false;
    QList<StillImageRequest> m_stillImageRequests; // the first is served, at most one waits
    GOPBuffer m_stillImages { kStillImageCapacity };
    QList<PlaybackRequest> m_deferredStarts; // at most one
    int m_speed = 100;
    ZOL_Streaming::DEINTERLACING_MODE m_mode;
    PlaybackOverlayTextEncoder m_overlayEncoder;
};

Q_DECLARE_METATYPE(PlaybackVideoDecoderWorker::STILL_IMAGE_REQUEST_TYPE)
