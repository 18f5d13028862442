#pragma once

#include "GOP.h"
#include "JpegDecoder.h"

#include <QObject>
#include <QString>

// Decodes a recorded JPEG unit: a run of records, each an 8-byte NTP time (network order), a
// signed 32-bit big-endian length n >= 1 and one whole JPEG picture of n bytes. Every picture
// lasts until the next record's time, the last one until the unit's end. A layout error ends the
// unit after a warning; a picture decoded but not yet emitted then waits for the next unit's
// first record. One thread.
class JpegDecoderAU : public QObject, public JpegDecoder
{
    Q_OBJECT

public:
    explicit JpegDecoderAU(bool yuv);
    ~JpegDecoderAU() override;

    void feedGOP(const GOP* pGOP, quint64 transactionId);
    bool onDecodedFrame(FrameBuffer& frame) override;

signals:
    void frameDecoded(FrameBuffer& buffer, quint64 transactionId);

private:
    void emitHeld(const NTPTimestamp& end, quint64 transactionId);

    FrameBuffer m_held;
    bool m_decoded = false; // the hook filled m_held during the current feed
    QString m_sdp;
};
