#include "H264DecoderFFmpeg.h"

#include "FFmpegStreamDecoder_p.h"
#include "H264ParseUtils.h"
#include "StreamingLog_p.h"

#include <QRegularExpression>

namespace {

// SEI-only chunks held for the next chunk: a sender of nothing but SEI units would grow the buffer
// for ever.
constexpr int kMaxPendingSeiBytes = 1 << 20;

} // namespace

H264DecoderFFmpeg::H264DecoderFFmpeg(
    bool /*yuv*/, ZOL_Streaming::DEINTERLACING_MODE mode, bool singleThreaded, bool rawChunks)
    : m_decoder(new FFmpegStreamDecoder(FFmpegDecoderKind::h264, &H264DecoderFFmpeg::deliver, this))
    , m_rawChunks(rawChunks)
{
    m_decoder->setDeinterlacingMode(mode);
    m_decoder->setSingleThreaded(singleThreaded);
}

H264DecoderFFmpeg::~H264DecoderFFmpeg() = default;

bool H264DecoderFFmpeg::onDecodedFrame(
    FrameBuffer&, const ZOL_SequenceParams&, const ZOL_PictureParams&, quint64, void*)
{
    return true;
}

bool H264DecoderFFmpeg::deliver(void* owner, FrameBuffer& frame, const ZOL_SequenceParams& sequence,
    const ZOL_PictureParams& picture, quint64 userValue, void* userPointer)
{
    return static_cast<H264DecoderFFmpeg*>(owner)->onDecodedFrame(frame, sequence, picture, userValue, userPointer);
}

const AVCodecContext* H264DecoderFFmpeg::codecContext() const
{
    return m_decoder->codecContext();
}

bool H264DecoderFFmpeg::feed(
    const uchar* data, int length, NTPTimestamp time, quint64 userValue, double fps, void* userPointer)
{
    m_decoder->setFps(fps);
    if (H264ParseUtils::containsSeiUnitsOnly(data, length)) {
        holdSei(data, length);
        return true;
    }
    m_seiDropReported = false;
    // The held SEI units go in front; the pending buffer is emptied whatever happens below.
    const QByteArray withPending = m_pendingSei.isEmpty()
        ? QByteArray::fromRawData(reinterpret_cast<const char*>(data), length)
        : m_pendingSei + QByteArray::fromRawData(reinterpret_cast<const char*>(data), length);
    m_pendingSei.clear();
    const uchar* chunk = reinterpret_cast<const uchar*>(withPending.constData());
    int rest = withPending.size();

    m_leadingSei.clear();
    if (H264ParseUtils::containsSyncPoint(chunk, rest))
        takeLeadingSei(&chunk, &rest);
    if (!takeParameterSets(&chunk, &rest, time))
        return true;
    collectParameterSets(chunk, rest, time);
    return feedOther(chunk, rest, time, userValue, userPointer);
}

// What would grow the held SEI units beyond their bound is dropped: the units held so far, or a
// chunk too large on its own. Logged once until a chunk with other units comes.
void H264DecoderFFmpeg::holdSei(const uchar* data, int length)
{
    if (m_pendingSei.size() + qint64(length) > kMaxPendingSeiBytes) {
        if (!m_seiDropReported) {
            m_seiDropReported = true;
            qCWarning(lcStreaming, "H264DecoderFFmpeg::feed(): more than %d bytes of SEI units without a picture; "
                                   "dropping them", kMaxPendingSeiBytes);
        }
        m_pendingSei.clear();
        if (length > kMaxPendingSeiBytes)
            return;
    }
    m_pendingSei.append(reinterpret_cast<const char*>(data), length);
}

