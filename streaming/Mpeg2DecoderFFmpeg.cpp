/*
 * Puts an FFmpegStreamDecoder behind a virtual method: feed passes bytes in, and decoded pictures
 * return through the static deliver to onDecodedFrame, which subclasses override.
 */
#include "Mpeg2DecoderFFmpeg.h"

#include "FFmpegStreamDecoder_p.h"

Mpeg2DecoderFFmpeg::Mpeg2DecoderFFmpeg(bool /*yuv*/, ZOL_Streaming::DEINTERLACING_MODE mode)
    : m_decoder(new FFmpegStreamDecoder(FFmpegDecoderKind::mpeg2, &Mpeg2DecoderFFmpeg::deliver, this))
{
    m_decoder->setDeinterlacingMode(mode);
}

Mpeg2DecoderFFmpeg::~Mpeg2DecoderFFmpeg() = default;

bool Mpeg2DecoderFFmpeg::onDecodedFrame(
    FrameBuffer&, const ZOL_SequenceParams&, const ZOL_PictureParams&, quint64, void*)
{
    return true;
}

bool Mpeg2DecoderFFmpeg::deliver(void* owner, FrameBuffer& frame, const ZOL_SequenceParams& sequence,
    const ZOL_PictureParams& picture, quint64 userValue, void* userPointer)
{
    // owner was stored as a Mpeg2DecoderFFmpeg pointer by the constructor, so this cast stays
    // right in Mpeg2DecoderAU, where QObject is the first base.
    return static_cast<Mpeg2DecoderFFmpeg*>(owner)->onDecodedFrame(frame, sequence, picture, userValue, userPointer);
}

bool Mpeg2DecoderFFmpeg::feed(const uchar* data, int length, NTPTimestamp time, quint64 userValue, double,
    void* userPointer)
{
    m_decoder->putBytes(data, length);
    return m_decoder->decode({ time, userValue, userPointer }, false, false);
}

void Mpeg2DecoderFFmpeg::flushDecoder()
{
    m_decoder->flush();
}
