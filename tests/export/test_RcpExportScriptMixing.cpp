// The unit path of the export script with a loaded script (the real downloader against the
// playback simulator answers the line queries) and the downloader's unit signal given directly:
// A-law sub-streams of a multi-track line are mixed into "audio:0", checked against ffmpeg's own
// A-law decoder and encoder; END_OF_STREAM markers and lines that are no multi-track lines;
// pauses in A-law audio.
#include "ScriptTestAccess.h"

#include "export/ExportG711.h"

#include "AudioFixtures.h"
#include "EventLoopHelpers.h"
#include "LogCapture.h"
#include "PrivatePlaybackServer.h"
#include "RecordedMedia.h"
#include "ScriptTestText.h"

#include "SharedBufferPool.h"
#include "SharedPoolBuffer.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>

namespace {

using Unit = RcpExportScriptTestAccess::Unit;

const double kT0 = 1700000000;

NTPTimestamp at(quint64 ms)
{
    return NTPTimestamp::fromRawHostByteOrder(rawAt(kT0)) + NTPTimestamp::fromMilliseconds(ms);
}

quint64 msOf(const NTPTimestamp& t)
{
    return (t - NTPTimestamp::fromRawHostByteOrder(rawAt(kT0))).toMilliseconds();
}

const NTPTimestamp kEnd = NTPTimestamp::fromRawHostByteOrder(~quint64(0));

// ffmpeg's A-law decode of the bytes as 16-bit samples.
QVector<qint16> ffmpegDecode(const QTemporaryDir& dir, const QByteArray& alaw)
{
    const QString path = dir.filePath("in.al");
    AudioFixtures::writeFile(path, alaw);
    QString error;
    return AudioFixtures::samples(
        AudioFixtures::ffmpegOutput({ "-f", "alaw", "-ar", "8000", "-ac", "1", "-i", path, "-f", "s16le" }, &error));
}

// The saturated sums of ffmpeg's decodes of two A-law spans.
QVector<qint16> ffmpegSums(const QTemporaryDir& dir, const QByteArray& x, const QByteArray& y)
{
    const QVector<qint16> a = ffmpegDecode(dir, x);
    const QVector<qint16> b = ffmpegDecode(dir, y);
    QVector<qint16> sums;
    for (int i = 0; i < std::min(a.size(), b.size()); ++i)
        sums.append(qint16(std::clamp(int(a[i]) + int(b[i]), -32768, 32767)));
    return sums;
}

// The sums re-encoded by the export's encoder. Its decoder gives ffmpeg's values negated, so the
// negated sums are encoded (ffmpeg's own encoder rounds to the nearest code where this one cuts).
QByteArray reencoded(const QVector<qint16>& sums)
{
    QByteArray codes;
    for (qint16 sum : sums)
        codes.append(char(Export::_G711_Linear2ALaw(short(std::min(-int(sum), 32767)))));
    return codes;
}

// ffmpeg's decode of the mixed bytes lies within one A-law step of the sums.
void expectWithinOneStep(const QTemporaryDir& dir, const QByteArray& mixed, const QVector<qint16>& sums)
{
    const QVector<qint16> decoded = ffmpegDecode(dir, mixed);
    ASSERT_EQ(decoded.size(), sums.size());
    for (int i = 0; i < sums.size(); ++i)
        EXPECT_LE(std::abs(int(decoded[i]) - int(sums[i])), std::max(32, std::abs(int(sums[i])) / 8)) << i;
}

class ScriptMixingTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        QTemporaryDir dir;
        s_low = new RecordedMedia(RecordedMedia::alaw(dir.path(), rawAt(kT0), 2.0, 100, 440));
        s_high = new RecordedMedia(RecordedMedia::alaw(dir.path(), rawAt(kT0), 2.0, 100, 1000));
        s_video = new RecordedMedia(RecordedMedia::h264(dir.path(), rawAt(kT0 + 10), 1.0, 25, 25, true));
    }
    static void TearDownTestSuite()
    {
        delete s_low;
        delete s_high;
        delete s_video;
    }

    void SetUp() override
    {
        ASSERT_TRUE(world.isValid());
        for (const RecordedMedia* media : { s_low, s_high, s_video })
            ASSERT_TRUE(media->error.isEmpty()) << qPrintable(media->error);
        world.server().addStream("Mix/audio:0", s_low->units);
        world.server().addStream("Mix/audio:1", s_high->units);
        world.server().addStream("Cam/video:0", s_video->units);
        world.server().addStream("Cam/audio:0", s_low->units);
        world.server().addStream("Solo/audio:0", s_low->units);
        world.server().setStreamList({ "Mix/audio:0", "Mix/audio:1", "Cam/video:0", "Cam/audio:0", "Solo/audio:0" });
    }

    // A script of a multi-track line (1) and an audio and video line (2), loaded; units that reach
    // the mixed path are collected in passed. The loaded script has a stream for each sub-stream of
    // line 1, which firstLine names.
    std::unique_ptr<RcpExportScript> loadedScript(double share = 0.5, const QString& firstLine = "Mix")
    {
        auto script = std::make_unique<RcpExportScript>("Default");
        RcpExportScriptTestAccess::tapMixedUnits(*script, [this](const Unit& unit) { passed.append(unit); });
        bool loaded = false;
        bool loadError = true;
        QObject::connect(script.get(), &RcpExportScript::signalLoaded, [&](bool error) {
            loaded = true;
            loadError = error;
        });
        const QString text = scriptLine(qPrintable(firstLine + "(L)"), kT0, kT0 + 2) + scriptLine("Cam(L)", kT0 + 10, kT0 + 11);
        EXPECT_TRUE(script->initialize(
            "mix", RcpExportScript::Category1, text, "base", RcpExportScript::SplitOnFormatChange, dir.path(), 0, share));
        EXPECT_TRUE(waitUntil([&] { return loaded; }));
        EXPECT_FALSE(loadError);
        passed.clear();
        return script;
    }

    void feed(RcpExportScript& script, quint16 line, const char* subStream, const NTPTimestamp& begin,
        const NTPTimestamp& end, const QByteArray& data)
    {
        SharedPoolBuffer buffer = pool.getBuffer();
        if (!data.isEmpty())
            buffer.setData(data.constData(), data.size());
        script.slotNextUnitArrived(0, 12000, line, line == 1 ? "Mix" : "Cam", subStream, false, false, 100,
            s_low->sdp, begin, end, buffer);
    }
    void feed(RcpExportScript& script, const char* subStream, quint64 fromMs, quint64 toMs, const QByteArray& data)
    {
        feed(script, 1, subStream, at(fromMs), at(toMs), data);
    }
    void endOf(RcpExportScript& script, const char* subStream) { feed(script, 1, subStream, kEnd, kEnd, QByteArray()); }

    static RecordedMedia* s_low;
    static RecordedMedia* s_high;
    static RecordedMedia* s_video;
    PrivatePlaybackServer world;
    QTemporaryDir dir;
    SharedBufferPool pool;
    QList<Unit> passed;
};

