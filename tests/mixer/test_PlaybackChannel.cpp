// The playback channel on its own: requests through a recording callback, units handed in as the
// group would hand them.
#include "mixer/G711.h"
#include "mixer/MixerUtil.h"
#include "mixer/PlaybackChannel.h"

#include "AudioFixtures.h"
#include "HeapProbe.h"
#include "LogCapture.h"
#include "RecordedMedia.h"

#include "SharedBufferPool.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

#include <cmath>

#include <memory>

namespace {

const quint64 kT0 = Q_UINT64_C(3900000000) << 32;
const QString kAlawSdp = QStringLiteral("v=0\r\nm=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n");

NTPTimestamp at(double seconds)
{
    return NTPTimestamp::fromRawHostByteOrder(kT0 + quint64(seconds * 4294967296.0));
}

struct Request
{
    quint64 id;
    NTPTimestamp time;
    PlaybackSession::UnitRequestType type;
};

struct Recorder
{
    std::vector<Request> requests;
    bool accept = true;

    static bool callback(PlaybackChannel*, const quint64& id, const NTPTimestamp& time,
        PlaybackSession::UnitRequestType type, void* context)
    {
        auto* self = static_cast<Recorder*>(context);
        self->requests.push_back({ id, time, type });
        return self->accept;
    }
};

class PlaybackChannelTest : public testing::Test
{
protected:
    void SetUp() override
    {
        _G711_SetALawMode(false, false, 0x55, 0x55);
        pool = new SharedBufferPool;
        channel = std::make_unique<PlaybackChannel>(QStringLiteral("Radio1"), 1.0, &Recorder::callback, &recorder);
        channel->onPlaybackSessionState(true);
    }
    void TearDown() override
    {
        channel.reset();
        pool->release();
    }

    SharedPoolBuffer buffer(const QByteArray& bytes)
    {
        SharedPoolBuffer b = pool->getBuffer();
        b.setData(bytes.constData(), bytes.size());
        return b;
    }
    // A-law bytes of a 1000 Hz tone (8000 per second), built from the 16-bit samples.
    QByteArray alaw(double seconds)
    {
        QByteArray out;
        const int n = int(seconds * 8000);
        for (int i = 0; i < n; ++i)
            out.append(char(_G711_Linear2ALaw(qint16(4096 * std::sin(2 * M_PI * 1000 * i / 8000.0)))));
        return out;
    }
    void answer(const Request& request, const NTPTimestamp& begin, const NTPTimestamp& end, const QByteArray& data)
    {
        channel->onUnit(request.id, data.isEmpty() ? QString() : kAlawSdp, begin, end, buffer(data));
    }

