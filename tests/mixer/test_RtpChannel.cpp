// One live sender's sub-channel, fed packets directly: the sequence rule, payload types, decoders,
// sender reports, the stale timer and payloads of any size.
#include "mixer/G711.h"
#include "mixer/MixerUtil.h"
#include "mixer/RtpChannel.h"

#include "AudioFixtures.h"
#include "EventLoopHelpers.h"
#include "LogCapture.h"
#include "RTCPPacket.h"
#include "RTPPacket.h"
#include "VariableBuffer.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace {

const QString kALawSdp = QStringLiteral("v=0\r\nm=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n");

// A-law bytes of a 1 kHz sine at 8 kHz (or the rate given), made by ffmpeg.
QByteArray alawTone(double seconds, int rate = 8000)
{
    QString error;
    const QByteArray bytes = AudioFixtures::ffmpegOutput({ "-f", "lavfi", "-i",
                                                             QStringLiteral("sine=f=1000:r=%1:d=%2").arg(rate).arg(seconds),
                                                             "-c:a", "pcm_alaw", "-f", "alaw" },
        &error);
    EXPECT_FALSE(bytes.isEmpty()) << qPrintable(error);
    return bytes;
}

class RtpChannelTest : public testing::Test
{
protected:
    void SetUp() override { _G711_SetALawMode(false, false, 0x55, 0x55); }

    void depay(RtpChannel& channel, quint16 sequence, quint32 timestamp, const QByteArray& payload, int type = 8)
    {
        VariableBuffer buffer(16);
        const RTPPacket packet(&buffer, 0x1234, sequence, timestamp, rtp_payload_t(type),
            reinterpret_cast<const unsigned char*>(payload.constData()), unsigned(payload.size()), 0);
        channel.depay(packet);
    }

    void report(RtpChannel& channel, const NTPTimestamp& time, quint32 timestamp)
    {
        VariableBuffer buffer(16);
        channel.rtcp(RTCPPacket(&buffer, 0x1234, timestamp, time));
    }

    // One mix period from the range's begin.
    static QVector<qint16> pull(RtpChannel& channel, const NTPTimestamp& begin)
    {
        QByteArray period(MixerUtil::kPeriodBytes, '\x55');
        channel.getData(NTPRange(begin, begin + MixerUtil::mixPeriod()), reinterpret_cast<uchar*>(period.data()));
        return AudioFixtures::samples(period);
    }

    LogCapture m_log;
};

} // namespace

// d = new - last modulo 2^16: 1 in order; 0 and up to 99 behind are dropped with a warning; 100
// behind and every jump forward are taken as loss.
TEST_F(RtpChannelTest, SequenceTable)
{
    struct Row
    {
        quint16 sequence;
        bool dropped;
        bool loss;
    };
    const Row rows[] = {
        { 1000, false, false }, // the first only sets the last number
        { 1001, false, false },
        { 1001, true, false }, // d = 0
        { 1000, true, false }, // d = 65535
        { 902, true, false }, // 99 behind
        { 901, false, true }, // 100 behind
        { 902, false, false },
        { 1500, false, true }, // a jump forward
        { 65535, false, true },
        { 0, false, false }, // d = 1 across the wrap
        { 65500, true, false }, // 36 behind across the wrap
    };
    RtpChannel channel(kALawSdp, 1.0);
    const QByteArray payload = alawTone(0.02);
    const QString duplicate = QStringLiteral("RtpChannel::depay(): rejecting detected duplicate rtp packet");
    const QString lost = QStringLiteral("RtpChannel::depay(): rtp packet(s) lost");
    quint32 timestamp = 0;
    for (const Row& row : rows) {
        m_log.clear();
        depay(channel, row.sequence, timestamp += 160, payload);
        EXPECT_EQ(m_log.count(QtWarningMsg, duplicate), row.dropped ? 1 : 0) << row.sequence;
        EXPECT_EQ(m_log.count(QtDebugMsg, lost), row.loss ? 1 : 0) << row.sequence;
    }
}