RecordedMedia* ScriptMixingTest::s_low = nullptr;
RecordedMedia* ScriptMixingTest::s_high = nullptr;
RecordedMedia* ScriptMixingTest::s_video = nullptr;

} // namespace

// Units 0-100 ms and 50-150 ms: one unit 0-150 ms, the overlap the saturated sum as ffmpeg makes
// it; the loudest codes on both sides saturate.
TEST_F(ScriptMixingTest, OverlappingUnitsBecomeOneSaturatedSum)
{
    QTemporaryDir work;
    QByteArray first = s_low->file.left(800);
    QByteArray second = s_high->file.mid(800, 800);
    for (int i = 0; i < 100; ++i) {
        first[400 + i] = char(0xAA);
        second[i] = char(0xAA);
        first[500 + i] = char(0x2A);
        second[100 + i] = char(0x2A);
    }
    auto script = loadedScript();
    feed(*script, "audio:0", 0, 100, first);
    feed(*script, "audio:1", 50, 150, second);
    EXPECT_TRUE(passed.isEmpty());
    endOf(*script, "audio:0");
    ASSERT_EQ(passed.size(), 1);
    const Unit& mixed = passed.first();
    EXPECT_EQ(mixed.subStreamId, "audio:0");
    EXPECT_EQ(msOf(mixed.begin), 0u);
    EXPECT_EQ(msOf(mixed.end), 150u);
    ASSERT_EQ(mixed.data.size(), 1200);
    EXPECT_EQ(mixed.data.left(400), first.left(400));
    const QVector<qint16> sums = ffmpegSums(work, first.mid(400), second.left(400));
    EXPECT_EQ(mixed.data.mid(400, 400), reencoded(sums));
    expectWithinOneStep(work, mixed.data.mid(400, 400), sums);
    EXPECT_EQ(mixed.data.mid(800), second.mid(400));
    // Saturated on both sides.
    EXPECT_EQ(mixed.data.at(400), char(0xAA));
    EXPECT_EQ(mixed.data.at(500), char(0x2A));

    // Both ended: nothing more passes.
    endOf(*script, "audio:1");
    EXPECT_EQ(passed.size(), 1);
    script->release();
}

