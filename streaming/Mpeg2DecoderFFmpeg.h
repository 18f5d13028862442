#pragma once

#include "FrameBuffer.h"
#include "VideoDecoderParams.h"
#include "ZOL_Streaming.h"

#include <QString>

#include <memory>

class FFmpegStreamDecoder;

// MPEG-2 video elementary-stream decoding with FFmpeg (one thread) into I420 pictures, handed to
// onDecodedFrame. Mode 0 smooths every picture vertically; other modes copy. The frame rate is
// always the stream's. One thread at a time.
class Mpeg2DecoderFFmpeg
{
public:
    using DecoderUserData = VideoDecoderUserData;

    // yuv is kept for callers and changes nothing (output is always I420).
    Mpeg2DecoderFFmpeg(bool yuv, ZOL_Streaming::DEINTERLACING_MODE mode);
    virtual ~Mpeg2DecoderFFmpeg();

    Mpeg2DecoderFFmpeg(const Mpeg2DecoderFFmpeg&) = delete;
    Mpeg2DecoderFFmpeg& operator=(const Mpeg2DecoderFFmpeg&) = delete;

    // As H264DecoderFFmpeg::onDecodedFrame; the frame carries the packet size as its coded size.
    virtual bool onDecodedFrame(FrameBuffer& frame, const ZOL_SequenceParams& sequence,
        const ZOL_PictureParams& picture, quint64 userValue, void* userPointer);

    // Any run of bytes of the stream; fps is ignored. False when the decoder cannot be set up or
    // the data cannot be read.
    bool feed(const uchar* data, int length, NTPTimestamp time, quint64 userValue, double fps, void* userPointer);
    // Hands out the pictures the codec still holds and resets it.
    void flushDecoder();
    void setSdpFile(const QString&) {}
    static bool isAvailable() { return true; }

private:
    static bool deliver(void* owner, FrameBuffer& frame, const ZOL_SequenceParams& sequence,
        const ZOL_PictureParams& picture, quint64 userValue, void* userPointer);

    std::unique_ptr<FFmpegStreamDecoder> m_decoder;
};
