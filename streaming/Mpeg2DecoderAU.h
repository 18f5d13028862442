#pragma once

#include "GOP.h"
#include "Mpeg2DecoderFFmpeg.h"

#include <QObject>

#include <memory>

class AUUnitPass;

// Decodes one recorded MPEG-2 unit at a time, with the following unit when its group is open,
// and emits the pictures from the unit's first key picture up to the next key picture, timed by
// their number from the unit's begin (the following unit's leading B pictures belong to this
// unit's span). One thread.
class Mpeg2DecoderAU : public QObject, public Mpeg2DecoderFFmpeg
{
    Q_OBJECT

public:
    explicit Mpeg2DecoderAU(ZOL_Streaming::DEINTERLACING_MODE mode);
    ~Mpeg2DecoderAU() override;

    void feedGOP(const GOP* pGOP1, const GOP* pGOP2, quint64 transactionId);
    bool onDecodedFrame(FrameBuffer& frame, const ZOL_SequenceParams& sequence, const ZOL_PictureParams& picture,
        quint64 userValue, void* userPointer) override;

signals:
    void frameDecoded(FrameBuffer& buffer, quint64 transactionId);

private:
    std::unique_ptr<AUUnitPass> m_pass;
};
