#include "RtpStatistics.h"

#include "RTPPacket.h"

#include <QtDebug>

#include <climits>

namespace {

// A step of up to this many numbers is a packet ahead of the last one;
// anything further counts as a late packet up to 99 numbers behind.
const quint16 kMaxForwardStep = 65436;

} // namespace

RtpStatistics::RtpStatistics()
{
    m_timer.setSingleShot(false);
    connect(&m_timer, &QTimer::timeout, this, &RtpStatistics::slotPrintStats);
    reset();
}

RtpStatistics::~RtpStatistics() = default;

void RtpStatistics::setClock(DateTimeExt::MsClock clock)
{
    m_clock = clock ? clock : &DateTimeExt::getMonotonicTimeMs;
}

void RtpStatistics::forgetSequence()
{
    m_seqKnown = false;
    m_lastSeq = 0;
}

void RtpStatistics::start(const char* description, unsigned int intervalMs, bool log, bool signal)
{
    reset();
    m_log = log;
    m_signal = signal;
    forgetSequence();
    m_timer.setInterval(int(qMin<unsigned int>(intervalMs, INT_MAX)));
    if (log || signal)
        m_timer.start();
    m_description = description ? QString::fromUtf8(description) : QString();
    m_running = true;
}

void RtpStatistics::stop()
{
    reset();
    forgetSequence();
    m_timer.stop();
    m_running = false;
}

void RtpStatistics::restart()
{
    stop();
    if (m_log || m_signal)
        m_timer.start();
    m_running = true;
}

void RtpStatistics::reset()
{
    m_intervalStart = m_clock();
    m_bytes = 0;
    m_packets = 0;
    m_lost = 0;
}

void RtpStatistics::update(const RTPPacket& packet)
{
    if (!m_running)
        return;
    m_bytes += packet.getRawPacketSize();
    const quint16 seq = packet.getSeqNum();
    if (!m_seqKnown) {
        m_lastSeq = seq;
        m_seqKnown = true;
    } else {
        const quint16 step = quint16(seq - m_lastSeq);
        // 0 is a duplicate; beyond kMaxForwardStep a late packet. Neither moves the last number.
        if (step >= 1 && step <= kMaxForwardStep) {
            m_lastSeq = seq;
            m_lost += step - 1u;
        }
    }
    ++m_packets;
}

void RtpStatistics::slotPrintStats()
{
    if (!m_running)
        return;
    const quint32 length = m_clock() - m_intervalStart;
    const quint32 bytes = m_bytes;
    const quint32 packets = m_packets;
    const quint32 lost = m_lost;
    reset();

    // A zero-length interval has no meaningful rate; report 0 rather than infinity.
    const double dataRate = length ? bytes * 8.0 * 0.001 / length : 0.0;
    // 64-bit, so that the percentage stays right however many packets were lost.
    const quint64 expected = quint64(packets) + lost;
    const double loss = expected ? double(quint64(lost) * 100u) / double(expected) : 0.0;

    if (m_log) {
        const QByteArray description = m_description.toLocal8Bit();
        const char* format =
            "STATISTICS::RTP: %s[last %u ms]: data rate = %f Mbps; packets received = %u; packets lost = %u(%f %%)";
        if ((packets || lost) && loss > 0)
            qWarning(format, description.constData(), length, dataRate, packets, lost, loss);
        else
            qDebug(format, description.constData(), length, dataRate, packets, lost, loss);
    }
    if (m_signal)
        emit sigStatistics(m_description, length, dataRate, packets, lost, loss);
}