// A unit wholly inside another is absorbed: the outer range, its tail behind the mixed part.
TEST_F(ScriptMixingTest, AnInnerUnitIsAbsorbed)
{
    QTemporaryDir work;
    const QByteArray outer = s_low->file.left(1200);
    const QByteArray inner = s_high->file.left(400);
    auto script = loadedScript();
    feed(*script, "audio:0", 0, 150, outer);
    feed(*script, "audio:1", 50, 100, inner);
    endOf(*script, "audio:0");
    endOf(*script, "audio:1");
    ASSERT_EQ(passed.size(), 1);
    const Unit& mixed = passed.first();
    EXPECT_EQ(msOf(mixed.begin), 0u);
    EXPECT_EQ(msOf(mixed.end), 150u);
    ASSERT_EQ(mixed.data.size(), 1200);
    EXPECT_EQ(mixed.data.left(400), outer.left(400));
    const QVector<qint16> sums = ffmpegSums(work, outer.mid(400, 400), inner);
    EXPECT_EQ(mixed.data.mid(400, 400), reencoded(sums));
    expectWithinOneStep(work, mixed.data.mid(400, 400), sums);
    EXPECT_EQ(mixed.data.mid(800), outer.mid(800));
    script->release();
}

// While one sub-stream has nothing queued, nothing passes; once it has ended, the other's units
// pass unmixed under "audio:0". Units that touch are not mixed.
TEST_F(ScriptMixingTest, EndMarkersLetTheOthersPass)
{
    auto script = loadedScript();
    const QByteArray a1 = s_low->file.left(800);
    const QByteArray a2 = s_low->file.mid(800, 800);
    const QByteArray b1 = s_high->file.left(800);
    feed(*script, "audio:1", 0, 100, b1);
    feed(*script, "audio:0", 100, 200, a1);
    // Touching: b1 passes alone, a1 waits for a partner.
    ASSERT_EQ(passed.size(), 1);
    EXPECT_EQ(passed.at(0).data, b1);
    EXPECT_EQ(passed.at(0).subStreamId, "audio:0");
    endOf(*script, "audio:1");
    ASSERT_EQ(passed.size(), 2);
    EXPECT_EQ(passed.at(1).data, a1);
    EXPECT_EQ(msOf(passed.at(1).begin), 100u);
    feed(*script, "audio:0", 200, 300, a2);
    ASSERT_EQ(passed.size(), 3);
    EXPECT_EQ(passed.at(2).data, a2);
    // Empty units and units without length are dropped.
    feed(*script, "audio:0", 300, 300, a2);
    feed(*script, "audio:0", 300, 400, QByteArray());
    EXPECT_EQ(passed.size(), 3);
    script->release();
}

