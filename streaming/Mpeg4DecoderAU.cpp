#include "Mpeg4DecoderAU.h"

#include "GOPDecoderAU_p.h"


Mpeg4DecoderAU::Mpeg4DecoderAU()
    : Mpeg4DecoderFFmpeg(true, false)
    , m_held(new AUHeldPicture([this](FrameBuffer& frame, quint64 id) { emit frameDecoded(frame, id); }))
{
}

Mpeg4DecoderAU::~Mpeg4DecoderAU() = default;

void Mpeg4DecoderAU::feedGOP(const GOP* pGOP1, const GOP* pGOP2, quint64 transactionId)
{
    m_held->clear();
    m_state = 0;
    m_accepted = 0;
    m_transactionId = transactionId;
    m_unitRange = NTPRange(pGOP1->begin, pGOP1->end);
    const double hint = AUHeldPicture::frameRateHint(pGOP1->sdp);
    setSdpFile(pGOP1->sdp);
    feedUnitBytes(*this, *pGOP1, pGOP1->begin, AU_MARKER_UNIT, hint);
    if (pGOP2)
        feedUnitBytes(*this, *pGOP2, pGOP2->begin, AU_MARKER_FOLLOWING, hint);
    flushDecoder(hint);
    m_held->releaseAtUnitEnd(pGOP1->end);
}

bool Mpeg4DecoderAU::onDecodedFrame(
    FrameBuffer& frame, const ZOL_SequenceParams& sequence, const ZOL_PictureParams& picture, quint64 userValue, void*)
{
    if (m_state == 2)
        return true;
    const bool key = picture.pictureType == ZOL_PictureParams::PICTURE_I;
    NTPTimestamp rangeBegin = frame.getBegin();
    if (m_state == 0) {
        if (!key)
            return true;
        m_state = 1;
        frame.setKey(true);
    } else if (key && userValue == AU_MARKER_FOLLOWING) {
        m_state = 2;
        return true;
    } else if (frame.getBegin() == m_unitRange.end) {
        rangeBegin = m_unitRange.begin;
    }
    AUHeldPicture::stampIndexTime(frame, sequence, rangeBegin, m_accepted);
    m_held->replace(frame, m_transactionId);
    ++m_accepted;
    return true;
}
