#include "Mpeg2DecoderAU.h"

#include "GOPDecoderAU_p.h"

Mpeg2DecoderAU::Mpeg2DecoderAU(ZOL_Streaming::DEINTERLACING_MODE mode)
    : Mpeg2DecoderFFmpeg(true, mode)
    , m_held(new AUHeldPicture([this](FrameBuffer& frame, quint64 id) { emit frameDecoded(frame, id); }))
{
}

Mpeg2DecoderAU::~Mpeg2DecoderAU() = default;

void Mpeg2DecoderAU::feedGOP(const GOP* pGOP1, const GOP* pGOP2, quint64 transactionId)
{
    m_held->clear();
    m_state = 0;
    m_firstKeyNumber = 0;
    m_transactionId = transactionId;
    m_unitRange = NTPRange(pGOP1->begin, pGOP1->end);
    feedUnitBytes(*this, *pGOP1, pGOP1->begin, AU_MARKER_UNIT, 0);
    if (pGOP2)
        feedUnitBytes(*this, *pGOP2, pGOP2->begin, AU_MARKER_NONE, 0);
    flushDecoder();
    m_held->releaseAtUnitEnd(pGOP1->end);
}

bool Mpeg2DecoderAU::onDecodedFrame(
    FrameBuffer& frame, const ZOL_SequenceParams& sequence, const ZOL_PictureParams& picture, quint64, void*)
{
    if (m_state == 2)
        return true;
    const bool key = picture.pictureType == ZOL_PictureParams::PICTURE_I;
    NTPTimestamp rangeBegin = frame.getBegin();
    if (m_state == 0) {
        if (!key)
            return true;
        m_state = 1;
        m_firstKeyNumber = picture.pictureNumber;
        frame.setKey(true);
    } else if (key) {
        m_state = 2;
        return true;
    } else if (frame.getBegin() == m_unitRange.end) {
        rangeBegin = m_unitRange.begin;
    }
    AUHeldPicture::stampIndexTime(frame, sequence, rangeBegin, picture.pictureNumber - m_firstKeyNumber);
    m_held->replace(frame, m_transactionId);
    return true;
}
