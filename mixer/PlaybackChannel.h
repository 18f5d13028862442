#pragma once

#include "AudioFrameQueue.h"
#include "Channel.h"

#include "NTPRange.h"
#include "NTPTimestamp.h"
#include "PlaybackSession.h"
#include "SharedPoolBuffer.h"
#include "VariableBuffer.h"

#include <QList>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>

#include <atomic>

class Decoder;

// One recorded audio stream of a playback group. It asks for units one request at a time through
// its group's request callback, decodes each into 48 kHz mono samples and queues them with their
// media times; the mixing thread takes one period per pass and, through a queued signal, lets the
// channel's own thread decide whether to fetch more.
//
// Threads: getData(range, buffer), getCurrentTimestamp, isActive and the flags they read run in the
// mixing thread under the mixer lock; everything else runs in the thread that created the channel
// (the thread of its group and sessions), which must run an event loop. The two meet in the queue
// (its own lock) and in the atomic flags.
class PlaybackChannel : public QObject, public Channel
{
    Q_OBJECT

public:
    using RequestCallback = bool (*)(PlaybackChannel* channel, const quint64& transactionId,
        const NTPTimestamp& time, PlaybackSession::UnitRequestType type, void* context);

    // Less than this queued asks for the following unit.
    static constexpr int kLowWaterBytes = 48000;
    static constexpr quint64 kMaxUnitMs = 60000;
    static constexpr quint64 kToleranceMs = 20;
    static constexpr quint64 kRetryBit = quint64(1) << 63;

    PlaybackChannel(const QString& streamName, double volumeFactor, RequestCallback callback, void* context);
    ~PlaybackChannel() override;

    void deleteLater() override { QObject::deleteLater(); }
    void getData(uchar* buffer, quint64 size) override;
    // One mix period (2048 bytes) of the range, then the fetch signal with its leading edge.
    void getData(NTPRange range, uchar* buffer) override;
    NTPTimestamp getCurrentTimestamp() override;
    bool isActive() override { return m_active; }
    void setActive(bool active) override { m_active = active; }
    // Disconnects every connection of the channel's signals and blocks them.
    void shutdown() override;
    // A playback channel has no rate code: all bits set.
    unsigned int getSampleRate() override { return 0xFFFFFFFF; }
    void deleteThis() override { delete this; }

    void reverse(bool flag);
    bool isReverse() const { return m_reverse; }
    // True: play the frame that meets the mix range (silent gaps play as silence); false: play the
    // next frame whatever its time (gaps are skipped).
    void setPopInRange(bool flag) { m_popInRange = flag; }
    bool popsInRange() const { return m_popInRange; }

    // Requests the unit at the time, or saves it until the stream is ready. The queued samples
    // play on until the answer arrives.
    void setPosition(const NTPTimestamp& time);
    void setPlaybackRange(const NTPRange& range);
    bool requestUnit(quint64 transactionId, const NTPTimestamp& time, PlaybackSession::UnitRequestType type);
    void fetchNew(const NTPTimestamp& t);
    // The decoder for the codec, kept while the codec stays; null when there is none.
    Decoder* getDecoder(const QString& codecName);
    // The most bytes one unit (at most 60 s) may decode to, for a decoder of that many channels.
    static qint64 maxDecodeBytes(int channels);
    // The capacity of the decode buffer kept between units (tests).
    unsigned decodeBufferCapacity() const { return m_decodeBuffer.capacity(); }

    const QString& getStreamName() const { return m_streamName; }
    const QString& getStreamInfo() const { return m_streamInfo; }
    bool isSessionReady() const { return m_sessionReady; }
    // Channel thread: the requests sent or waiting (the first one is on its way).
    int pendingRequestCount();
    int queuedBytes() { return m_queue.size(); }

signals:
    void streamInfo(QString streamInfo, QString streamName);
    void outOfData();
    void sigFetchNewAsync(NTPTimestamp ts);

public slots:
    void onFetchNewAsync(NTPTimestamp ts);
    void onPlaybackSessionState(bool state);
    void onStreamInfo(QString streamInfo);
    void onUnit(const quint64& id, const QString& sdp, const NTPTimestamp& absNtpTimeBegin,
        const NTPTimestamp& absNtpTimeEnd, const SharedPoolBuffer& data);

private:
    struct PendingRequest
    {
        quint64 transactionId = 0;
        NTPTimestamp time;
        PlaybackSession::UnitRequestType type = PlaybackSession::UNIT_CURRENT;
    };

    quint64 nextTransactionId(bool retry);
    void requestOrWarn(const NTPTimestamp& time, PlaybackSession::UnitRequestType type, bool retry);
    // False when the answer is stale: it was dropped and the bookkeeping sent what is due.
    bool settleAnswer(quint64 id);
    void sendDirectly(const PendingRequest& request);
    // False when the unit is refused for its size (it is skipped); true otherwise, also when it
    // was dropped for another reason.
    bool decodeUnit(const QString& sdp, const NTPRange& range, const SharedPoolBuffer& data);
    void skipUnit(const NTPTimestamp& begin);
    void missingUnit(quint64 id, const NTPTimestamp& begin);

    RequestCallback m_requestCallback;
    void* m_requestContext;
    AudioFrameQueue m_queue;
    // Read by the mixing thread and the group without a lock.
    std::atomic<bool> m_active { false };
    QString m_streamInfo;
    bool m_sessionReady = false;
    QRecursiveMutex m_mutex;
    // -- Guarded by m_mutex (the request callback may re-enter).
    QList<PendingRequest> m_setPendingReq;
    NTPTimestamp m_timeSaved;
    // -- End of the fields guarded by m_mutex.
    std::atomic<bool> m_popInRange { true };
    std::atomic<bool> m_reverse { false };
    NTPRange m_playbackRange;
    quint64 m_transactionId = 0;
    QString m_streamName;
    Decoder* m_decoder = nullptr;
    VariableBuffer m_decodeBuffer { 16 };
};
