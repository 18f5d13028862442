#pragma once

#include "DecodersWithCallback.h"

// Decodes the video chunks of a transport stream with the MPEG-2 or the H.264 decoder, as the
// detected stream says; both hand their pictures to one hook. Runs in the feeding thread.
class Mp2TsStreamDecoder
{
public:
    Mp2TsStreamDecoder(bool yuv, ZOL_Streaming::DEINTERLACING_MODE mode);
    virtual ~Mp2TsStreamDecoder();

    Mp2TsStreamDecoder(const Mp2TsStreamDecoder&) = delete;
    Mp2TsStreamDecoder& operator=(const Mp2TsStreamDecoder&) = delete;

    // The picture hook of both decoders; the base accepts every picture.
    virtual bool onDecodedFrame(FrameBuffer& frame, const ZOL_SequenceParams& sequence,
        const ZOL_PictureParams& picture, quint64 userValue, void* userPointer);

    // A Mp2TsStreamDemuxer::MP2_TS_VIDEO_DECODER_TYPE.
    void setVideoDecoderType(int type) { m_decoderType = type; }
    int videoDecoderType() const { return m_decoderType; }
    // False while the type is none.
    bool feed(const uchar* data, int length, NTPTimestamp time, quint64 userValue, double fps, void* userPointer);
    // Whether the bytes hold a place to start decoding: an MPEG-2 sequence header (type none or
    // MPEG-2) or an H.264 access unit delimiter before any IDR slice (type none or H.264).
    bool checkStartCode(const uchar* data, int length) const;

    static bool onDecodedFrameStatic(FrameBuffer& frame, const ZOL_SequenceParams& sequence,
        const ZOL_PictureParams& picture, quint64 userValue, void* userPointer, void* context);

private:
    Mpeg2DecoderWithCallback m_mpeg2;
    H264DecoderWithCallback m_h264;
    int m_decoderType = 0;
};
