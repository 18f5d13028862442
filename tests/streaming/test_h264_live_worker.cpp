// The live H.264 worker fed RTP packets by hand, of a stream that ffmpeg made: access units with
// and without marker bits against ffmpeg's own pictures, pictures of several slices in STAP-A
// packets, the access-unit cap, and floods of SEI
// units and of parameter sets of one time, after which the stream still decodes.
#include "streaming/RtpH264DecoderWorker.h"

#include "EncodedVideo.h"
#include "HeapProbe.h"
#include "LogCapture.h"
#include "PictureSink.h"

#include "RTPPacket.h"
#include "VariableBuffer.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <vector>

namespace {

constexpr int kMaxPayload = 1400;

// The NAL units of an Annex B chunk, without their start codes.
QList<QByteArray> nalUnits(const QByteArray& annexB)
{
    QList<QByteArray> units;
    int at = annexB.indexOf(QByteArray("\0\0\1", 3));
    while (at >= 0) {
        const int begin = at + 3;
        int next = annexB.indexOf(QByteArray("\0\0\1", 3), begin);
        int end = next < 0 ? annexB.size() : next;
        // A four-byte start code leaves its zero at the end of the unit before.
        if (next >= 0 && annexB[end - 1] == '\0')
            --end;
        units << annexB.mid(begin, end - begin);
        at = next;
    }
    return units;
}

class H264LiveWorker : public testing::Test
{
protected:
    void SetUp() override
    {
        QString error;
        m_file = m_dir.filePath(QStringLiteral("in.h264"));
        ASSERT_TRUE(EncodedVideo::make(m_file,
            EncodedVideo::testSource(QSize(160, 120), 25, 25)
                + QStringList { "-c:v", "libx264", "-bf", "0", "-g", "25", "-pix_fmt", "yuv420p", "-f", "h264" },
            &error))
            << qPrintable(error);
        m_units = EncodedVideo::packets(m_file, &error).data;
        ASSERT_EQ(m_units.size(), 25) << qPrintable(error);
        m_md5 = EncodedVideo::frameMd5(m_file, &error);
        ASSERT_EQ(m_md5.size(), 25) << qPrintable(error);
    }

    // One NAL unit as RTP: a single NAL unit packet, or FU-A fragments beyond kMaxPayload bytes.
    void sendUnit(const QByteArray& unit, quint32 timestamp, bool marker)
    {
        if (unit.size() <= kMaxPayload) {
            send(unit, timestamp, marker);
            return;
        }
        const char indicator = char((uchar(unit[0]) & 0xE0) | 28);
        const uchar type = uchar(unit[0]) & 0x1F;
        for (int at = 1; at < unit.size(); at += kMaxPayload) {
            const bool first = at == 1;
            const bool last = at + kMaxPayload >= unit.size();
            QByteArray payload;
            payload += indicator;
            payload += char((first ? 0x80 : 0) | (last ? 0x40 : 0) | type);
            payload += unit.mid(at, kMaxPayload);
            send(payload, timestamp, marker && last);
        }
    }

    // Access unit i of the stream, its last packet marked when asked.
    void sendAccessUnit(int i, bool marker)
    {
        const QList<QByteArray> units = nalUnits(m_units[i]);
        for (int u = 0; u < units.size(); ++u)
            sendUnit(units[u], timestamp(i), marker && u == units.size() - 1);
    }

    // The whole stream, marked: every picture comes out, each ffmpeg's, in order.
    void expectTheStreamDecodes()
    {
        for (int i = 0; i < m_units.size(); ++i)
            sendAccessUnit(i, true);
        EXPECT_EQ(m_target.md5s(), DecodedPictures::toVector(m_md5));
    }

    quint32 timestamp(int i) const { return quint32(90000 + 3600 * i); }

    void send(const QByteArray& payload, quint32 timestamp, bool marker)
    {
        VariableBuffer buffer(16);
        const RTPPacket packet(&buffer, 0x0BADCAFE, m_sequence++, timestamp, rtp_payload_t(96),
            reinterpret_cast<const uchar*>(payload.constData()), unsigned(payload.size()), marker ? 1 : 0);
        m_worker->feed(packet.getRawPacket(), unsigned(packet.getRawPacketSize()));
        // Without a frames-in-flight counter every picture is posted: deliver them as they come.
        m_target.deliver();
    }

    QTemporaryDir m_dir;
    QString m_file;
    QList<QByteArray> m_units;
    QStringList m_md5;
    PictureSink m_target;
    std::unique_ptr<RtpH264DecoderWorker> m_worker { new RtpH264DecoderWorker(&m_target, nullptr, true) };
    quint16 m_sequence = 1;
    LogCapture m_log;
};

} // namespace

// A sender that sets no marker bits: each access unit is decoded when the first unit of the next
// timestamp arrives, so every picture but the last comes out, each ffmpeg's, in order. With
// marker bits every access unit is decoded at its marker.
TEST_F(H264LiveWorker, AccessUnitsWithAndWithoutMarkerBits)
{
    for (const bool marker : { false, true }) {
        SCOPED_TRACE(marker ? "marker bits" : "no marker bits");
        m_worker.reset(new RtpH264DecoderWorker(&m_target, nullptr, true));
        m_target.pictures.clear();
        for (int i = 0; i < m_units.size(); ++i)
            sendAccessUnit(i, marker);
        EXPECT_EQ(m_target.md5s(), DecodedPictures::toVector(marker ? m_md5 : m_md5.mid(0, 24)));
    }
}