// Parameter sets behind other units (an access unit delimiter or SEI in front, as MPEG-TS
// sources send them) stay in the chunk but are collected too; every other unit closes the
// collector's candidate set.
void H264DecoderFFmpeg::collectParameterSets(const uchar* chunk, int length, NTPTimestamp time)
{
    const uchar* end = chunk + length;
    int codeLength = 0;
    if (!H264ParseUtils::checkH264StartCode(chunk, length, nullptr, &codeLength))
        return;
    while (chunk < end) {
        const uchar* unit = chunk + codeLength;
        int nextCodeLength = 0;
        const uchar* next = H264ParseUtils::findNextH264StartCode(unit, int(end - unit), nullptr, &nextCodeLength);
        m_sprops.putNalUnit(unit, int(next - unit), time.toHostByteOrder());
        chunk = next;
        codeLength = nextCodeLength;
    }
}

// SEI units at the start of a sync-point chunk are fed in front of the parameter sets.
void H264DecoderFFmpeg::takeLeadingSei(const uchar** chunk, int* length)
{
    int type = 0;
    int codeLength = 0;
    while (H264ParseUtils::checkH264StartCode(*chunk, *length, &type, &codeLength) && type == H264ParseUtils::NAL_SEI) {
        const uchar* next = H264ParseUtils::findNextH264StartCode(*chunk + codeLength, *length - codeLength);
        const int unitLength = int(next - *chunk);
        if (unitLength >= *length)
            return;
        m_leadingSei.append(reinterpret_cast<const char*>(*chunk), unitLength);
        *chunk = next;
        *length -= unitLength;
    }
}

// Moves the parameter sets at the chunk's start into the collector; false when nothing follows.
bool H264DecoderFFmpeg::takeParameterSets(const uchar** chunk, int* length, NTPTimestamp time)
{
    int codeLength = 0;
    while (H264ParseUtils::checkH264StartCode(*chunk, *length, nullptr, &codeLength)
        && m_sprops.isSpropType(*chunk + codeLength)) {
        const uchar* next = H264ParseUtils::findNextH264StartCode(*chunk + codeLength, *length - codeLength);
        const int unitLength = int(next - *chunk);
        m_sprops.putNalUnit(*chunk + codeLength, unitLength - codeLength, time.toHostByteOrder());
        *chunk = next;
        *length -= unitLength;
        if (*length <= 0)
            return false;
    }
    return true;
}

bool H264DecoderFFmpeg::feedOther(
    const uchar* data, int length, NTPTimestamp time, quint64 userValue, void* userPointer)
{
    if (!H264ParseUtils::checkH264StartCode(data, length)) {
        qWarning("H264DecoderFFmpeg::feedOther: invalid data");
        return false;
    }
    const bool completeSet = m_sprops.isCompleteSpropSet();
    const bool open = m_decoder->isOpen();
    if (H264ParseUtils::containsSyncPoint(data, length)) {
        if (m_waitForSprops && !completeSet)
            return true;
        m_decoder->putBytes(m_leadingSei);
        m_leadingSei.clear();
        if (completeSet)
            m_decoder->putBytes(m_sprops.getSpropsAnnexB());
        m_decoder->putBytes(data, length);
        m_waitForSync = false;
        return m_decoder->decode({ time, userValue, userPointer }, m_rawChunks, true);
    }
    if (!open || (m_waitForSprops && !completeSet) || m_waitForSync)
        return true;
    m_decoder->putBytes(data, length);
    return m_decoder->decode({ time, userValue, userPointer }, m_rawChunks, false);
}

void H264DecoderFFmpeg::flushDecoder(double fps)
{
    m_decoder->setFps(fps);
    m_decoder->flush();
    if (m_decoder->isOpen())
        m_waitForSync = true;
}

void H264DecoderFFmpeg::setSdpFile(const QString& sdp)
{
    const QRegularExpressionMatch config = QRegularExpression(QStringLiteral("a=tesrum-decoderconfig:(\\w+)")).match(sdp);
    if (config.hasMatch()) {
        for (const QString& word : config.captured(1).split(QLatin1Char(',')))
            if (word.compare(QLatin1String("multithreaded"), Qt::CaseInsensitive) == 0)
                m_decoder->setSingleThreaded(false);
    }
    m_sprops.putSdp(sdp);
}
