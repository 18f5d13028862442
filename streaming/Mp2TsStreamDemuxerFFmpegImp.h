#pragma once

#include "Mpeg2CodedFrameFixer.h"
#include "RtpTsLivePacket.h"
#include "TsStatistics.h"
#include "TsTableInfoExtractor.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <map>
#include <memory>

class BlockingTsDemuxer;
struct AVFormatContext;
struct AVPacket;

// The transport stream demultiplexer behind Mp2TsStreamDemuxer: finds the program to follow and
// its video, audio and VANC streams with FFmpeg's "mpegts" demuxer, then delivers their
// elementary stream data as chunks stamped in 27 MHz units, per-PID statistics, the program's
// PCRs and the program re-packetised as RTP. FFmpeg's demuxer runs on a BlockingTsDemuxer thread
// after detection; everything else runs in the feeding thread.
class Mp2TsStreamDemuxerFFmpegImp
{
public:
    using ChunkCallback = void (*)(void* context, const uchar* data, int size, qint64 time27MHz, int flags);
    using LivePacketCallback = void (*)(void* context, const uchar* data, int size);
    using PcrCallback = void (*)(void* context, qint64 pcr27MHz);

    enum STATE : int
    {
        COLLECTING_TABLES = 0,
        DETECTING = 1,
        DEMULTIPLEXING = 2
    };

    // Flags of delivered chunks.
    static constexpr int kKeyChunkFlags = 13;
    static constexpr int kChunkFlags = 5;
    static constexpr int kIoChunkSize = 4096;
    static constexpr int kMaxIoChunks = 1500;
    static constexpr int kStatisticsIntervalMs = 10000;

    // The bytes fed while detecting, kept for a retry; grows from 8192 bytes by doubling.
    class ByteStorage
    {
    public:
        bool append(const uchar* data, int length);
        void clear() { m_size = 0; }
        const uchar* data() const { return m_block.get(); }
        int size() const { return m_size; }
        int capacity() const { return m_capacity; }

    private:
        int m_size = 0;
        int m_capacity = 0;
        std::unique_ptr<uchar[]> m_block;
    };

    struct _RATE_STATISTICS
    {
        std::unique_ptr<TsStatistics> statistics;
        int gopCounter = -1;
    };

    // programNumber -1 follows the last suitable program. A live engine starts detecting at
    // once (the tables come first); any other collects the tables first.
    Mp2TsStreamDemuxerFFmpegImp(ChunkCallback videoChunk, ChunkCallback audioChunk, ChunkCallback vancChunk,
        LivePacketCallback livePacket, PcrCallback pcr, TsStatistics::Callback statistics, void* context,
        int programNumber, bool live, quint32 ssrc, bool fastStreamDetection);
    ~Mp2TsStreamDemuxerFFmpegImp();

    Mp2TsStreamDemuxerFFmpegImp(const Mp2TsStreamDemuxerFFmpegImp&) = delete;
    Mp2TsStreamDemuxerFFmpegImp& operator=(const Mp2TsStreamDemuxerFFmpegImp&) = delete;

    // Transport stream packets: the normal input.
    bool feed(const uchar* data, int packetCount, int packetSize);
    // Bytes for FFmpeg's demuxer.
    bool feed(const uchar* data, int length);

    bool detectStream();
    QString streamInfo() const;
    bool getLiveVideoSdp(QString* sdp) const;
    bool hasVANC() const { return m_vancStreamIndex >= 0; }
    void resetStatistics();

    int state() const { return m_state; }
    bool isStopped() const { return m_stopped; }
    int videoCodecId() const { return m_videoCodecId; }
    int audioCodecId() const { return m_audioCodecId; }
    int programNumber() const { return m_programNumber; }
    int videoPid() const { return m_videoPid; }
    int audioPid() const { return m_audioPid; }
    int pmtPid() const { return m_pmtPid; }
    int pcrPid() const { return m_pcrPid; }
    int detectionThreshold() const { return m_detectThreshold; }
    // The statistics of a PID, null before its first packet after detection.
    TsStatistics* statistics(int pid) const;

    // "%3 (%1 / 0x%2)" for the log: the decoder's name, the tag's text and the tag in hex.
    static QString codecDescription(int codecId, quint32 codecTag);
    // The live transport-stream SDP for the given fields and table packets.
    static QString liveSdp(int programIndex, int streamIndex, int pmtPid, int videoPid, int programNumber,
        const QByteArray& patPacket, const QByteArray& pmtPacket);

private:
    void handlePacket(AVPacket* packet);
    void handleVideo(AVPacket* packet);
    void deliverVideo(const uchar* data, int size, bool key, qint64 pts);
    void updateStatistics(int pid, const uchar* packet, int size);
    void forwardLivePackets(int pid, const uchar* packet, int size);
    qint64 time27MHz(int streamIndex, qint64 pts) const;
    void closeFormatContext();
    bool retryDetection();
    enum DETECTED
    {
        NO_VIDEO,
        VIDEO_WITHOUT_AUDIO,
        TAKEN
    };
    // Examines the programs and stores the streams of the one to follow.
    DETECTED takeDetectedStreams();

    int m_state;
    ChunkCallback m_videoChunk;
    ChunkCallback m_audioChunk;
    ChunkCallback m_vancChunk;
    LivePacketCallback m_livePacket;
    PcrCallback m_pcr;
    TsStatistics::Callback m_statisticsCallback;
    void* m_context;

    int m_programNumber;
    int m_programIndex = -1;
    int m_videoStreamIndex = -1;
    int m_audioStreamIndex = -1;
    int m_vancStreamIndex = -1;
    int m_pmtPid = -1;
    int m_videoPid = -1;
    int m_audioPid = -1;
    int m_vancPid = -1;
    int m_pcrPid = -1;
    int m_videoCodecId = 0;
    int m_audioCodecId = 0;

    QByteArray m_lastPat;
    QByteArray m_lastPmt;

    RtpTsLivePacket m_rtpLivePacket;
    TsTableInfoExtractor m_tableExtractor;
    Mpeg2CodedFrameFixer m_frameFixer;

    std::unique_ptr<BlockingTsDemuxer> m_demuxer;
    AVFormatContext* m_formatCtx = nullptr;

    bool m_stopped = false;
    qint64 m_detectBytes = 0;
    int m_detectThreshold;
    int m_detectThresholdMax;
    bool m_live;
    bool m_fastStreamDetection;
    qint64 m_lastKeyPts;
    ByteStorage m_byteStorage;
    std::map<int, _RATE_STATISTICS> m_rateStatistics;
};
