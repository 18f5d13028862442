// The playback queues: the 11th waiting request is accepted and the 12th refused at once, on the
// caller's thread, with an empty unit reply or an error; each queue counts only itself; queued
// requests at destruction are freed (unit queue) or answered with errors (info queue).
#include "LogCapture.h"
#include "PlaybackReplyReader.h"
#include "TrackThreadProbes.h"

#include "index/TrackThreadPlaybackInfoInterface.h"
#include "index/TrackThreadPlaybackInterface.h"

#include <gtest/gtest.h>

#include <QThread>

#include <memory>
#include <mutex>
#include <vector>

namespace {

using UnitRequest = TrackThreadPlaybackInterface::_UNIT_ENTRY;

// Attached to one track while the leaf class lives, with session id sid; the updates are not
// watched. The leaf attaches and detaches itself: while a base part is being built or torn down the
// track thread would find the callback still pure.
template <class Base>
class AttachedProbe : public Base
{
public:
    explicit AttachedProbe(uint sid) : Base("A", "/data", "B", "cam1", "video:0") { this->m_sid = sid; }

protected:
    void attach()
    {
        TrackThreadFactory::attachToTrackThread("A", "/data", "B", "cam1", "video:0", this, &this->m_trackThread);
    }
    void detach()
    {
        TrackThreadFactory::detachFromTrackThread(this);
        this->m_trackThread = nullptr;
    }

public:
    void updateStreamInfo(int, NTPTimestamp, NTPTimestamp) override {}
    void updateTimeline(int, const NTPTimestamp&, const NTPTimestamp&) override {}
    void updateProtectionList(int, NTPRange, QString) override {}
};

// While closed the callback leaves the queue alone, so requests pile up; once opened it takes one
// request per call and reports its id.
class UnitQueueProbe : public AttachedProbe<TrackThreadPlaybackInterface>
{
public:
    explicit UnitQueueProbe(uint sid) : AttachedProbe(sid) { attach(); }
    ~UnitQueueProbe() override { detach(); }

    void open()
    {
        LockQueue();
        m_open = true;
        UnlockQueue();
        WakeThread();
    }
    int queued()
    {
        LockQueue();
        const int result = int(m_unitRequests.size());
        UnlockQueue();
        return result;
    }
    std::vector<quint64> taken()
    {
        std::lock_guard<std::mutex> locker(m_takenMutex);
        return m_taken;
    }

    bool onTrackThreadCallback() override
    {
        if (!m_open)
            return false;
        UnitRequest* request = takeUnitRequestNoLock();
        if (!request)
            return false;
        UnlockQueue();
        {
            std::lock_guard<std::mutex> locker(m_takenMutex);
            m_taken.push_back(request->tid);
        }
        delete request;
        return true;
    }

private:
    bool m_open = false; // under the queue lock
    std::mutex m_takenMutex;
    std::vector<quint64> m_taken;
};

// Never takes a command: everything queued stays until the destructor.
class InfoQueueProbe : public AttachedProbe<TrackThreadPlaybackInfoInterface>
{
public:
    explicit InfoQueueProbe(uint sid) : AttachedProbe(sid) { attach(); }
    ~InfoQueueProbe() override { detach(); }
    int queued()
    {
        LockQueue();
        const int result = int(m_controlCommands.size());
        UnlockQueue();
        return result;
    }

    bool onTrackThreadCallback() override { return false; }
};

struct Reply
{
    uint sid;
    QByteArray bytes;
    QThread* thread;
};

UnitRequest* request(quint64 tid, quint64 timestamp, quint32 type)
{
    auto* entry = new UnitRequest;
    entry->tid = tid;
    entry->timestamp = timestamp;
    entry->requestType = type;
    return entry;
}

// 2026-12-17 09:30:15.250 UTC as a raw NTP value.
constexpr quint64 kTime = (quint64(4006488615) << 32) | 0x40000000u;

} // namespace

