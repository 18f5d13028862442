#pragma once

#include "FrameBuffer.h"
#include "SpropCollector.h"
#include "VideoDecoderParams.h"
#include "ZOL_Streaming.h"

#include <QByteArray>
#include <QString>

#include <memory>

class FFmpegStreamDecoder;
struct AVCodecContext;

// H.264 Annex B decoding with FFmpeg into I420 pictures, handed to onDecodedFrame.
//
// Nothing is decoded before a chunk with a sync point (IDR slice or access unit delimiter) and,
// unless noNeedToWaitForSPSAndPPS was called, before SPS and PPS are known (SDP or stream).
// Parameter sets anywhere in a chunk are collected and fed again in front of every sync point
// (those at the chunk's start are cut off there); a chunk of SEI units only is held back and
// decoded in front of the next (up to 1 MiB of them; beyond, what is held is dropped with a
// warning).
//
// One thread at a time. Unless single-threaded, FFmpeg's own frame threads decode inside feed
// and flushDecoder; the hook is always called in the feeding thread, with the user value and
// pointer fed with the packet that started the picture.
class H264DecoderFFmpeg
{
public:
    using DecoderUserData = VideoDecoderUserData;

    // yuv is kept for callers and changes nothing (output is always I420). singleThreaded: one
    // decoding thread unless the SDP asks for more before the first data. rawChunks: every chunk
    // after the set-up is one packet (live access units), not cut by the demuxer.
    H264DecoderFFmpeg(bool yuv, ZOL_Streaming::DEINTERLACING_MODE mode, bool singleThreaded, bool rawChunks);
    virtual ~H264DecoderFFmpeg();

    H264DecoderFFmpeg(const H264DecoderFFmpeg&) = delete;
    H264DecoderFFmpeg& operator=(const H264DecoderFFmpeg&) = delete;

    // The picture hook; the frame stays the decoder's: keep it by moving it out. The base does
    // nothing and returns true.
    virtual bool onDecodedFrame(FrameBuffer& frame, const ZOL_SequenceParams& sequence,
        const ZOL_PictureParams& picture, quint64 userValue, void* userPointer);

    // A chunk of Annex B data (an access unit or any run of units) with its time. fps != 0 sets
    // the frame rate. False when the data does not begin with a start code or the decoder cannot
    // be set up or read; true also when a wait rule held the data back or dropped it.
    bool feed(const uchar* data, int length, NTPTimestamp time, quint64 userValue, double fps, void* userPointer);
    // feed without the parameter-set and SEI handling.
    bool feedOther(const uchar* data, int length, NTPTimestamp time, quint64 userValue, void* userPointer);
    // Hands out the pictures the codec still holds, resets it and waits for the next sync point.
    void flushDecoder(double fps);

    // "a=tesrum-decoderconfig:multithreaded" (before the first data) and the parameter sets.
    void setSdpFile(const QString& sdp);
    void noNeedToWaitForSPSAndPPS() { m_waitForSprops = false; }
    static bool isAvailable() { return true; }

    // The codec context while the decoder is set up, else null (its thread settings, for tests).
    const AVCodecContext* codecContext() const;

private:
    static bool deliver(void* owner, FrameBuffer& frame, const ZOL_SequenceParams& sequence,
        const ZOL_PictureParams& picture, quint64 userValue, void* userPointer);
    void holdSei(const uchar* data, int length);
    void takeLeadingSei(const uchar** chunk, int* length);
    bool takeParameterSets(const uchar** chunk, int* length, NTPTimestamp time);
    void collectParameterSets(const uchar* chunk, int length, NTPTimestamp time);

    std::unique_ptr<FFmpegStreamDecoder> m_decoder;
    SpropCollector m_sprops { SpropCollector::CODEC_H264 };
    QByteArray m_pendingSei; // SEI-only chunks waiting for the next chunk, at most 1 MiB
    bool m_seiDropReported = false;
    QByteArray m_leadingSei; // SEI units in front of the current sync point
    bool m_waitForSync = true;
    bool m_waitForSprops = true;
    bool m_rawChunks;
};
