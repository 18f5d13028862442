#pragma once

#include "FrameBuffer.h"
#include "VideoDecoderParams.h"

#include <QByteArray>
#include <QString>

#include <memory>

class FFmpegStreamDecoder;

// MPEG-4 visual decoding with FFmpeg (one thread) into I420 pictures, handed to onDecodedFrame.
// Nothing is decoded before setSdpFile; after it and after every flush, P-VOPs are dropped until
// an I-VOP, which gets the SDP's decoder configuration ("config=") in front. No deinterlacing.
// One thread at a time.
class Mpeg4DecoderFFmpeg
{
public:
    using DecoderUserData = VideoDecoderUserData;

    // yuv is kept for callers and changes nothing. rawChunks: every chunk after the set-up is one
    // packet (live access units).
    Mpeg4DecoderFFmpeg(bool yuv, bool rawChunks);
    virtual ~Mpeg4DecoderFFmpeg();

    Mpeg4DecoderFFmpeg(const Mpeg4DecoderFFmpeg&) = delete;
    Mpeg4DecoderFFmpeg& operator=(const Mpeg4DecoderFFmpeg&) = delete;

    // As H264DecoderFFmpeg::onDecodedFrame; sprite pictures have type 4 and the frame carries the
    // packet size as its coded size.
    virtual bool onDecodedFrame(FrameBuffer& frame, const ZOL_SequenceParams& sequence,
        const ZOL_PictureParams& picture, quint64 userValue, void* userPointer);

    // fps != 0 sets the frame rate. False when the decoder cannot be set up or read; true also
    // when the data was dropped while waiting for the SDP or an I-VOP.
    bool feed(const uchar* data, int length, NTPTimestamp time, quint64 userValue, double fps, void* userPointer);
    void flushDecoder(double fps);
    // The hexadecimal "config=" of the "a=fmtp:" line, if any; from now on data is decoded.
    void setSdpFile(const QString& sdp);
    static bool isAvailable() { return true; }

private:
    static bool deliver(void* owner, FrameBuffer& frame, const ZOL_SequenceParams& sequence,
        const ZOL_PictureParams& picture, quint64 userValue, void* userPointer);

    std::unique_ptr<FFmpegStreamDecoder> m_decoder;
    QByteArray m_config;
    bool m_sdpReceived = false;
    bool m_waitForIntra = true;
    bool m_rawChunks;
};
