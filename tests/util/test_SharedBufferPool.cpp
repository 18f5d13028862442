/*
 * Exercises a reference-counted buffer handle and the pool that hands it out, judged by which
 * record a handle points to and by when the pool's destructor runs. Copies of a handle share one
 * record, and dropping the last of them puts the record back on the pool's free list. The tests
 * create the pool with new and do not delete it: release() gives up the owner's claim, and the
 * pool destroys itself once no record is out. A derived pool turns that moment into a flag, and a
 * QObject receiver carries handles through Qt's queued calls.
 */
#include "SharedBufferPool.h"

#include "MessageCapture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaType>
#include <QObject>
#include <QThread>
#include <QVariant>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Tells the test when the pool has deleted itself.
class WatchedPool : public SharedBufferPool
{
public:
    // The flag is borrowed and written from the destructor, so it must outlive the pool; the tests
    // declare it before they create one.
    explicit WatchedPool(std::atomic<bool>* deleted)
        : m_deleted(deleted)
    {
    }
    // Runs in whichever thread drops the last handle, which is why the flag is atomic.
    ~WatchedPool() override { m_deleted->store(true); }

private:
    std::atomic<bool>* m_deleted;
};

// Copies by length, not up to a terminator, so the result stays valid after the handle is gone.
QByteArray contentOf(const SharedPoolBuffer& h)
{
    return QByteArray(h.getBuffer(), h.getBufferSize());
}

} // namespace

class Receiver : public QObject
{
    Q_OBJECT
public:
    QList<SharedPoolBuffer> received;
    Qt::HANDLE thread = nullptr;

public slots:
    void take(const SharedPoolBuffer& buffer)
    {
        // The stored copy keeps the record out after Qt destroys the queued call's own argument.
        received.append(buffer);
        thread = QThread::currentThreadId();
    }
};

TEST(SharedPoolBuffer, IsRegisteredByNameWhenTheLibraryLoads)
{
    // Looked up by name only: nothing in this test has instantiated the type's metatype id.
    const int id = QMetaType::type("SharedPoolBuffer");
    ASSERT_NE(id, int(QMetaType::UnknownType));
    const QMetaType::TypeFlags flags = QMetaType::typeFlags(id);
    // Both flags make Qt run the type's constructors and destructor on values it stores. Treating
    // them as raw bytes would bypass the reference count.
    EXPECT_TRUE(flags & QMetaType::NeedsConstruction);
    EXPECT_TRUE(flags & QMetaType::NeedsDestruction);
}

TEST(SharedPoolBuffer, CrossesThreadsInQueuedCallsSharingTheBytes)
{
    std::atomic<bool> deleted { false };
    SharedBufferPool* pool = new WatchedPool(&deleted);
    Receiver receiver;
    {
        SharedPoolBuffer original = pool->getBuffer();
        original.setData("frame", 5);
        std::thread sender([&] {
            SharedPoolBuffer copy = original;
            // A queued call copies its argument into the event, so the handle survives the end of
            // the sender thread and its local copy.
            QMetaObject::invokeMethod(&receiver, "take", Qt::QueuedConnection, Q_ARG(SharedPoolBuffer, copy));
        });
        // Joining first guarantees that the event is already posted when processEvents() delivers
        // it in this thread.
        sender.join();
        QCoreApplication::processEvents();
        ASSERT_EQ(receiver.received.size(), 1);
        EXPECT_EQ(receiver.received[0].getBuffer(), original.getBuffer()) << "shared, not copied";

        // The variant holds one more handle. It dies with this block, as does original, leaving
        // the receiver's handle as the last one at release().
        QVariant v = QVariant::fromValue(original);
        EXPECT_EQ(contentOf(v.value<SharedPoolBuffer>()), QByteArray("frame"));
    }
    pool->release();
    EXPECT_FALSE(deleted) << "the receiver still holds a handle";
    receiver.received.clear();
    EXPECT_TRUE(deleted);
}

TEST(SharedPoolBuffer, CopiesShareBytesAndTheLastHandleReturnsTheRecord)
{
    std::atomic<bool> deleted { false };
    SharedBufferPool* pool = new WatchedPool(&deleted);
    {
        SharedPoolBuffer a = pool->getBuffer();
        a.setData("abc", 3);
        SharedPoolBuffer b = a;
        SharedPoolBuffer c;
        c = b;
        EXPECT_EQ(a.getBuffer(), c.getBuffer());
        std::memcpy(c.getBuffer(), "xyz", 3);
        EXPECT_EQ(contentOf(a), QByteArray("xyz")) << "no copy on write";

        // Assigning through a reference is still self-assignment. It must leave the count
        // unchanged, or the deletion checks at the end would come out too early or too late.
        const SharedPoolBuffer& itself = c;
        c = itself; // harmless
        EXPECT_EQ(contentOf(c), QByteArray("xyz"));

        SharedPoolBuffer other = pool->getBuffer();
        VariableBuffer* otherRecord = other.getVariableBuffer();
        b = other; // b leaves a's record, a and c keep it
        EXPECT_EQ(b.getVariableBuffer(), otherRecord);
        other.deref();
        EXPECT_EQ(other.getVariableBuffer(), nullptr);
        b.deref(); // last handle on the other record: it goes back
        // The temporary handle returns the record at the end of this statement, so just the record
        // shared by a and c is out when release() runs.
        EXPECT_EQ(pool->getBuffer().getVariableBuffer(), otherRecord);

        pool->release();
        EXPECT_FALSE(deleted);
        a.deref();
        EXPECT_FALSE(deleted);
    }
    EXPECT_TRUE(deleted) << "c was the last handle";
}

