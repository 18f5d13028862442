#pragma once

// A record sink under test: synthetic units with known bytes, a thread-safe record of every signal
// the sink emits (connected directly, so it runs on the track thread) and an independent reader
// of what was stored: a Python script reads the index files with its own sqlite3 module, finds
// each entry's media file from the entry alone and hashes the bytes it names.

#include "index/RECORDSink.h"
#include "index/RecordSink_p.h"
#include "index/TrackThread_p.h"

#include "ChildProcess.h"
#include "NTPTimestamp.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QMap>
#include <QStringList>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace RecordSinkHarness {

inline const QString kS1 = QStringLiteral("site");
inline const QString kS3 = QStringLiteral("group");
inline const QString kS5 = QStringLiteral("video:0");
inline const QString kSdp
    = QStringLiteral("v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n");

inline NTPTimestamp utc(const char* text)
{
    return NTPTimestamp::fromDateTime(QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs));
}

inline NTPTimestamp plusMs(const NTPTimestamp& t, quint64 ms)
{
    return t + NTPTimestamp::fromMilliseconds(ms);
}

// Bytes of a unit, different for every seed.
inline QByteArray unitBytes(quint64 seed, int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    char* out = bytes.data(); // not operator[]: its checks per byte cost more than the generator
    quint64 x = seed * 6364136223846793005ull + 1442695040888963407ull;
    for (int i = 0; i < size; ++i) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        out[i] = char(x >> 56);
    }
    return bytes;
}

inline QString md5(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

inline QString hexTime(const NTPTimestamp& t)
{
    return QStringLiteral("%1").arg(t.toHostByteOrder(), 16, 16, QLatin1Char('0')).toUpper();
}

// One unit as a test sent it.
struct Unit
{
    NTPTimestamp begin;
    NTPTimestamp end;
    QByteArray data;
};

// Queues one unit; false when the sink asks the caller to stall.
inline bool putUnit(RECORDSink& sink, const NTPTimestamp& begin, const NTPTimestamp& end, const QByteArray& data,
    quint64 tid, bool ack = true, const QString& sdp = kSdp)
{
    TrackThreadRecordInterface::_UNIT_ENTRY* entry = sink.getUnusedUnitEntry();
    entry->sdp = sdp;
    entry->begin = begin.toHostByteOrder();
    entry->end = end.toHostByteOrder();
    if (data.isEmpty())
        entry->data.clear();
    else
        memcpy(entry->data.getBuffer(unsigned(data.size())), data.constData(), size_t(data.size()));
    entry->bandWidth = 12345.75;
    entry->ackRequested = ack;
    entry->tid = tid;
    return sink.putUnit(entry);
}

// Every signal of one sink, in order, as text; waits with a generous hang guard only.
class SignalLog
{
public:
    explicit SignalLog(RECORDSink* sink)
    {
        using Q = RECORDSink;
        auto add = [this](const QString& text) { append(text); };
        QObject::connect(sink, &Q::putUnitAck, [this](uint, qulonglong tid) {
            std::lock_guard<std::mutex> locker(m_mutex);
            m_acks << tid;
            m_lines << QStringLiteral("ack %1").arg(tid);
            m_changed.notify_all();
        });
        QObject::connect(sink, &Q::recordingStateChanged, [add](uint sid, int state, int t1, int t2, int t3, QString ctx) {
            add(QStringLiteral("state %1 %2 %3 %4 %5 '%6'").arg(sid).arg(state).arg(t1).arg(t2).arg(t3).arg(ctx));
        });
        QObject::connect(sink, &Q::checkResumeRecording, [add](uint) { add(QStringLiteral("resume")); });
        QObject::connect(sink, &Q::onProtectionList, [add](uint, QString token, QList<_PROTECTION_ENTRY> list) {
            QStringList items;
            for (const _PROTECTION_ENTRY& e : list)
                items << QStringLiteral("%1-%2:%3")
                             .arg(e.range.begin.toHostByteOrder())
                             .arg(e.range.end.toHostByteOrder())
                             .arg(e.description);
            add(QStringLiteral("list %1 [%2]").arg(token, items.join(QLatin1Char(','))));
        });
        QObject::connect(sink, &Q::onUpdateProtectionList, [add](uint, QString token, int type, NTPRange r, QString d) {
            add(QStringLiteral("update %1 %2 %3-%4:%5")
                    .arg(token)
                    .arg(type)
                    .arg(r.begin.toHostByteOrder())
                    .arg(r.end.toHostByteOrder())
                    .arg(d));
        });
        QObject::connect(sink, &Q::onSetProtection, [add](uint, QString token) { add("set " + token); });
        QObject::connect(sink, &Q::onDelProtection, [add](uint, QString token) { add("del " + token); });
        QObject::connect(sink, &Q::onDelTimespan, [add](uint, QString token) { add("deltimespan " + token); });
        QObject::connect(sink, &Q::onError, [add](uint, QString token, QString error) {
            add(QStringLiteral("error %1 %2").arg(token, error));
        });
    }

    void append(const QString& line)
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_lines << line;
        m_changed.notify_all();
    }
    QStringList lines() const
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        return m_lines;
    }
    QList<quint64> acks() const
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        return m_acks;
    }
    void clear()
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_lines.clear();
        m_acks.clear();
    }
    // Waits until tid is acknowledged; false after the hang guard.
    bool waitForAck(quint64 tid, int guardSeconds = 60)
    {
        std::unique_lock<std::mutex> locker(m_mutex);
        return m_changed.wait_for(locker, std::chrono::seconds(guardSeconds), [&] { return m_acks.contains(tid); });
    }
    // Waits until a line starting with prefix is logged.
    bool waitForLine(const QString& prefix, int guardSeconds = 60)
    {
        std::unique_lock<std::mutex> locker(m_mutex);
        return m_changed.wait_for(locker, std::chrono::seconds(guardSeconds), [&] {
            for (const QString& line : qAsConst(m_lines)) {
                if (line.startsWith(prefix))
                    return true;
            }
            return false;
        });
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    QStringList m_lines;
    QList<quint64> m_acks;
};