// Pictures coded as four slices, each access unit sent as ffmpeg's RTP muxer sends it: its units
// aggregated in STAP-A packets. With the marker bit on the last packet every access unit is one
// picture, ffmpeg's, at its marker; without marker bits each is decoded whole when the next
// timestamp begins.
TEST_F(H264LiveWorker, SlicesAggregatedInStapAPacketsMakeOnePicture)
{
    QString error;
    const QString file = m_dir.filePath(QStringLiteral("slices.h264"));
    ASSERT_TRUE(EncodedVideo::make(file,
        EncodedVideo::testSource(QSize(160, 120), 25, 25)
            + QStringList { "-c:v", "libx264", "-bf", "0", "-g", "25", "-pix_fmt", "yuv420p", "-x264-params",
                "slices=4", "-f", "h264" },
        &error))
        << qPrintable(error);
    const QList<QByteArray> accessUnits = EncodedVideo::packets(file, &error).data;
    ASSERT_EQ(accessUnits.size(), 25) << qPrintable(error);
    const QStringList md5 = EncodedVideo::frameMd5(file, &error);
    ASSERT_EQ(md5.size(), 25) << qPrintable(error);

    for (const bool marker : { true, false }) {
        SCOPED_TRACE(marker ? "marker bits" : "no marker bits");
        m_worker.reset(new RtpH264DecoderWorker(&m_target, nullptr, true));
        m_target.pictures.clear();
        for (int i = 0; i < accessUnits.size(); ++i) {
            const QList<QByteArray> units = nalUnits(accessUnits[i]);
            int slices = 0;
            QByteArray stap(1, char(24));
            for (const QByteArray& unit : units) {
                slices += (uchar(unit[0]) & 0x1F) == 1 || (uchar(unit[0]) & 0x1F) == 5;
                if (stap.size() + 2 + unit.size() > kMaxPayload) {
                    send(stap, timestamp(i), false);
                    stap.truncate(1);
                }
                ASSERT_LE(unit.size() + 3, kMaxPayload);
                stap += char(unit.size() >> 8);
                stap += char(unit.size() & 0xFF);
                stap += unit;
            }
            ASSERT_EQ(slices, 4) << "access unit " << i;
            send(stap, timestamp(i), marker);
        }
        EXPECT_EQ(m_target.md5s(), DecodedPictures::toVector(marker ? md5 : QStringList(md5.mid(0, 24))));
    }
}

// NAL units without marker bit on one timestamp: once the access unit holds more than 0x9FFFFF bytes (10 MiB)
// the next ones are dropped with the critical line, so it never grows far beyond; the stream that
// follows decodes.
TEST_F(H264LiveWorker, TheAccessUnitIsCapped)
{
    constexpr size_t kCap = 0x9FFFFF;
    HeapProbe::LargestAllocation largest;
    const QByteArray slice = QByteArray(1, char(0x01)) + QByteArray(kMaxPayload - 1, char(0x55));
    for (int i = 0; i < 25000; ++i) // 35 MB, beyond twice the cap
        send(slice, 1000, false);
    EXPECT_GE(m_log.count(QtCriticalMsg, QStringLiteral("LiveDecoderThread::feedNalUnit: invalid input data")), 1);
    if (HeapProbe::LargestAllocation::available()) {
        EXPECT_LE(largest.largest(), 2 * kCap + 4096);
    }
    expectTheStreamDecodes();
}

// 100,000 packets of one SEI unit each, each marked: the SEI units held for the next picture stay
// within their bound (one warning for what is dropped), and the stream that follows decodes whole.
TEST_F(H264LiveWorker, FloodOfSeiUnitsStaysBounded)
{
    // A user-data-unregistered SEI of 64 bytes of payload.
    QByteArray sei = QByteArray::fromHex("0605") + char(64 + 16) + QByteArray(16, char(0x11)) + QByteArray(64, 'x');
    sei += char(0x80);
    const size_t heapBefore = HeapProbe::bytesInUse();
    for (int i = 0; i < 100000; ++i)
        send(sei, quint32(i), true);
    EXPECT_LT(HeapProbe::bytesInUse(), heapBefore + (size_t(4) << 20));
    EXPECT_EQ(m_log.count(QtWarningMsg,
                  QStringLiteral("H264DecoderFFmpeg::feed(): more than 1048576 bytes of SEI units without a picture; "
                                 "dropping them")),
        1);
    expectTheStreamDecodes();
}

// 10,000 packets of one PPS each on one timestamp: the parameter sets of that time that are kept
// stay within their bound (one warning for what is dropped), and the stream that follows, with its
// own parameter sets, decodes whole.
TEST_F(H264LiveWorker, FloodOfParameterSetsOfOneTimeStaysBounded)
{
    QByteArray pps;
    for (const QByteArray& unit : nalUnits(m_units[0]))
        if ((uchar(unit[0]) & 0x1F) == 8)
            pps = unit;
    ASSERT_FALSE(pps.isEmpty());
    // Each as large as a PPS may well be, so that keeping them all would show.
    pps += QByteArray(1000 - pps.size(), '\0');
    const size_t heapBefore = HeapProbe::bytesInUse();
    for (int i = 0; i < 10000; ++i)
        send(pps, 5000, true);
    EXPECT_LT(HeapProbe::bytesInUse(), heapBefore + (size_t(2) << 20));
    EXPECT_EQ(m_log.count(QtWarningMsg,
                  QStringLiteral("SpropCollector::putNalUnit(): more than 288 parameter sets or 65536 bytes of one "
                                 "time; dropping the rest")),
        1);
    expectTheStreamDecodes();
}
