#pragma once

#include "GOP.h"
#include "ZOL_Streaming.h"

#include <QObject>

#include <memory>

class FrameBuffer;
class H264DecoderAU;
class JpegDecoderAU;
class Mpeg2DecoderAU;
class Mpeg4DecoderAU;

// Decodes recorded units by the encoding their description names ("H264", "MP2V"/"MPEG2VIDEO",
// "MP4V"/"MPEG4"/"MP4V-ES", "JPEG"), each with the neighbour it needs, into pictures with
// contiguous time ranges; the last picture of a unit ends at the unit's end when it lies within
// 5 ms. The four decoders are made once and reused for every unit. One thread.
class GOPDecoder : public QObject
{
    Q_OBJECT

public:
    explicit GOPDecoder(ZOL_Streaming::DEINTERLACING_MODE mode);
    ~GOPDecoder() override;

    // Every picture leaves through frameDecoded before the call returns. A neighbour of another
    // encoding is ignored; an unknown encoding gives a warning and no picture.
    void feedGOP(const GOP* pGOP1, const GOP* pGOP2, quint64 transactionId);

signals:
    void frameDecoded(FrameBuffer& buffer, quint64 transactionId);

private:
    std::unique_ptr<H264DecoderAU> m_h264;
    std::unique_ptr<Mpeg2DecoderAU> m_mpeg2;
    std::unique_ptr<Mpeg4DecoderAU> m_mpeg4;
    std::unique_ptr<JpegDecoderAU> m_jpeg;
};
