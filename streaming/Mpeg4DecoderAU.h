#pragma once

#include "GOP.h"
#include "Mpeg4DecoderFFmpeg.h"

#include <QObject>

#include <memory>

class AUUnitPass;

// Decodes one recorded MPEG-4 visual unit at a time, with the following unit when its group of
// VOPs is open, and emits the pictures from the unit's first key picture up to the following
// unit's first key picture, timed by their count from the unit's begin. One thread.
class Mpeg4DecoderAU : public QObject, public Mpeg4DecoderFFmpeg
{
    Q_OBJECT

public:
    Mpeg4DecoderAU();
    ~Mpeg4DecoderAU() override;

    void feedGOP(const GOP* pGOP1, const GOP* pGOP2, quint64 transactionId);
    bool onDecodedFrame(FrameBuffer& frame, const ZOL_SequenceParams& sequence, const ZOL_PictureParams& picture,
        quint64 userValue, void* userPointer) override;

signals:
    void frameDecoded(FrameBuffer& buffer, quint64 transactionId);

private:
    std::unique_ptr<AUUnitPass> m_pass;
};