TEST(TrackThreadPlaybackInterfacesTest, TwelfthUnitRequestIsRefusedWithAnEmptyReplyAndNeverReachesTheWorker)
{
    LogCapture log;
    UnitQueueProbe probe(77);
    std::vector<Reply> replies;
    QObject::connect(&probe, &TrackThreadPlaybackInterface::onPlaybackUnit, &probe,
        [&](uint sid, SharedPoolBuffer buffer) {
            replies.push_back({ sid, QByteArray(buffer.getBuffer(), buffer.getBufferSize()), QThread::currentThread() });
        },
        Qt::DirectConnection);

    for (quint64 tid = 1; tid <= 11; ++tid)
        probe.getUnit(request(tid, kTime + tid, 0));
    EXPECT_EQ(probe.queued(), 11);
    EXPECT_TRUE(replies.empty()) << "the 11th request is accepted";
    EXPECT_TRUE(log.messages(QtCriticalMsg).isEmpty());

    // The 12th (and a 13th of another type) are refused at once, on this thread.
    probe.getUnit(request(0x7fffffff00000012ull, kTime, 2));
    probe.getUnit(request(13, 0xffffffff00000000ull, 5));
    EXPECT_EQ(probe.queued(), 11);
    ASSERT_EQ(replies.size(), 2u);
    for (const Reply& reply : replies) {
        EXPECT_EQ(reply.sid, 77u);
        EXPECT_EQ(reply.thread, QThread::currentThread());
    }
    EXPECT_EQ(log.count(QtCriticalMsg,
                  "PLAYBACK: received unit get request 2, ts: 17.12.2026 09:30:15.250 -> queue overflow -> discard "
                  "unit; check performance of any server ressources"),
        1);
    EXPECT_EQ(log.messages(QtCriticalMsg).size(), 2);
    EXPECT_EQ(decodePlaybackReplies({ replies[0].bytes, replies[1].bytes }),
        QStringList({ "9223372032559808530|null|EECE2A2740000000|EECE2A2740000000|null",
            "13|null|FFFFFFFF00000000|FFFFFFFF00000000|null" }));

    // The worker sees the eleven accepted requests in order and nothing else.
    probe.open();
    for (int i = 0; i < 500 && probe.taken().size() < 11; ++i)
        QThread::msleep(10);
    std::vector<quint64> expected;
    for (quint64 tid = 1; tid <= 11; ++tid)
        expected.push_back(tid);
    EXPECT_EQ(probe.taken(), expected);
    EXPECT_EQ(probe.queued(), 0);
}

TEST(TrackThreadPlaybackInterfacesTest, InfoQueueRefusesTheTwelfthCountsOnlyItselfAndAnswersTheRestAtDestruction)
{
    LogCapture log;
    struct Error
    {
        uint sid;
        QString token;
        QString error;
    };
    std::vector<Error> errors;

    // A full unit queue of the same track does not refuse info commands.
    UnitQueueProbe units(5);
    for (quint64 tid = 1; tid <= 11; ++tid)
        units.getUnit(request(tid, kTime, 0));
    // Still queued at the end: the destructor frees them without a reply (the leak check sees it).
    int unitReplies = 0;
    QObject::connect(&units, &TrackThreadPlaybackInterface::onPlaybackUnit, &units,
        [&](uint, SharedPoolBuffer) { ++unitReplies; }, Qt::DirectConnection);

    {
        InfoQueueProbe info(9);
        QObject::connect(&info, &TrackThreadPlaybackInfoInterface::onError, &info,
            [&](uint sid, QString token, QString error) { errors.push_back({ sid, token, error }); },
            Qt::DirectConnection);
        for (int i = 1; i <= 11; ++i)
            info.getInfo(QStringLiteral("GetTimeLine%1").arg(i), { QStringLiteral("t%1").arg(i) });
        EXPECT_EQ(info.queued(), 11);
        EXPECT_TRUE(errors.empty());

        info.getInfo(QStringLiteral("getStreamInfo"), { QStringLiteral("x") });
        EXPECT_EQ(info.queued(), 11);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].sid, 9u);
        EXPECT_EQ(errors[0].token, "getStreamInfo");
        EXPECT_EQ(errors[0].error, "request queue overflow");
        EXPECT_EQ(log.count(QtCriticalMsg,
                      "PLAYBACK: received info request getStreamInfo -> queue overflow -> discard unit; check "
                      "performance of any server ressources"),
            1);
        errors.clear();
    }
    // One error per queued command, in queue order.
    ASSERT_EQ(errors.size(), 11u);
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(errors[i].sid, 9u);
        EXPECT_EQ(errors[i].token, QStringLiteral("GetTimeLine%1").arg(i + 1));
        EXPECT_EQ(errors[i].error, "request queue overflow");
    }
    EXPECT_EQ(unitReplies, 0);
    EXPECT_EQ(units.queued(), 11);
}

TEST(TrackThreadPlaybackInterfacesTest, UnitBuffersOutliveTheInterface)
{
    SharedPoolBuffer kept;
    {
        UnitQueueProbe probe(1);
        QObject::connect(&probe, &TrackThreadPlaybackInterface::onPlaybackUnit, &probe,
            [&](uint, SharedPoolBuffer buffer) { kept = buffer; }, Qt::DirectConnection);
        for (quint64 tid = 1; tid <= 12; ++tid)
            probe.getUnit(request(tid, kTime, 0));
    }
    // The pool was released with this buffer out; it goes when the buffer does (leak check).
    ASSERT_FALSE(kept.isEmpty());
    EXPECT_EQ(decodePlaybackReplies({ QByteArray(kept.getBuffer(), kept.getBufferSize()) }),
        QStringList({ "12|null|EECE2A2740000000|EECE2A2740000000|null" }));
}