// A payload type other than the description's, a codec without decoder, no description, and RTCP
// that is not a sender report: each is logged and dropped.
TEST_F(RtpChannelTest, RefusedPacketsWarn)
{
    const QByteArray payload = alawTone(0.02);
    {
        RtpChannel channel(kALawSdp, 1.0);
        depay(channel, 1, 0, payload, 0);
        EXPECT_EQ(m_log.count(QtWarningMsg, QStringLiteral("RtpChannel::depay: Unsupported payload type: 0, expected: 8")),
            1);
        EXPECT_EQ(channel.getCurrentTimestamp(), NTPTimestamp());
    }
    m_log.clear();
    {
        RtpChannel channel(QStringLiteral("m=audio 0 RTP/AVP 96\r\na=rtpmap:96 G729/8000\r\n"), 1.0);
        EXPECT_EQ(m_log.count(QtWarningMsg, QStringLiteral("RtpChannel::setSdpFile: Unsupported codec: G729")), 1);
        depay(channel, 1, 0, payload, 96);
        EXPECT_EQ(m_log.count(QtWarningMsg, QStringLiteral("RtpChannel::depay: No decoder available")), 1);
        EXPECT_EQ(channel.getSampleRate(), 0xFFFFFFFFu);
    }
    m_log.clear();
    {
        RtpChannel channel(QString(), 1.0);
        depay(channel, 1, 0, payload, 0);
        EXPECT_EQ(m_log.count(QtWarningMsg, QStringLiteral("RtpChannel::depay: No decoder available")), 1);

        const uchar shortPacket[4] = { 0x80, 200, 0, 0 };
        channel.rtcp(RTCPPacket(shortPacket, sizeof shortPacket));
        EXPECT_EQ(m_log.count(QtWarningMsg, QStringLiteral("RtpChannel::rtcp: Discarding. Invalid RTCP header")), 1);
        VariableBuffer buffer(16);
        RTCPPacket receiverReport(&buffer, 0x1234, 0, NTPTimestamp::fromCurrentTime());
        receiverReport.setType(RTCP_TYPE_RR);
        channel.rtcp(receiverReport);
        EXPECT_EQ(m_log.count(QtWarningMsg,
                      QStringLiteral("RtpChannel::rtcp: Discarding. RTCP packet does not start with sender report, "
                                     "but with 201")),
            1);
    }
}

// The rate code follows the decoder that the description names.
TEST_F(RtpChannelTest, SampleRateOfTheDecoder)
{
    struct Row
    {
        const char* sdp;
        unsigned rate;
    };
    const Row rows[] = {
        { "m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n", 0 },
        { "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 PCMA16/16000\r\n", 1 },
        { "m=audio 0 RTP/AVP 14\r\na=rtpmap:14 MPA/90000\r\n", 0xFFFFFFFF },
        { "m=audio 0 RTP/AVP 96\r\na=rtpmap:96 AC3/48000\r\n", 0xFFFFFFFF },
        { "", 0xFFFFFFFF },
    };
    for (const Row& row : rows) {
        RtpChannel channel(QString::fromLatin1(row.sdp), 1.0);
        EXPECT_EQ(channel.getSampleRate(), row.rate) << row.sdp;
    }
    RtpChannel channel(QString(), 1.0);
    channel.setSdpFile(kALawSdp);
    EXPECT_EQ(channel.getSampleRate(), 0u);
    channel.setSdpFile(QStringLiteral("m=audio 0 RTP/AVP 97\r\na=rtpmap:97 PCMA16/16000\r\n"));
    EXPECT_EQ(channel.getSampleRate(), 1u);
    channel.setSdpFile(QStringLiteral("no description"));
    EXPECT_EQ(channel.getSampleRate(), 1u) << "a refused description changes nothing";
}

// The largest UDP payload decodes whole: 65507 A-law bytes are 393042 samples at 48 kHz, some 383
// mix periods, without an overflow warning.
TEST_F(RtpChannelTest, OversizePayloadDecodesWhole)
{
    const QByteArray payload = alawTone(8.2).left(65507);
    ASSERT_EQ(payload.size(), 65507);
    RtpChannel channel(kALawSdp, 1.0);
    const NTPTimestamp t0 = NTPTimestamp::fromCurrentTime();
    report(channel, t0, 0);
    depay(channel, 1, 0, payload);
    EXPECT_TRUE(m_log.messages(QtWarningMsg).isEmpty()) << qPrintable(m_log.messages(QtWarningMsg).join('\n'));
    EXPECT_EQ(channel.getCurrentTimestamp(), t0);

    int sounding = 0;
    NTPTimestamp begin = t0 + NTPTimestamp::fromMilliseconds(120);
    for (int i = 0; i < 400; ++i, begin = begin + MixerUtil::mixPeriod())
        if (AudioFixtures::rms(pull(channel, begin)) > 1000.0)
            ++sounding;
    EXPECT_GE(sounding, 383);
    EXPECT_LE(sounding, 385);
}

