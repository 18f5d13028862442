// The transport stream worker without network: it waits for the SDP's tables, then for a packet
// of the video PID with an MPEG-2 sequence header or an H.264 access unit delimiter, and decodes
// from there; an H.264 stream without delimiters never starts. Streams are made by ffmpeg and
// fed as raw transport stream datagrams. Each picture of a group lies its place times the frame
// period after the group's key picture, from the time base or, without one, from 0.
#include "streaming/AtomicCounter.h"
#include "streaming/EventFrame.h"
#include "streaming/Mp2TsStreamDemuxerFFmpegImp.h"
#include "streaming/RtpMp2TsDecoderWorker.h"
#include "streaming/TsParseUtils.h"

#include "DecodedPictures.h"
#include "EncodedVideo.h"
#include "EventLoopHelpers.h"
#include "TsStreams.h"
#include "LogCapture.h"

#include "NTPTimestamp.h"
#include "PresentationInterval.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QObject>
#include <QTemporaryDir>

#include <vector>

namespace {

using namespace TsStreams;

class CountingWorker : public RtpMp2TsDecoderWorker
{
public:
    CountingWorker(QObject* target, AtomicCounter* counter)
        : RtpMp2TsDecoderWorker(target, counter, true, ZOL_Streaming::DEINTERLACING_NONE)
    {
    }
    bool onDecodedFrame(FrameBuffer& frame, const ZOL_SequenceParams& sequence, const ZOL_PictureParams& picture,
        quint64 userValue, void* userPointer) override
    {
        ++pictures;
        return RtpMp2TsDecoderWorker::onDecodedFrame(frame, sequence, picture, userValue, userPointer);
    }
    int pictures = 0;
};

QByteArray makeTs(const QTemporaryDir& dir, const QString& name, const QStringList& videoArguments)
{
    const QString path = dir.filePath(name);
    QString error;
    if (!EncodedVideo::make(path,
            EncodedVideo::testSource(QSize(320, 240), 25, 50) + videoArguments + QStringList { "-f", "mpegts" },
            &error)) {
        ADD_FAILURE() << qPrintable(error);
        return QByteArray();
    }
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ffmpeg's muxer puts an access unit delimiter in front of every H.264 access unit; this turns
// each one into filler data (type 12), which decoders skip.
QByteArray withoutDelimiters(QByteArray ts)
{
    for (int at = 0; at + 188 <= ts.size(); at += 188) {
        if (TsParseUtils::pid(reinterpret_cast<const uchar*>(ts.constData()) + at, 188) != 0x100)
            continue;
        for (int i = at + 4; i + 4 <= at + 188; ++i)
            if (ts.at(i) == 0 && ts.at(i + 1) == 0 && ts.at(i + 2) == 1 && (ts.at(i + 3) & 0x1F) == 9)
                ts[i + 3] = char(0x0C);
    }
    return ts;
}

QString sdpOf(const QByteArray& ts)
{
    return Mp2TsStreamDemuxerFFmpegImp::liveSdp(0, 0, 0x1000, 0x100, 1, firstPacketOf(ts, 0), firstPacketOf(ts, 0x1000));
}

// Feeds the stream as datagrams of seven packets; the first index of the video PID's packets
// that passed the start test is where the worker started.
void feedStream(RtpMp2TsDecoderWorker& worker, const QByteArray& ts)
{
    for (int at = 0; at + 188 <= ts.size(); at += 7 * 188) {
        const int count = qMin(7, (ts.size() - at) / 188);
        worker.feed(reinterpret_cast<const uchar*>(ts.constData()) + at, unsigned(count * 188));
    }
}

} // namespace

TEST(RtpMp2TsDecoderWorker, StartsAtASequenceStartAndDecodes)
{
    QTemporaryDir dir;
    const QByteArray mpeg2 = makeTs(dir, "mpeg2.ts", { "-c:v", "mpeg2video", "-g", "12" });
    const QByteArray h264Aud
        = makeTs(dir, "aud.ts", { "-c:v", "libx264", "-g", "25", "-bsf:v", "h264_metadata=aud=insert" });
    const QByteArray h264 = withoutDelimiters(makeTs(dir, "noaud.ts", { "-c:v", "libx264", "-g", "25" }));
    ASSERT_FALSE(mpeg2.isEmpty() || h264Aud.isEmpty() || h264.isEmpty());

    QObject target;
    auto* counter = new AtomicCounter;
    {
        LogCapture log;
        CountingWorker worker(&target, counter);
        // Without an SDP everything is dropped.
        feedStream(worker, mpeg2);
        EXPECT_EQ(worker.startState(), RtpMp2TsDecoderWorker::WAITING_FOR_SDP);
        worker.setSdpFile("v=0\r\na=rtpmap:33 MP2T/90000\r\na=fmtp:33 program:1; stream-pid:256");
        EXPECT_TRUE(log.contains(QtWarningMsg, "RtpMp2TsDecoderWorker::setSdpFile: invalid SDP file:\n v=0"));
        EXPECT_EQ(worker.startState(), RtpMp2TsDecoderWorker::WAITING_FOR_SDP);
        worker.setSdpFile(sdpOf(mpeg2));
        EXPECT_EQ(worker.startState(), RtpMp2TsDecoderWorker::WAITING_FOR_SEQUENCE_START);
        EXPECT_EQ(worker.videoPid(), 0x100);
        feedStream(worker, mpeg2);
        EXPECT_EQ(worker.startState(), RtpMp2TsDecoderWorker::RUNNING);
        EXPECT_EQ(worker.videoDecoderType(), Mp2TsStreamDemuxer::VIDEO_DECODER_MPEG2);
        EXPECT_GT(worker.pictures, 12);
    }
    {
        CountingWorker worker(&target, counter);
        worker.setSdpFile(sdpOf(h264Aud));
        feedStream(worker, h264Aud);
        EXPECT_EQ(worker.startState(), RtpMp2TsDecoderWorker::RUNNING);
        EXPECT_EQ(worker.videoDecoderType(), Mp2TsStreamDemuxer::VIDEO_DECODER_H264);
        EXPECT_GT(worker.pictures, 10);
    }
    {
        CountingWorker worker(&target, counter);
        worker.setSdpFile(sdpOf(h264));
        feedStream(worker, h264);
        EXPECT_EQ(worker.startState(), RtpMp2TsDecoderWorker::WAITING_FOR_SEQUENCE_START);
        EXPECT_EQ(worker.pictures, 0);
    }
    counter->setOwnerGone();
}

namespace {

// The target of the worker's live clock: keeps the times of every posted picture and its place
// in the file.
class PostedTimes : public QObject
{
public:
    explicit PostedTimes(const QStringList& fileMd5) : m_fileMd5(fileMd5) {}
    bool event(QEvent* event) override
    {
        if (event->type() != QEvent::Type(1100))
            return QObject::event(event);
        FrameBuffer frame;
        static_cast<EventFrame*>(event)->takeFrameBuffer(&frame);
        indexes.push_back(m_fileMd5.indexOf(DecodedPictures::compactedMd5(frame)));
        begins.push_back(frame.getBegin());
        ends.push_back(frame.getEnd());
        return true;
    }
    std::vector<int> indexes;
    std::vector<NTPTimestamp> begins;
    std::vector<NTPTimestamp> ends;

private:
    const QStringList m_fileMd5;
};

} // namespace

TEST(RtpMp2TsDecoderWorker, PicturesOfAGroupFollowItsKeyPictureAtTheFrameRate)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("gop25.ts");
    QString error;
    ASSERT_TRUE(EncodedVideo::make(path,
        EncodedVideo::testSource(QSize(320, 240), 25, 75)
            + QStringList { "-c:v", "mpeg2video", "-g", "25", "-bf", "0", "-f", "mpegts" },
        &error))
        << qPrintable(error);
    const QStringList md5 = EncodedVideo::frameMd5(path, &error);
    ASSERT_EQ(md5.size(), 75) << qPrintable(error);
    quint32 firstPts = 0;
    ASSERT_TRUE(firstVideoPts(path, &firstPts, &error)) << qPrintable(error);
    const QByteArray ts = readFile(path);

