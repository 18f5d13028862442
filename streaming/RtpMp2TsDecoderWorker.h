#pragma once

#include "Mp2TsStreamDecoder.h"
#include "Mp2TsStreamDemuxer.h"
#include "RtpMp2TsDepayloader.h"
#include "RtpVideoDecoderWorkerIf.h"

#include "ClockToNtpMapper.h"
#include "NTPRange.h"

#include <memory>

class AtomicCounter;
class VideoLiveClockTickerThread;

// The live worker of a transport stream over RTP: depayloads, waits for a video sequence start,
// demultiplexes, decodes with the decoder the detected stream asks for, times every picture from
// the key picture of its group and queues it on a live clock, which posts it in step with the
// "LIVE" presentation interval. The SDP's ts-pat, ts-pmt, program and stream-pid are needed
// before anything is decoded. Lives and runs in the receiver thread.
class RtpMp2TsDecoderWorker : public RtpVideoDecoderWorkerIf,
                              public Mp2TsStreamDecoder,
                              public Mp2TsStreamDemuxer,
                              public RtpMp2TsDepayloader
{
    Q_OBJECT

public:
    enum START_STATE : int
    {
        WAITING_FOR_SDP = 0,
        WAITING_FOR_SEQUENCE_START = 1,
        RUNNING = 2
    };

    static constexpr int kFrameQueue = 75;
    static constexpr unsigned kTickMs = 40;

    RtpMp2TsDecoderWorker(QObject* target, AtomicCounter* counter, bool yuv, ZOL_Streaming::DEINTERLACING_MODE mode);
    ~RtpMp2TsDecoderWorker() override;

    bool feed(const uchar* packet, unsigned size) override;
    void setTimeBase(unsigned rtpTimestamp, NTPTimestamp ntp) override;
    // Once; without the four attributes the worker keeps waiting for a valid one.
    void setSdpFile(const QString& sdp) override;

    void onTsPackets(const uchar* data, unsigned packetCount, unsigned packetSize) override;
    void onVideoChunk(const uchar* data, int size, qint64 time27MHz, int flags) override;
    bool onDecodedFrame(FrameBuffer& frame, const ZOL_SequenceParams& sequence, const ZOL_PictureParams& picture,
        quint64 userValue, void* userPointer) override;

    int startState() const { return m_startState; }
    int videoPid() const { return m_videoPid; }

private:
    int m_videoPid = -1;
    int m_startState = WAITING_FOR_SDP;
    std::unique_ptr<VideoLiveClockTickerThread> m_ticker;
    ClockToNtpMapper32 m_mapper { 90000 };
    qint32 m_keyPictureNumber = 0;
    NTPRange m_keyRange;
};
