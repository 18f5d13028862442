#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

class Mp2TsStreamDemuxerFFmpegImp;

// The transport stream demultiplexer as a base class: its engine's callbacks arrive as virtual
// hooks, all empty here. init creates the engine; without one every call fails. Runs in the
// feeding thread (the engine adds one thread of its own).
class Mp2TsStreamDemuxer
{
public:
    enum MP2_TS_VIDEO_DECODER_TYPE : int
    {
        VIDEO_DECODER_NONE = 0,
        VIDEO_DECODER_MPEG2 = 1,
        VIDEO_DECODER_H264 = 2
    };

    Mp2TsStreamDemuxer();
    virtual ~Mp2TsStreamDemuxer();

    Mp2TsStreamDemuxer(const Mp2TsStreamDemuxer&) = delete;
    Mp2TsStreamDemuxer& operator=(const Mp2TsStreamDemuxer&) = delete;

    virtual void onVideoChunk(const uchar* data, int size, qint64 time27MHz, int flags);
    virtual void onAudioChunk(const uchar* data, int size, qint64 time27MHz, int flags);
    virtual void onVancChunk(const uchar* data, int size, qint64 time27MHz, int flags);
    virtual void onPCR(qint64 pcr27MHz);
    virtual void onStatistic(const QString& name, unsigned intervalMs, double rateMbps, unsigned received,
        unsigned lost, double lossPercent, const QString& gopLengths);
    virtual void onVideoLivePacket(const uchar* data, int size);

    // Replaces the engine by a new one with these settings (programNumber -1: any program).
    void init(int programNumber, quint32 ssrc, bool live, bool fastStreamDetection);
    bool feed(const uchar* data, int packetCount, int packetSize);
    void shutdown();
    bool getLiveVideoSdp(QString* sdp) const;
    MP2_TS_VIDEO_DECODER_TYPE getVideoDecoderType() const;
    bool hasVANC() const;
    void resetStatistics();

    // The engine, null before init.
    Mp2TsStreamDemuxerFFmpegImp* engine() const { return m_engine.get(); }

private:
    static void videoChunkStatic(void* context, const uchar* data, int size, qint64 time, int flags);
    static void audioChunkStatic(void* context, const uchar* data, int size, qint64 time, int flags);
    static void vancChunkStatic(void* context, const uchar* data, int size, qint64 time, int flags);
    static void livePacketStatic(void* context, const uchar* data, int size);
    static void pcrStatic(void* context, qint64 pcr);
    static void statisticStatic(void* context, const QString& name, unsigned intervalMs, double rateMbps,
        unsigned received, unsigned lost, double lossPercent, const QString& gopLengths);

    std::unique_ptr<Mp2TsStreamDemuxerFFmpegImp> m_engine;
};
