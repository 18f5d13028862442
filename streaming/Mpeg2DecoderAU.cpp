/*
 * Runs each unit through the inherited decoder and an AUUnitPass. Pictures come back through
 * onDecodedFrame, are offered to the pass, and those it hands out leave as frameDecoded signals.
 */
#include "Mpeg2DecoderAU.h"

#include "GOPDecoderAU_p.h"

Mpeg2DecoderAU::Mpeg2DecoderAU(ZOL_Streaming::DEINTERLACING_MODE mode)
    : Mpeg2DecoderFFmpeg(true, mode)
    , m_pass(new AUUnitPass([this](FrameBuffer& frame, quint64 id) { emit frameDecoded(frame, id); }))
{
}

Mpeg2DecoderAU::~Mpeg2DecoderAU() = default;

void Mpeg2DecoderAU::feedGOP(const GOP* pGOP1, const GOP* pGOP2, quint64 transactionId)
{
    m_pass->begin(*pGOP1, transactionId);
    feedUnitBytes(*this, *pGOP1, pGOP1->begin, AU_MARKER_UNIT, 0);
    if (pGOP2)
        feedUnitBytes(*this, *pGOP2, pGOP2->begin, AU_MARKER_NONE, 0);
    // Pictures the codec still holds must reach offer before finish closes the pass, or the unit
    // would lose its last ones.
    flushDecoder();
    m_pass->finish();
}

bool Mpeg2DecoderAU::onDecodedFrame(
    FrameBuffer& frame, const ZOL_SequenceParams& sequence, const ZOL_PictureParams& picture, quint64, void*)
{
    // The next key picture ends the unit, whichever unit its bytes came from.
    const bool key = picture.pictureType == ZOL_PictureParams::PICTURE_I;
    m_pass->offer(frame, sequence, key, key, picture.pictureNumber);
    return true;
}
