#pragma once

#include "GOP.h"
#include "H264DecoderFFmpeg.h"

#include <QObject>

#include <memory>

class AUHeldPicture;

// Decodes one recorded H.264 unit at a time, with its neighbour when it needs one, and emits the
// unit's own pictures with contiguous times counted from the unit's begin: from its first key
// picture up to the following unit's first key picture; pictures of a previous unit fed in front
// are decoded only as references. FFmpeg's frame threads decode; the times rest on the user value
// that travels with each packet. One thread.
class H264DecoderAU : public QObject, public H264DecoderFFmpeg
{
    Q_OBJECT

public:
    explicit H264DecoderAU(ZOL_Streaming::DEINTERLACING_MODE mode);
    ~H264DecoderAU() override;

    // Every picture is emitted through frameDecoded before the call returns.
    void feedGOP(const GOP* pGOP1, const GOP* pGOP2, quint64 transactionId);
    bool onDecodedFrame(FrameBuffer& frame, const ZOL_SequenceParams& sequence, const ZOL_PictureParams& picture,
        quint64 userValue, void* userPointer) override;

signals:
    void frameDecoded(FrameBuffer& buffer, quint64 transactionId);

private:
    std::unique_ptr<AUHeldPicture> m_held;
    quint64 m_transactionId = 0;
    int m_state = 0; // 0 waiting for the first key picture, 1 passing, 2 the unit is complete
    int m_accepted = 0;
    NTPRange m_lastLoneRange; // the previous unit's range when it was fed alone, else 0 .. 0
    bool m_lone = false;
};