// Only the 8 kHz A-law decoder plays 120 ms behind the media time; 16 kHz A-law and MPEG audio play
// at it. A payload stamped t0 by the sender report is heard in the mix range that begins at t0 plus
// the delay, and not in the one 100 ms earlier (beyond the queue's 60 ms tolerance).
TEST_F(RtpChannelTest, OnlyEightKilohertzALawPlaysBehind)
{
    struct Row
    {
        const char* sdp;
        int type;
        QByteArray payload;
        qint64 delayMs;
    };
    QString error;
    const QByteArray mp2 = AudioFixtures::ffmpegOutput({ "-f", "lavfi", "-i", "sine=f=1000:r=48000:d=0.5", "-ac", "1",
                                                           "-c:a", "mp2", "-f", "mp2" },
        &error);
    ASSERT_FALSE(mp2.isEmpty()) << qPrintable(error);
    const Row rows[] = {
        { "v=0\r\nm=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n", 8, alawTone(0.5), 120 },
        { "v=0\r\nm=audio 0 RTP/AVP 97\r\na=rtpmap:97 PCMA16/16000\r\n", 97, alawTone(0.5, 16000), 0 },
        // The RTP payload of MPEG audio starts with the 4-byte header of RFC 2250.
        { "v=0\r\nm=audio 0 RTP/AVP 14\r\na=rtpmap:14 MPA/90000\r\n", 14, QByteArray(4, '\0') + mp2, 0 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sdp);
        const NTPTimestamp t0 = NTPTimestamp::fromCurrentTime();
        const NTPTimestamp delay = NTPTimestamp::fromMilliseconds(quint64(row.delayMs));
        const NTPTimestamp early = NTPTimestamp::fromMilliseconds(100);
        for (const bool onTime : { true, false }) {
            RtpChannel channel(QString::fromLatin1(row.sdp), 1.0);
            report(channel, t0, 0);
            // MPEG audio sets its decoder up on its second payload: the whole stream in one.
            depay(channel, 1, 0, row.payload, row.type);
            const QVector<qint16> period = pull(channel, onTime ? t0 + delay : t0 + delay - early);
            if (onTime)
                EXPECT_GT(AudioFixtures::rms(period), 500.0);
            else
                EXPECT_EQ(AudioFixtures::rms(period), 0.0);
        }
    }
}

// Without sender reports the clock keeps its guessed base for hours: timestamps 2^30 apart (37 h at
// 8 kHz) still map forward, also past the point where the difference to the first one wraps.
TEST_F(RtpChannelTest, LongRunningClockMapsForward)
{
    RtpChannel channel(kALawSdp, 1.0);
    const QByteArray payload = alawTone(0.12).left(960);
    const NTPTimestamp t0 = NTPTimestamp::fromCurrentTime();
    report(channel, t0, 0);
    for (quint32 k = 0; k < 4; ++k)
        depay(channel, quint16(k + 1), k << 30, payload);
    const NTPTimestamp t3 = t0 + NTPTimestamp::fromDivision(quint64(3) << 30, 8000);
    EXPECT_GT(AudioFixtures::rms(pull(channel, t3 + NTPTimestamp::fromMilliseconds(120))), 1000.0);
}

// Without packets for the interval the channel goes stale once and ignores packets from then on;
// packets within the interval keep it alive.
TEST_F(RtpChannelTest, StaleAfterSilence)
{
    RtpChannel channel(kALawSdp, 1.0, 300);
    QSignalSpy stale(&channel, &RtpChannel::stale);
    const QByteArray payload = alawTone(0.02);
    for (int i = 0; i < 30; ++i) {
        depay(channel, quint16(i), quint32(160 * i), payload);
        waitUntil([] { return false; }, 20);
    }
    EXPECT_EQ(stale.count(), 0);
    ASSERT_TRUE(waitUntil([&] { return stale.count() == 1; }));
    EXPECT_TRUE(channel.isStale());
    m_log.clear();
    depay(channel, 30, 160 * 30, payload, 0);
    waitUntil([] { return false; }, 400);
    EXPECT_TRUE(m_log.messages(QtWarningMsg).isEmpty()) << "a stale channel ignores packets";
    EXPECT_EQ(stale.count(), 1);
}
