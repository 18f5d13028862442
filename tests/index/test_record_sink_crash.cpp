// A recording killed with SIGKILL at a random moment: every index file passes the shell's
// integrity check as found, every acknowledged unit is indexed with its exact bytes, and no entry
// points past the end of its media file.
#include "RecordSinkHarness.h"

#include "ForkedChild.h"
#include "SqliteCli.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QSet>
#include <QTemporaryDir>

#include <random>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

using namespace RecordSinkHarness;

namespace {

constexpr int kTracks = 4;
constexpr int kUnitsPerSecond = 26; // 25 units of 8 KB, then one of 200 KB
// The clock starts one second before a full minute, so unit 26 begins at 10:01:00.000 and
// recording moves on to a second one-minute file about when the kill falls due.
const NTPTimestamp kStart = utc("2026-03-01T10:00:59.000Z");

// Unit i of a track: its time range (offsets in ms from kStart) and its bytes.
struct CrashUnit
{
    quint64 beginMs;
    quint64 endMs;
    int size;
};

// Both processes call this, the child to record and the parent to work out what must be stored, so
// it must depend on i alone. Units follow without gaps: i = 30 gives second 1, j 4 and the range
// 1152 to 1190 ms; the last small unit of a second ends at 950, where the large one begins.
CrashUnit crashUnit(quint64 i)
{
    const quint64 second = i / kUnitsPerSecond;
    const quint64 j = i % kUnitsPerSecond;
    if (j < 25)
        return { second * 1000 + j * 38, second * 1000 + j * 38 + 38, 8192 };
    return { second * 1000 + 950, second * 1000 + 1000, 204800 };
}

// Seeds of different tracks stay apart while i is below 10000000; unit 30 of track 2 gets
// 20000030. Bytes stored under the wrong track or unit therefore show up as a mismatch.
quint64 crashSeed(int track, quint64 i)
{
    return quint64(track) * 10000000 + i;
}

QString trackName(int track)
{
    return QStringLiteral("cam%1").arg(track);
}

// In a forked copy of the test: records the tracks in real time (one-minute files), printing
// "<track> <tid>" for every acknowledgement straight to the pipe, until it is killed.
void recordFourTracks(const QString& root, int fd)
{
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    QLoggingCategory::setFilterRules(QStringLiteral("zol.index.debug=false"));
    std::vector<std::unique_ptr<RECORDSink>> sinks;
    // Per-track back pressure between the producer thread and the sink's resume signal; mayDeliver
    // is read and written only under the mutex.
    struct Flow
    {
        std::mutex mutex;
        std::condition_variable resumed;
        bool mayDeliver = true;
    };
    Flow flows[kTracks];
    for (int k = 0; k < kTracks; ++k) {
        sinks.emplace_back(new RECORDSink(k, kS1, root, kS3, trackName(k), kS5, 1, false, 0, 0, 0, 0));
        sinks.back()->setRecordingState(RECORDSink::Linear, 3600, 0, 0, QString());
        // Connected without a receiver object, the lambda runs directly in the emitting thread and
        // needs no event loop. The line goes out in one unbuffered write: nothing acknowledged is
        // left in a buffer when SIGKILL comes, and so short a pipe write is not mixed with lines
        // of other tracks.
        QObject::connect(sinks.back().get(), &RECORDSink::putUnitAck, [k, fd](uint, qulonglong tid) {
            const QByteArray line = QByteArray::number(k) + ' ' + QByteArray::number(tid) + '\n';
            if (::write(fd, line.constData(), size_t(line.size())) != line.size())
                _exit(5);
        });
        Flow* flow = &flows[k];
        QObject::connect(sinks.back().get(), &RECORDSink::checkResumeRecording, [flow](uint) {
            std::lock_guard<std::mutex> locker(flow->mutex);
            flow->mayDeliver = true;
            flow->resumed.notify_all();
        });
    }
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> producers;
    for (int k = 0; k < kTracks; ++k) {
        producers.emplace_back([&, k] {
            // This is 60 s of material, 1560 units per track, far more than the kill delay of at
            // most a second needs.
            for (quint64 i = 0; i < 60 * kUnitsPerSecond; ++i) {
                const CrashUnit unit = crashUnit(i);
                // Sleeping until an absolute time keeps delays from adding up; a producer that was
                // held back delivers its overdue units without sleeping.
                std::this_thread::sleep_until(started + std::chrono::milliseconds(unit.beginMs));
                {
                    std::unique_lock<std::mutex> locker(flows[k].mutex);
                    flows[k].resumed.wait(locker, [&] { return flows[k].mayDeliver; });
                    // The flag is cleared before putUnit, not after it returns false: a resume
                    // signal arriving during the call would otherwise be overwritten and the
                    // producer would wait forever. The lock is released first, so the resume
                    // handler can take it during the call.
                    flows[k].mayDeliver = false;
                }
                const bool go = putUnit(*sinks[size_t(k)], plusMs(kStart, unit.beginMs), plusMs(kStart, unit.endMs),
                    unitBytes(crashSeed(k, i), unit.size), i);
                // No notification is needed here, as the only thread that waits on this flow is
                // this one.
                if (go) {
                    std::lock_guard<std::mutex> locker(flows[k].mutex);
                    flows[k].mayDeliver = true;
                }
            }
        });
    }
    for (std::thread& producer : producers)
        producer.join();
}

// One recording child: killed a random time after its first acknowledgement.
struct CrashRun
{
    // Declared before child and so destroyed after it: the directory outlives the ForkedChild
    // object.
    QTemporaryDir tmp;
    std::unique_ptr<ForkedChild> child;
    int delayMs = 0;
    QElapsedTimer sinceFirstAck;
    // Also set when the child ended by itself, so that the polling loop stops waiting for it.
    bool killed = false;
};

TEST(RecordSinkCrashTest, KilledRecordingKeepsEveryAcknowledgedUnit)
{
    // 50 runs, five children at a time; their checks share one shell and one Python run.
    constexpr int kRounds = 10;
    constexpr int kParallel = 5;
    // The fixed seed repeats the sequence of delays, though the exact point of each kill still
    // depends on scheduling.
    std::mt19937 random(20261217);
    int acknowledgedTotal = 0;
    for (int round = 0; round < kRounds && !HasFailure(); ++round) {
        SCOPED_TRACE(round);
        std::vector<std::unique_ptr<CrashRun>> runs;
        for (int r = 0; r < kParallel; ++r) {
            runs.emplace_back(new CrashRun);
            CrashRun& run = *runs.back();
            run.delayMs = std::uniform_int_distribution<int>(0, 1000)(random);
            const QString root = run.tmp.path();
            run.child.reset(new ForkedChild([root](int fd) { recordFourTracks(root, fd); }));
            ASSERT_TRUE(run.child->started());
        }
        // Up to a second of recording after the first acknowledgement, then SIGKILL.
        QElapsedTimer guard;
        guard.start();
        // One loop serves all five children, so each can be killed on its own schedule while the
        // others go on recording; the guard limits a round to 120 s.
        for (int left = kParallel; left > 0 && guard.elapsed() < 120000;) {
            for (auto& run : runs) {
                if (run->killed)
                    continue;
                run->child->readSome(5);
                // The delay counts from when the parent sees a complete line, not from the fork,
                // so slow start-up doesn't use it up. With a delay of 0 the kill follows in the
                // same pass.
                if (!run->sinceFirstAck.isValid() && run->child->output().contains('\n'))
                    run->sinceFirstAck.start();
                const bool due = run->sinceFirstAck.isValid() && run->sinceFirstAck.elapsed() >= run->delayMs;
                if (due || !run->child->running()) {
                    run->child->kill();
                    run->killed = true;
                    --left;
                }
            }
        }

        QByteArray check;
        int dayFiles = 0;
        QList<std::pair<QString, QString>> tracks;
        for (auto& run : runs) {
            ASSERT_TRUE(run->killed) << "a child outlived the guard";
            EXPECT_TRUE(run->sinceFirstAck.isValid()) << "no acknowledgement before the child ended";
            for (int k = 0; k < kTracks; ++k) {
                // The order of this list is the key to the results: run r, track k is entry r *
                // kTracks + k, so run 3, track 2 is entry 14.
                tracks << std::make_pair(run->tmp.path(), trackName(k));
                // Media files lie in hour directories only.
                EXPECT_EQ(QDir(trackDirectory(run->tmp.path(), trackName(k))).entryList(QDir::Files | QDir::Hidden),
                    QStringList());
                const QDir index(indexDirectory(run->tmp.path(), trackName(k)));
                for (const QString& name : index.entryList(QDir::Files | QDir::Hidden)) {
                    // A kill in the middle of a transaction can leave SQLite's rollback journal
                    // beside the day file, so that name is allowed too.
                    EXPECT_TRUE(name.endsWith(".idx") || name.endsWith(".idx-journal")) << qPrintable(name);
                    if (name.endsWith(".idx")) {
                        // Each file is detached before the next is attached, which keeps the shell
                        // below SQLite's limit on attached databases.
                        check += "ATTACH '" + QFile::encodeName(index.filePath(name))
                            + "' AS d; PRAGMA d.integrity_check; DETACH d;\n";
                        ++dayFiles;
                    }
                }
            }
        }
        if (dayFiles > 0) {
            // A sound file yields exactly one "ok" line, so 20 day files must give 20 of them and
            // nothing else.
            const SqliteCliResult result = runSqliteCli(":memory:", check);
            EXPECT_EQ(result.output, QByteArray("ok\n").repeated(dayFiles)) << result.errors.constData();
        }

        const QList<QStringList> stored = storedUnitsOf(tracks);
        for (int r = 0; r < kParallel; ++r) {
            // Only whole lines were printed before the kill.
            const QByteArray output = runs[size_t(r)]->child->output();
            QMap<int, QList<quint64>> acknowledged;
            // Without a newline lastIndexOf gives -1 and left(0) is empty. The empty piece after
            // the last newline has one field and is skipped by the size check.
            for (const QByteArray& line : output.left(output.lastIndexOf('\n') + 1).split('\n')) {
                const QList<QByteArray> fields = line.split(' ');
                if (fields.size() == 2)
                    acknowledged[fields[0].toInt()] << fields[1].toULongLong();
            }
            for (int k = 0; k < kTracks; ++k) {
                const QStringList& entries = stored.value(r * kTracks + k);
                const QSet<QString> storedSet(entries.cbegin(), entries.cend());
                for (const QString& entry : entries)
                    EXPECT_FALSE(entry.endsWith("PAST_END")) << qPrintable(entry);
                // The check goes one way only: a unit may be indexed without an acknowledgement,
                // since the kill can fall between the two.
                for (quint64 tid : acknowledged.value(k)) {
                    const CrashUnit unit = crashUnit(tid);
                    const QString line = storedLine(plusMs(kStart, unit.beginMs), plusMs(kStart, unit.endMs),
                        unitBytes(crashSeed(k, tid), unit.size));
                    EXPECT_TRUE(storedSet.contains(line)) << "run " << r << " track " << k << " tid " << tid
                        << "\nexpected " << qPrintable(line) << "\nstored   "
                        << qPrintable(entries.mid(0, 4).join("\n         "))
                        << "\nacknowledged " << acknowledged.value(k).size() << ", killed " << runs[size_t(r)]->delayMs
                        << " ms after the first";
                }
                // Summed over all rounds; the final check wants more than 10 * 5 * 4 = 200, an
                // average above one unit per track and run.
                acknowledgedTotal += acknowledged.value(k).size();
            }
        }
    }
    // The runs acknowledged units, so the check above had something to check.
    EXPECT_GT(acknowledgedTotal, kRounds * kParallel * kTracks);
}

} // namespace