// A unit without data acknowledged at once once handled: when its acknowledgement arrives, every
// unit queued before it has been handled (and every stored one acknowledged).
inline bool barrier(RECORDSink& sink, SignalLog& log, quint64 tid, const NTPTimestamp& at)
{
    putUnit(sink, at, plusMs(at, 1), QByteArray(), tid);
    return log.waitForAck(tid);
}

// One line per index entry of each track, in time order: "<track number> <begin hex> <end hex> <bytes>
// <md5>", or "PAST_END" in place of the hash when the entry reaches past its media file's end.
// Arguments: groups of track directory, s4, s5 and index directory.
inline const char kStoredUnitsScript[] = R"PY(
import datetime, glob, hashlib, os, sqlite3, sys
args = sys.argv[1:]
for n in range(0, len(args), 4):
    track, s4, s5, index = args[n:n + 4]
    rows = []
    for day in sorted(glob.glob(os.path.join(index, '*.idx'))):
        db = sqlite3.connect('file:%s?mode=ro' % day, uri=True)
        # A day file whose creation was cut short holds no table and no entry.
        if db.execute("SELECT count(*) FROM sqlite_master WHERE name = 'MediaIndex'").fetchone()[0]:
            rows += db.execute('SELECT tsBegin, tsEnd, fileIndex, ptrBegin, ptrEnd FROM MediaIndex').fetchall()
        db.close()
    for b, e, fi, pb, pe in sorted(rows):
        raw = int.from_bytes(b, 'big')
        ms = (raw >> 32) * 1000 + (((raw & 0xffffffff) * 1000 + (1 << 31)) >> 32)
        t = datetime.datetime(1900, 1, 1) + datetime.timedelta(milliseconds=ms)
        path = os.path.join(track, t.strftime('%Y/%m/%d/%H'), '%s_%02d.%s' % (s4, fi, s5.replace(':', '.')))
        size = os.path.getsize(path) if os.path.exists(path) else -1
        if pe > size:
            digest = 'PAST_END'
        else:
            with open(path, 'rb') as f:
                f.seek(pb)
                digest = hashlib.md5(f.read(pe - pb)).hexdigest()
        print('%d %016X %016X %d %s' % (n // 4, raw, int.from_bytes(e, 'big'), pe - pb, digest))
)PY";

inline QString trackDirectory(const QString& root, const QString& s4)
{
    return root + "/" + kS1 + "/" + kS3 + "/" + s4;
}

inline QString indexDirectory(const QString& root, const QString& s4)
{
    return trackDirectory(root, s4) + "/" + s4 + "_video.0.idx";
}

// The stored units of several tracks (root and s4 each), in the order given.
inline QList<QStringList> storedUnitsOf(const QList<std::pair<QString, QString>>& tracks)
{
    QStringList arguments{ "-c", QString::fromLatin1(kStoredUnitsScript) };
    for (const auto& track : tracks)
        arguments << trackDirectory(track.first, track.second) << track.second << kS5
                  << indexDirectory(track.first, track.second);
    const ChildResult result = runChild(QStringLiteral("python3"), arguments);
    EXPECT_EQ(result.exitCode, 0) << qPrintable(result.output);
    QList<QStringList> units;
    for (int i = 0; i < tracks.size(); ++i)
        units << QStringList();
    for (const QString& line : result.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const int blank = line.indexOf(QLatin1Char(' '));
        const int n = line.left(blank).toInt();
        if (n >= 0 && n < units.size())
            units[n] << line.mid(blank + 1);
    }
    return units;
}

inline QStringList storedUnits(const QString& root, const QString& s4)
{
    return storedUnitsOf({ { root, s4 } }).value(0);
}

inline QString storedLine(const NTPTimestamp& begin, const NTPTimestamp& end, const QByteArray& data)
{
    return hexTime(begin) + " " + hexTime(end) + " " + QString::number(data.size()) + " " + md5(data);
}

// The sink's protected members, reached without a derived sink: the track thread serves a sink
// from the end of RECORDSink's constructor on, so a derived class's constructor and destructor
// would change the object's type under the thread's calls. Never instantiated.
struct SinkMembers : RECORDSink
{
    SinkMembers() = delete;
    static TrackThread*& trackThread(RECORDSink& sink) { return sink.*(&SinkMembers::m_trackThread); }
    static quint64& currentRingSeconds(RECORDSink& sink) { return sink.*(&SinkMembers::m_currentRingSeconds); }
};

// A sink with one-minute files.
inline RECORDSink probeSink(const QString& root, const QString& s4, int fileParam1 = 0)
{
    return RECORDSink(7, kS1, root, kS3, s4, kS5, 1, false, fileParam1, 0, 0, 0);
}

inline TrackThread* trackThread(RECORDSink& sink)
{
    return SinkMembers::trackThread(sink);
}

// The cached time line, or "none".
inline QString timeline(RECORDSink& sink)
{
    sink.LockQueue();
    QString text = QStringLiteral("none");
    if (const QList<NTPRange>* cache = trackThread(sink)->m_timeline) {
        QStringList ranges;
        for (const NTPRange& r : *cache)
            ranges << hexTime(r.begin) + "-" + hexTime(r.end);
        text = ranges.join(QLatin1Char(' '));
    }
    sink.UnlockQueue();
    return text;
}

// Ring checks seen by the observer: "<ring time> <now hex>". The ring size control itself is held
// back while run is false, so these tests see the timing alone; onCheck may free space as a ring
// check would.
struct RingChecks
{
    RingChecks()
    {
        RecordSinkRingCheck::setObserver([this](RECORDSink*, int ringTime, const NTPTimestamp& now) {
            std::lock_guard<std::mutex> locker(mutex);
            calls << QString::number(ringTime) + " " + hexTime(now);
            if (onCheck)
                onCheck();
            return run;
        });
    }
    ~RingChecks() { RecordSinkRingCheck::setObserver(nullptr); }
    QStringList taken()
    {
        std::lock_guard<std::mutex> locker(mutex);
        QStringList result = calls;
        calls.clear();
        return result;
    }
    void setRun(bool value)
    {
        std::lock_guard<std::mutex> locker(mutex);
        run = value;
    }
    std::mutex mutex;
    QStringList calls;
    std::function<void()> onCheck;
    bool run = false;
};

// Polls a condition that other threads make true; false only after the hang guard.
template <typename Condition>
bool waitUntil(Condition condition, int guardSeconds = 60)
{
    for (int i = 0; i < guardSeconds * 100; ++i) {
        if (condition())
            return true;
        QThread::msleep(10);
    }
    return condition();
}

// Whether this process holds the file open.
inline bool openInProcess(const QString& path)
{
    const QString target = QFileInfo(path).canonicalFilePath();
    for (const QFileInfo& fd : QDir("/proc/self/fd").entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        if (!target.isEmpty() && fd.symLinkTarget() == target)
            return true;
    }
    return false;
}

// End of stream: handled before any file is touched and acknowledged at once, so its
// acknowledgement says that every unit queued before it was handled.
inline bool endOfStream(RECORDSink& sink, SignalLog& log, quint64 tid, const NTPTimestamp& at)
{
    putUnit(sink, at, at, QByteArray(), tid);
    return log.waitForAck(tid);
}

} // namespace RecordSinkHarness