    Recorder recorder;
    SharedBufferPool* pool = nullptr;
    std::unique_ptr<PlaybackChannel> channel;
};

TEST_F(PlaybackChannelTest, BasicsOfAChannelWithoutData)
{
    EXPECT_EQ(channel->getSampleRate(), 0xFFFFFFFFu);
    EXPECT_FALSE(channel->isActive());
    EXPECT_EQ(channel->getMuteState(), 0);
    QByteArray period(MixerUtil::kPeriodBytes, '\x55');
    channel->getData(NTPRange(at(0), at(0) + MixerUtil::mixPeriod()), reinterpret_cast<uchar*>(period.data()));
    EXPECT_EQ(period, QByteArray(MixerUtil::kPeriodBytes, '\0'));
}

// A later position asked for before the first answer: that answer is dropped, the queue keeps
// the old samples until then, and only the newest position is sent after it.
TEST_F(PlaybackChannelTest, TwoPositionsBeforeTheFirstAnswer)
{
    channel->setPosition(at(0));
    ASSERT_EQ(recorder.requests.size(), 1u);
    answer(recorder.requests[0], at(0), at(1), alaw(1.0));
    const int oldBytes = channel->queuedBytes();
    ASSERT_GT(oldBytes, 90000);

    LogCapture log;
    channel->setPosition(at(6));
    channel->setPosition(at(9));
    ASSERT_EQ(recorder.requests.size(), 2u) << "the second position waits for the first answer";
    EXPECT_EQ(channel->pendingRequestCount(), 2);
    EXPECT_EQ(channel->queuedBytes(), oldBytes);

    answer(recorder.requests[1], at(6), at(7), alaw(1.0));
    ASSERT_EQ(recorder.requests.size(), 3u);
    EXPECT_EQ(recorder.requests[2].time, at(9));
    EXPECT_EQ(recorder.requests[2].type, PlaybackSession::UNIT_CURRENT);
    EXPECT_EQ(channel->pendingRequestCount(), 1);
    EXPECT_EQ(channel->queuedBytes(), 0) << "the first answer is dropped";
    EXPECT_TRUE(log.contains(QtDebugMsg, "just keeping last requested current-request"));

    answer(recorder.requests[2], at(9), at(10), alaw(1.0));
    EXPECT_EQ(channel->pendingRequestCount(), 0);
    EXPECT_EQ(channel->getCurrentTimestamp(), at(9));
}

// No unit at the time: one retry in the playing direction with the top bit of the id set; a
// second miss ends the data.
TEST_F(PlaybackChannelTest, MissingUnitRetriesOnceThenEndsTheData)
{
    QSignalSpy outOfData(channel.get(), &PlaybackChannel::outOfData);
    channel->setActive(true);
    channel->setPosition(at(3));
    ASSERT_EQ(recorder.requests.size(), 1u);
    EXPECT_EQ(recorder.requests[0].id & PlaybackChannel::kRetryBit, 0u);
    answer(recorder.requests[0], at(3), at(3), {});
    ASSERT_EQ(recorder.requests.size(), 2u);
    EXPECT_EQ(recorder.requests[1].type, PlaybackSession::UNIT_NEXT);
    EXPECT_EQ(recorder.requests[1].time, at(3));
    EXPECT_NE(recorder.requests[1].id & PlaybackChannel::kRetryBit, 0u);
    EXPECT_EQ(outOfData.count(), 0);
    EXPECT_TRUE(channel->isActive());

    answer(recorder.requests[1], at(3), at(3), {});
    EXPECT_EQ(outOfData.count(), 1);
    EXPECT_FALSE(channel->isActive());
    EXPECT_EQ(recorder.requests.size(), 2u);

    // In reverse the retry asks for the unit before.
    channel->reverse(true);
    channel->setPosition(at(5));
    answer(recorder.requests[2], at(5), at(5), {});
    ASSERT_EQ(recorder.requests.size(), 4u);
    EXPECT_EQ(recorder.requests[3].type, PlaybackSession::UNIT_PREVIOUS);
}

// Less than half a second queued asks for the following unit, more asks for nothing, an empty
// queue for the unit at the playing position, and a position past the playback range reports
// the end of the data.
TEST_F(PlaybackChannelTest, FetchAsksAsFarAheadAsTheQueueNeeds)
{
    channel->setPosition(at(0));
    answer(recorder.requests[0], at(0), at(0.3), alaw(0.3));
    ASSERT_GT(channel->queuedBytes(), 0);
    ASSERT_LT(channel->queuedBytes(), PlaybackChannel::kLowWaterBytes);
    channel->fetchNew(at(0.1));
    ASSERT_EQ(recorder.requests.size(), 2u);
    EXPECT_EQ(recorder.requests[1].type, PlaybackSession::UNIT_NEXT);
    EXPECT_EQ(recorder.requests[1].time, at(0));
    channel->fetchNew(at(0.1));
    EXPECT_EQ(recorder.requests.size(), 2u) << "one request at a time";

    answer(recorder.requests[1], at(0.3), at(1.3), alaw(1.0));
    ASSERT_GE(channel->queuedBytes(), PlaybackChannel::kLowWaterBytes);
    channel->fetchNew(at(0.2));
    EXPECT_EQ(recorder.requests.size(), 2u);

    channel->setPosition(at(20));
    answer(recorder.requests[2], at(20), at(20), {});
    answer(recorder.requests[3], at(20), at(20), {});
    ASSERT_EQ(channel->queuedBytes(), 0);
    channel->fetchNew(at(21));
    ASSERT_EQ(recorder.requests.size(), 5u);
    EXPECT_EQ(recorder.requests[4].type, PlaybackSession::UNIT_CURRENT);
    EXPECT_EQ(recorder.requests[4].time, at(21));

    QSignalSpy outOfData(channel.get(), &PlaybackChannel::outOfData);
    channel->setPlaybackRange(NTPRange(at(0), at(10)));
    channel->fetchNew(at(10));
    EXPECT_EQ(outOfData.count(), 1);
}

// A unit that claims 20 ms but carries 4 s of A-law: all of it decodes, nothing overruns.
TEST_F(PlaybackChannelTest, UnitLongerThanItsRangeDecodesWhole)
{
    LogCapture log;
    channel->setPosition(at(0));
    answer(recorder.requests[0], at(0), at(0.02), alaw(4.0));
    EXPECT_FALSE(log.contains(QtWarningMsg, "overflow"));
    EXPECT_GE(channel->queuedBytes(), 4 * 96000 - 2 * MixerUtil::kPeriodBytes);
}

// A unit decodes to at most what the capacity of a unit of 60 s is (2 x 5,760,000 + 192,000
// bytes): 3 MB of A-law that claim a second stop there, with the decoder's overflow warning, and
// the outsized buffer is given back after the unit. A unit just under 60 s decodes; one of 60 s is
// no unit.
TEST_F(PlaybackChannelTest, WhatOneUnitDecodesToIsBounded)
{
    EXPECT_EQ(PlaybackChannel::maxDecodeBytes(1), 11712000);
    EXPECT_EQ(PlaybackChannel::maxDecodeBytes(2), 23232000);
    const QByteArray longUnit = alaw(375.0);
    HeapProbe::LargestAllocation largest;
    LogCapture log;
    channel->setPosition(at(0));
    answer(recorder.requests[0], at(0), at(1), longUnit);
    EXPECT_EQ(log.count(QtWarningMsg, "PCMADecoder::decode: buffer overflow"), 1);
    EXPECT_EQ(channel->decodeBufferCapacity(), 0u);
    if (HeapProbe::LargestAllocation::available()) {
        EXPECT_LT(largest.largest(), size_t(16) << 20);
    }

    struct Row
    {
        double seconds;
        bool decoded;
    };
    const Row rows[] = {
        { 59.99, true },
        { 60.0, false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.seconds);
        channel->setPosition(at(100));
        answer(recorder.requests.back(), at(100), at(100 + row.seconds), alaw(1.0));
        EXPECT_EQ(channel->queuedBytes() > 0, row.decoded);
        EXPECT_EQ(recorder.requests.back().type, row.decoded ? PlaybackSession::UNIT_CURRENT : PlaybackSession::UNIT_NEXT);
        EXPECT_EQ(recorder.requests.back().id & PlaybackChannel::kRetryBit, row.decoded ? 0u : PlaybackChannel::kRetryBit);
    }
}

// An MPEG audio unit larger than the decoder takes whole (its 4,096,000-byte FIFO) is refused
// with a warning, and the channel asks for the one after it (before it, in reverse) with a normal
// request; a unit that fits plays.
TEST_F(PlaybackChannelTest, OversizedUnitIsSkipped)
{
    const QString mp2Sdp = QStringLiteral("v=0\r\nm=audio 0 RTP/AVP 14\r\na=rtpmap:14 MPA/90000\r\n");
    QTemporaryDir dir;
    const RecordedMedia media = RecordedMedia::mp2(dir.path(), kT0, 1.0, 1000, 1000);
    ASSERT_TRUE(media.error.isEmpty()) << qPrintable(media.error);
    const QByteArray unit = media.units.first().data;
    QByteArray oversized;
    while (oversized.size() <= 4096000)
        oversized += unit;

    for (const bool reverse : { false, true }) {
        SCOPED_TRACE(reverse ? "reverse" : "forward");
        channel->reverse(reverse);
        LogCapture log;
        channel->setPosition(at(10));
        const size_t asked = recorder.requests.size();
        channel->onUnit(recorder.requests.back().id, mp2Sdp, at(10), at(11), buffer(oversized));
        EXPECT_EQ(log.count(QtWarningMsg,
                      QStringLiteral("Radio1: unit of %1 bytes refused; a unit of MPA is decoded whole up to 4096000 bytes")
                          .arg(oversized.size())),
            1);
        EXPECT_EQ(channel->queuedBytes(), 0);
        ASSERT_EQ(recorder.requests.size(), asked + 1);
        EXPECT_EQ(recorder.requests.back().type, reverse ? PlaybackSession::UNIT_PREVIOUS : PlaybackSession::UNIT_NEXT);
        EXPECT_EQ(recorder.requests.back().time, at(10));
        EXPECT_EQ(recorder.requests.back().id & PlaybackChannel::kRetryBit, 0u);

        channel->onUnit(recorder.requests.back().id, mp2Sdp, at(11), at(12), buffer(unit));
        EXPECT_GT(channel->queuedBytes(), 80000);
    }
}

// A request the group refuses is not queued: the next fetch asks again.
TEST_F(PlaybackChannelTest, RequestsAreRefusedWithAWarning)
{
    LogCapture log;
    recorder.accept = false;
    channel->setPosition(at(0));
    EXPECT_EQ(channel->pendingRequestCount(), 0);
    EXPECT_EQ(log.count(QtWarningMsg, "Radio1: Failed to request unit"), 1);
}

} // namespace