// A track that sends nothing holds nobody back for good: what waits in the queues is written at a
// line change and at the end of the script, the silent track counted as silence, with a warning.
TEST_F(ScriptMixingTest, QueuedUnitsAreWrittenAtALineChangeAndAtTheEnd)
{
    LogCapture log;
    auto script = loadedScript();
    const QByteArray a1 = s_low->file.left(800);
    const QByteArray a2 = s_low->file.mid(800, 800);
    const QByteArray b1 = s_high->file.left(800);
    feed(*script, "audio:0", 0, 100, a1);
    feed(*script, "audio:0", 100, 200, a2);
    EXPECT_TRUE(passed.isEmpty());
    script->slotDownloadStopAndGo(200, 12000, 1, "Mix", false);
    ASSERT_EQ(passed.size(), 2);
    EXPECT_EQ(passed.at(0).data, a1);
    EXPECT_EQ(msOf(passed.at(0).begin), 0u);
    EXPECT_EQ(passed.at(1).data, a2);
    EXPECT_EQ(passed.at(1).subStreamId, "audio:0");
    EXPECT_EQ(log.messages(QtWarningMsg).filter("2 queued A-law units of line 1 written").size(), 1);

    feed(*script, "audio:1", 300, 400, b1);
    EXPECT_EQ(passed.size(), 2);
    script->slotDownloadFinished(false, QString());
    ASSERT_EQ(passed.size(), 3);
    EXPECT_EQ(passed.at(2).data, b1);
    EXPECT_EQ(msOf(passed.at(2).begin), 300u);
    EXPECT_EQ(log.messages(QtWarningMsg).filter("1 queued A-law units of line 1 written").size(), 1);
    script->release();
}

// On a line with video and audio nothing is mixed or held in queues: units keep their ids.
TEST_F(ScriptMixingTest, UnitsOfOtherLinesPassUnderTheirOwnIds)
{
    auto script = loadedScript();
    const QByteArray audio = s_low->file.left(800);
    feed(*script, 2, "audio:0", at(10000), at(10100), audio);
    feed(*script, 2, "audio:1", at(10000), at(10100), audio);
    // The marker of such a line is dropped.
    feed(*script, 2, "audio:0", kEnd, kEnd, QByteArray());
    ASSERT_EQ(passed.size(), 2);
    EXPECT_EQ(passed.at(0).subStreamId, "audio:0");
    EXPECT_EQ(passed.at(1).subStreamId, "audio:1");
    EXPECT_EQ(passed.at(1).data, audio);
    script->release();
}

// The download's progress follows the script position of "video:0" units by its share; a share of
// 0 or below, or a script without duration, adds nothing (and nothing undefined happens).
TEST_F(ScriptMixingTest, ProgressFollowsTheShareAndNeedsADuration)
{
    const struct
    {
        double share;
        bool zeroDuration;
        ushort expectedLast;
    } rows[] = {
        { 0.5, false, 50 },
        { 1.0, false, 100 },
        { 0.0, false, 0 },
        { -1.0, false, 0 },
        { 0.5, true, 0 },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.share);
        SCOPED_TRACE(row.zeroDuration);
        auto script = loadedScript(row.share);
        QList<ushort> progress;
        QObject::connect(script.get(), &RcpExportScript::signalProgress, [&](ushort p) { progress.append(p); });
        if (row.zeroDuration)
            script->slotDownloadReadyForStart(0, 0, 2, "Cam");
        // Video units of line 2 (the script lasts 3 s) record their positions.
        const QByteArray& picture = s_video->units.first().data;
        SharedPoolBuffer buffer = pool.getBuffer();
        buffer.setData(picture.constData(), picture.size());
        for (quint64 position : { 0, 1500, 3000 })
            script->slotNextUnitArrived(position, 3000, 2, "Cam", "video:0", false, false, 100, s_video->sdp,
                at(10000 + position / 10), at(10040 + position / 10), buffer);
        if (row.expectedLast == 0) {
            EXPECT_TRUE(progress.isEmpty());
        } else {
            ASSERT_FALSE(progress.isEmpty());
            EXPECT_EQ(progress.last(), row.expectedLast);
            EXPECT_LE(progress.first(), progress.last());
        }
        script->release();
    }
}