TEST(SharedPoolBuffer, EmptyHandle)
{
    SharedPoolBuffer empty;
    EXPECT_EQ(empty.getBuffer(), nullptr);
    EXPECT_EQ(empty.getVariableBuffer(), nullptr);
    EXPECT_EQ(empty.getBufferSize(), 0);
    EXPECT_TRUE(empty.isEmpty());
    // Dropping, copying and assigning a handle without a record must all be harmless, since there
    // is no count to change.
    empty.deref();
    SharedPoolBuffer copy = empty;
    copy = empty;
    EXPECT_TRUE(copy.isEmpty());

    MessageCapture log;
    // Without a record there is nowhere to store bytes: the call logs one critical message and the
    // handle stays empty.
    empty.setData("abc", 3);
    EXPECT_EQ(log.count(QtCriticalMsg, "SharedPoolBuffer::setData() not from pool taken"), 1);
    EXPECT_TRUE(empty.isEmpty());
}

TEST(SharedBufferPool, ReusesTheLastReturnedRecordEmptiedWithItsCapacity)
{
    SharedBufferPool* pool = new SharedBufferPool;
    {
        SharedPoolBuffer a = pool->getBuffer();
        SharedPoolBuffer b = pool->getBuffer();
        const VariableBuffer* recordA = a.getVariableBuffer();
        const VariableBuffer* recordB = b.getVariableBuffer();
        ASSERT_NE(recordA, recordB);
        // Growing b alone also lets the capacity check below tell the two records apart.
        b.setData(QByteArray(1000, 'b').constData(), 1000);
        // The order matters: a goes back first and b second, so b's record is on top and must be
        // handed out next.
        a.deref();
        b.deref();

        SharedPoolBuffer next = pool->getBuffer();
        EXPECT_EQ(next.getVariableBuffer(), recordB) << "the free list is a stack";
        EXPECT_EQ(next.getBufferSize(), 0);
        EXPECT_TRUE(next.isEmpty());
        EXPECT_GE(next.getVariableBuffer()->capacity(), 1000u);
        EXPECT_EQ(next.getVariableBuffer()->alignment(), 16u);
        // next still holds b's record, so the pool has to go one deeper and give out a's.
        EXPECT_EQ(pool->getBuffer().getVariableBuffer(), recordA);

        // Zero bytes are valid data for a handle that has a record; the result counts as empty.
        next.setData("", 0);
        EXPECT_TRUE(next.isEmpty());
    }
    pool->release();
}

TEST(SharedBufferPool, ReleasedPoolLivesUntilItsLastRecordComesBack)
{
    struct Case {
        const char* name;
        int handles;
        bool lastDroppedInOtherThread;
    };
    const Case cases[] = {
        { "none out: deleted at once", 0, false },
        { "one out", 1, false },
        { "two out", 2, false },
        { "two out, last dropped in another thread", 2, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> deleted { false };
        SharedBufferPool* pool = new WatchedPool(&deleted);
        std::vector<SharedPoolBuffer> out;
        for (int i = 0; i < c.handles; ++i)
            out.push_back(pool->getBuffer());
        // Records that were out earlier and came back do not count.
        pool->getBuffer().setData("returned", 8);

        pool->release();
        // With no handles out, the pool must already be gone when release() returns; after that
        // the pointer may not be used.
        EXPECT_EQ(deleted.load(), c.handles == 0);
        // With two handles out, this drops one and the pool must survive; the handle left over
        // decides the deletion below.
        while (out.size() > 1) {
            out.pop_back();
            EXPECT_FALSE(deleted);
        }
        if (c.lastDroppedInOtherThread && !out.empty()) {
            // The join completes the drop in the other thread before the slot is popped and the
            // flag is read.
            std::thread([last = std::move(out.back())]() mutable { last.deref(); }).join();
            out.pop_back();
        }
        out.clear();
        EXPECT_TRUE(deleted);
    }
}

TEST(SharedBufferPool, ConcurrentCopiesAndReturnsAreClean)
{
    constexpr int kThreads = 8;
    constexpr int kIterations = 1000000 / kThreads;
    std::atomic<bool> deleted { false };
    SharedBufferPool* pool = new WatchedPool(&deleted);

    SharedPoolBuffer shared = pool->getBuffer();
    shared.setData("shared record", 13);

    // Each thread spins until all eight have arrived, so their loops overlap instead of running
    // one after another.
    std::atomic<int> ready { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // mine is copied here in the main thread, giving each worker its own handle to the shared
        // record; t is copied because the loop keeps changing it.
        threads.emplace_back([&, t, mine = shared] {
            ++ready;
            while (ready.load() < kThreads) {
            }
            // Carries a handle over to later iterations, so records are not returned in the same
            // iteration that took them every time.
            SharedPoolBuffer kept;
            for (int i = 0; i < kIterations; ++i) {
                SharedPoolBuffer copy = mine; // many threads on one record's count
                SharedPoolBuffer second;
                second = copy;
                // The threads take fresh records at staggered steps: thread 3 does so at i = 3,
                // 19, 35.
                if (i % 16 == t % 16) {
                    SharedPoolBuffer fresh = pool->getBuffer(); // and on the pool's free list
                    fresh.setData(&i, sizeof i);
                    kept = fresh;
                }
                if (i % 7 == 0)
                    kept = second;
            }
        });
    }
    for (std::thread& th : threads)
        th.join();

    EXPECT_EQ(contentOf(shared), QByteArray("shared record"));
    pool->release();
    EXPECT_FALSE(deleted);
    // The workers' handles are gone after the joins, so this is the last one and must trigger the
    // deletion.
    shared.deref();
    // A count that went wrong under the race would have returned a record twice (a cycle in the
    // free list, caught by ASan when the pool frees it) or kept the pool alive.
    EXPECT_TRUE(deleted);
}

#include "test_SharedBufferPool.moc"
