#include "ALawDecoder.h"

#include <QDebug>
#include <QMutexLocker>

#include <algorithm>
#include <limits>

namespace {

constexpr unsigned kMaxSamples = 20480;
constexpr int kQuality = 2;
// A resampled block may carry a few samples more than its share: what the filter held back before.
constexpr qint64 kSlackSamples = 64;

} // namespace

// The converter carries the gain, so the base's own volume factor stays 0.
ALawDecoder::ALawDecoder(
    DecoderType type, unsigned sourceRate, double volumeFactor, const char* overflowWarning)
    : Decoder(type, 0.0)
    , m_converter(sourceRate, 48000, false, true, false, volumeFactor, kMaxSamples, kQuality)
    , m_overflowWarning(overflowWarning)
{
}

void ALawDecoder::decode(const unsigned char* payload, int length, unsigned char* out, qint64& outLength)
{
    const qint64 capacity = std::min<qint64>(outLength, std::numeric_limits<int>::max());
    outLength = 0;
    if (!payload || length <= 0 || !out || capacity <= 0)
        return;
    QMutexLocker lock(&m_mutex);
    quint32 written = 0;
    bool truncated = false;
    m_converter.convert(payload, unsigned(length), out, &written, unsigned(capacity) & ~1u, &truncated);
    if (truncated)
        qWarning("%s", m_overflowWarning);
    outLength = written;
}

void ALawDecoder::changeVolumeFactor(double factor)
{
    QMutexLocker lock(&m_mutex);
    m_converter.setGain(factor);
}

qint64 ALawDecoder::maxOutputBytes(int payloadLength) const
{
    const qint64 samples = qint64(m_converter.estimateDestinationSize(quint64(std::max(payloadLength, 0)), 1));
    return 2 * (samples + kSlackSamples);
}