// The download reports each grown whole percent once, the remux its share of the rest: at half
// the remux of a job whose download took half the scale, 75.
TEST_F(ScriptMixingTest, ProgressGrowsByWholePercentsAndTheRemuxTakesItsShare)
{
    auto script = loadedScript(0.5);
    QList<ushort> progress;
    QObject::connect(script.get(), &RcpExportScript::signalProgress, [&](ushort p) { progress.append(p); });
    const QByteArray& picture = s_video->units.first().data;
    SharedPoolBuffer buffer = pool.getBuffer();
    buffer.setData(picture.constData(), picture.size());
    // 101 video units 30 ms of script apart: half a percent each.
    for (quint64 k = 0; k <= 100; ++k)
        script->slotNextUnitArrived(30 * k, 3000, 2, "Cam", "video:0", false, false, 100, s_video->sdp,
            at(10000 + 3 * k), at(10003 + 3 * k), buffer);
    // Each report a new whole percent (one may fall between two reports), up to 50.
    ASSERT_FALSE(progress.isEmpty());
    for (int i = 1; i < progress.size(); ++i)
        EXPECT_GT(progress.at(i), progress.at(i - 1)) << i;
    EXPECT_EQ(progress.last(), 50);
    EXPECT_GE(progress.size(), 45);
    progress.clear();
    RcpExportScriptTestAccess::muxerProgress(*script, 50.0);
    EXPECT_EQ(progress, QList<ushort>{ 75 });
    script->release();
}

// A line change starts every stream's first-unit rules anew (cut and pad, GOP mark).
TEST_F(ScriptMixingTest, ALineChangeMakesTheNextUnitsFirstUnitsAgain)
{
    auto script = loadedScript();
    const QByteArray& picture = s_video->units.first().data;
    SharedPoolBuffer buffer = pool.getBuffer();
    buffer.setData(picture.constData(), picture.size());
    script->slotNextUnitArrived(0, 3000, 2, "Cam", "video:0", false, false, 100, s_video->sdp, at(10000), at(10040),
        buffer);
    RcpExportStream* stream = RcpExportScriptTestAccess::stream(*script, "video:0");
    ASSERT_NE(stream, nullptr);
    EXPECT_FALSE(stream->firstUnit_);
    script->slotDownloadStopAndGo(40, 3000, 2, "Cam", false);
    ASSERT_EQ(RcpExportScriptTestAccess::stream(*script, "video:0"), stream);
    EXPECT_TRUE(stream->firstUnit_);
    script->release();
}

// The A-law audio of a video line counts from the line's first frame: a frame that begins a
// little before the line keeps its begin; one that claims to begin further before it than the
// line lasts is logged and the line's begin counts. Seen in the silence put before the first
// audio unit, 100 ms into the 1 s line.
TEST_F(ScriptMixingTest, AudioCountsFromTheFirstFrameWithinTheLinesLength)
{
    const struct
    {
        const char* what;
        qint64 frameBeforeLineMs;
        quint64 silenceMs;
        bool logged;
    } rows[] = {
        { "a frame 20 ms before", 20, 120, false },
        { "as far before as the line lasts", 1000, 1100, false },
        { "a millisecond further", 1001, 100, true },
        { "a day before", 24 * 3600 * 1000, 100, true },
    };
    const QByteArray& picture = s_video->units.first().data;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        LogCapture log;
        auto script = loadedScript();
        SharedPoolBuffer buffer = pool.getBuffer();
        buffer.setData(picture.constData(), picture.size());
        const NTPTimestamp frameBegin = at(10000) - NTPTimestamp::fromMilliseconds(quint64(row.frameBeforeLineMs));
        script->slotNextUnitArrived(0, 1000, 2, "Cam", "video:0", false, false, 100, s_video->sdp, frameBegin,
            at(10020), buffer);
        feed(*script, 2, "audio:0", at(10100), at(10200), s_low->file.left(800));
        EXPECT_EQ(log.messages(QtWarningMsg)
                      .filter(QStringLiteral("audio:0>() media type 8 insert %1 bytes silent data").arg(96 * row.silenceMs))
                      .size(),
            1)
            << qPrintable(log.messages(QtWarningMsg).join('\n'));
        EXPECT_EQ(log.messages(QtWarningMsg).filter("begins long before its line's range").size(), row.logged ? 1 : 0);
        script->release();
    }
}