    // Every picture is late for a "LIVE" a day ahead: the clock posts each at its next tick.
    const NTPTimestamp base = NTPTimestamp::fromMilliseconds(3900000000000ULL);
    const NTPTimestamp ahead = base + NTPTimestamp::fromMilliseconds(86400000);
    emitPresentationInterval(QStringLiteral("LIVE"), ahead, ahead + NTPTimestamp::fromMilliseconds(40));

    // With a time base the first picture of the file lies at its time; without one at 0.
    for (const bool timeBase : { true, false }) {
        PostedTimes target(md5);
        auto* counter = new AtomicCounter;
        {
            CountingWorker worker(&target, counter);
            if (timeBase)
                worker.setTimeBase(firstPts, base);
            worker.setSdpFile(sdpOf(ts));
            // One packet at a time completes at most one picture, which the clock posts before
            // the next.
            for (int at = 0; at + 188 <= ts.size(); at += 188) {
                const int before = worker.pictures;
                worker.feed(reinterpret_cast<const uchar*>(ts.constData()) + at, 188);
                if (worker.pictures > before) {
                    ASSERT_TRUE(waitUntil([&] { return int(target.indexes.size()) == worker.pictures; }, 5000))
                        << "picture " << worker.pictures;
                }
            }
        }
        counter->setOwnerGone();
        ASSERT_GE(target.indexes.size(), 25u) << timeBase;
        const NTPTimestamp origin = timeBase ? base : NTPTimestamp();
        for (size_t i = 0; i < target.indexes.size(); ++i) {
            const int index = target.indexes[i];
            ASSERT_GE(index, 0) << "posted picture " << i << " is not the file's";
            const quint64 offsetMs = quint64(timeBase ? index : index % 25) * 40;
            EXPECT_NEAR(qint64((target.begins[i] - origin).toMilliseconds()), qint64(offsetMs), 1) << index;
            EXPECT_NEAR(qint64((target.ends[i] - target.begins[i]).toMilliseconds()), 40, 1) << index;
        }
    }
    donePresentationGroup(QStringLiteral("LIVE"));
}