// Gaps between units with the pause mark, on a stream still holding A-law PCM (one that took no
// unit: its description names A-law but lacks the m= line the decoder's parser needs). A gap
// becomes silence; a minute or more on a lone stream ends the file there (its WAV file cannot be
// made without a temporary file); with other streams beside it the silence comes in pieces of at
// most ten minutes; overlapping or touching units add nothing.
TEST_F(ScriptMixingTest, PausesInALawAudio)
{
    struct Silence
    {
        quint64 fromMs;
        quint64 toMs;
        quint64 ms;
        bool operator==(const Silence& o) const { return fromMs == o.fromMs && toMs == o.toMs && ms == o.ms; }
    };
    const struct
    {
        const char* name;
        const char* line; // "Mix": another stream beside it
        QList<QPair<quint64, quint64>> units;
        QList<Silence> silence;
        bool newFile;
    } rows[] = {
        { "touching", "Solo", { { 0, 100 }, { 100, 200 } }, {}, false },
        { "two seconds", "Solo", { { 0, 100 }, { 2100, 2200 } }, { { 100, 2100, 2000 } }, false },
        { "inside and overlap", "Solo", { { 0, 100 }, { 20, 80 }, { 50, 300 }, { 300, 400 } }, {}, false },
        { "after an overlap", "Solo", { { 0, 100 }, { 50, 300 }, { 500, 600 } }, { { 300, 500, 200 } }, false },
        { "a minute alone", "Solo", { { 0, 100 }, { 60100, 60200 } }, {}, true },
        { "a minute beside", "Mix", { { 0, 100 }, { 60100, 60200 } }, { { 100, 60100, 60000 } }, false },
        { "25 minutes beside", "Mix", { { 0, 100 }, { 1500100, 1500200 } },
            { { 100, 600100, 600000 }, { 600100, 1200100, 600000 }, { 1200100, 1500100, 300000 } }, false },
    };
    const QString sdp = QStringLiteral("v=0\r\na=rtpmap:8 PCMA/8000\r\n");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        auto script = loadedScript(0.5, row.line);
        QList<Silence> silence;
        RcpExportScriptTestAccess::tapSilence(*script,
            [&](const NTPTimestamp& from, const NTPTimestamp& to, quint64 ms, bool filler) {
                EXPECT_FALSE(filler);
                silence.append({ msOf(from), msOf(to), ms });
            });
        const QByteArray data(800, char(0xD5));
        // The first unit of a stream fixes its media type; pauses count from the next.
        script->slotNextUnitArrivedMixed(0, 2000, 1, row.line, "audio:0", false, false, 100, sdp, at(0), at(100), data);
        for (const auto& unit : row.units)
            script->slotNextUnitArrivedMixed(
                0, 2000, 1, row.line, "audio:0", false, true, 100, sdp, at(unit.first), at(unit.second), data);
        EXPECT_EQ(silence, row.silence);
        EXPECT_EQ(log.contains(QtDebugMsg, "ms pause detected -> it's too big"), row.newFile);
        EXPECT_EQ(log.contains(QtWarningMsg, "RcpExportScript::slotNextUnitArrivedMixed<mix>(): Creating export file failed"),
            row.newFile);
        script->release();
    }
}
