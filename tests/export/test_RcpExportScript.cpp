// The export script end to end: the real script unit downloader against the playback simulator
// serving ffmpeg-made units, export files checked with ffprobe.
#include "export/RcpExportScript.h"

#include "ScriptTestAccess.h"

#include "AudioFixtures.h"
#include "ChildProcess.h"
#include "EventLoopHelpers.h"
#include "ExportFileProbe.h"
#include "LogCapture.h"
#include "PrivatePlaybackServer.h"
#include "RecordedMedia.h"
#include "ScriptTestText.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>

namespace {

const double kT0 = 1700000000; // 2023-11-14 22:13:20 UTC

// Everything a script tells its client.
struct ScriptRecorder
{
    explicit ScriptRecorder(RcpExportScript* script)
    {
        QObject::connect(script, &RcpExportScript::signalLoaded, [this](bool e) { loaded.append(e); });
        QObject::connect(script, &RcpExportScript::signalStarted, [this](bool e) { started.append(e); });
        QObject::connect(script, &RcpExportScript::signalSuspend, [this](bool e) { suspended.append(e); });
        QObject::connect(script, &RcpExportScript::signalStopped, [this](bool e) { stopped.append(e); });
        QObject::connect(script, &RcpExportScript::signalFinished, [this](bool c) { finished.append(c); });
        QObject::connect(script, &RcpExportScript::signalProgress, [this](ushort p) { progress.append(p); });
    }
    QList<bool> loaded;
    QList<bool> started;
    QList<bool> suspended;
    QList<bool> stopped;
    QList<bool> finished;
    QList<ushort> progress;
};

// Where the 440 Hz tone begins in the file's decoded audio, in seconds from the audio's start.
double toneOnsetOf(const QString& path)
{
    QString error;
    const QByteArray pcm = AudioFixtures::ffmpegOutput(
        { "-i", path, "-map", "0:a", "-ac", "1", "-ar", "48000", "-f", "s16le" }, &error);
    const int onset = AudioFixtures::toneOnset(AudioFixtures::samples(pcm), 0, 480, 48, 440.0, 48000, 1000.0);
    return onset < 0 ? -1.0 : onset / 48000.0;
}

QList<SimulatedUnit> shifted(QList<SimulatedUnit> units, double seconds)
{
    const quint64 by = rawAt(kT0 + seconds) - rawAt(kT0);
    for (SimulatedUnit& unit : units) {
        unit.begin += by;
        unit.end += by;
    }
    return units;
}

class ExportScriptTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        QTemporaryDir dir;
        s_video = new RecordedMedia(RecordedMedia::h264(dir.path(), rawAt(kT0), 3.0, 25, 25, false));
        // Frame times without the rounding of a 40 ms step, so that whole seconds are frame
        // boundaries and no frame straddles a line change (it would then belong to both lines).
        for (int i = 0; i < s_video->units.size(); ++i) {
            s_video->units[i].begin = rawAt(kT0) + RecordedMedia::rawDuration(quint64(i), 25);
            s_video->units[i].end = rawAt(kT0) + RecordedMedia::rawDuration(quint64(i) + 1, 25);
        }
        s_audio = new RecordedMedia(RecordedMedia::alaw(dir.path(), rawAt(kT0), 3.0, 200, 440));
        s_tone = new RecordedMedia(RecordedMedia::alaw(dir.path(), rawAt(kT0), 3.0, 120, 440));
        s_mpeg4 = new RecordedMedia(RecordedMedia::elementaryVideo(dir.path(), rawAt(kT0), 2.0, "mpeg4"));
        s_mpeg2 = new RecordedMedia(RecordedMedia::elementaryVideo(dir.path(), rawAt(kT0), 2.0, "mpeg2video"));
        s_aac = new RecordedMedia(RecordedMedia::aac(dir.path(), rawAt(kT0), 3.0, 200, 440));
    }
    static void TearDownTestSuite()
    {
        delete s_video;
        delete s_audio;
        delete s_tone;
        delete s_mpeg4;
        delete s_mpeg2;
        delete s_aac;
    }

    void SetUp() override
    {
        ASSERT_TRUE(world.isValid());
        for (const RecordedMedia* media : { s_video, s_audio, s_tone, s_mpeg4, s_mpeg2, s_aac })
            ASSERT_TRUE(media->error.isEmpty()) << qPrintable(media->error);
        world.server().addStream("Cam/video:0", s_video->units);
        world.server().addStream("M4/video:0", s_mpeg4->units);
        // The tone begins 1 s into the recording: silence (A-law 0xD5) before.
        // 120 ms units, so that a shift of 200 ms does not end a unit exactly at the video's start.
        QList<SimulatedUnit> tone = s_tone->units;
        for (SimulatedUnit& unit : tone)
            if (unit.begin < rawAt(kT0 + 1))
                unit.data.fill(char(0xD5));
        world.server().addStream("Tone/video:0", s_video->units);
        // Video that comes only 10 s later; audio that starts 1 s after the video.
        world.server().addStream("Late/video:0", shifted(s_video->units, 10.0));
        world.server().addStream("Late/audio:0", s_audio->units);
        world.server().addStream("Gap/video:0", s_video->units);
        world.server().addStream("Gap/audio:0", shifted(s_audio->units, 1.0));
        world.server().addStream("Tone/audio:0", tone);
        world.server().addStream("M2/video:0", s_mpeg2->units);
        world.server().addStream("Av/video:0", s_video->units);
        world.server().addStream("Av/audio:0", s_audio->units);
        world.server().addStream("Aac/video:0", s_video->units);
        world.server().addStream("Aac/audio:0", s_aac->units);
        // A-law whose description lacks the m= line the decoder's parser needs: no unit is taken,
        // the stream stays A-law PCM without a temporary file.
        QList<SimulatedUnit> raw = s_audio->units;
        for (SimulatedUnit& unit : raw)
            unit.sdp = QStringLiteral("v=0\r\na=rtpmap:8 PCMA/8000\r\n");
        world.server().addStream("Raw/audio:0", raw);
        // "H.264" without a single start code: taken as it comes, but no muxer finds a picture size.
        QList<SimulatedUnit> garbage = s_video->units;
        for (SimulatedUnit& unit : garbage)
            unit.data = QByteArray(unit.data.size(), char(0x5A));
        world.server().addStream("Bad/video:0", garbage);
        // Two A-law tracks; the second has recorded only 10 s later.
        world.server().addStream("Duo/audio:0", s_audio->units);
        world.server().addStream("Duo/audio:1", shifted(s_audio->units, 10.0));
        world.server().setStreamList({ "Duo/audio:0", "Duo/audio:1", "Cam/video:0", "Av/video:0", "Av/audio:0", "M4/video:0", "M2/video:0", "Tone/video:0",
            "Tone/audio:0", "Late/video:0", "Late/audio:0", "Gap/video:0", "Gap/audio:0", "Aac/video:0", "Aac/audio:0",
            "Raw/audio:0", "Bad/video:0" });
    }

    // A loaded script; recorder attached.
    std::unique_ptr<RcpExportScript> load(
        const QString& text, RcpExportScript::SplitMode split, double share = 0.5, int audioOffsetMs = 0)
    {
        auto script = std::make_unique<RcpExportScript>("Default");
        recorder = std::make_unique<ScriptRecorder>(script.get());
        EXPECT_TRUE(
            script->initialize("job", RcpExportScript::Category1, text, "base", split, dir.path(), audioOffsetMs, share));
        EXPECT_TRUE(waitUntil([&] { return !recorder->loaded.isEmpty(); }));
        EXPECT_EQ(recorder->loaded, QList<bool>{ false });
        return script;
    }

    // Until the script reports its end; true when that end is complete.
    bool waitForEnd()
    {
        return waitUntil([&] { return !recorder->finished.isEmpty(); }, 60000)
            && recorder->finished == QList<bool>{ true };
    }
    bool exportAll(RcpExportScript& script) { return script.start() && waitForEnd(); }

    QStringList exportFiles() const
    {
        return QDir(dir.filePath("base")).entryList(QDir::Files, QDir::Name);
    }
    QString exportPath(const QString& name) const { return dir.filePath("base/" + name); }

    static RecordedMedia* s_video;
    static RecordedMedia* s_audio;
    static RecordedMedia* s_tone;
    static RecordedMedia* s_mpeg4;
    static RecordedMedia* s_mpeg2;
    static RecordedMedia* s_aac;
    PrivatePlaybackServer world;
    QTemporaryDir dir;
    std::unique_ptr<ScriptRecorder> recorder;
};

RecordedMedia* ExportScriptTest::s_video = nullptr;
RecordedMedia* ExportScriptTest::s_audio = nullptr;
RecordedMedia* ExportScriptTest::s_tone = nullptr;
RecordedMedia* ExportScriptTest::s_mpeg4 = nullptr;
RecordedMedia* ExportScriptTest::s_mpeg2 = nullptr;
RecordedMedia* ExportScriptTest::s_aac = nullptr;

} // namespace

// Split mode 1: one file per line, numbered, each named with its line's start, stream and length;
// progress never falls, stays within 100 and ends there; the temporary files are gone.
TEST_F(ExportScriptTest, EveryLineBecomesItsOwnFile)
{
    const QString text = scriptLine("Cam(L)", kT0, kT0 + 1) + scriptLine("Cam(L)", kT0 + 1, kT0 + 2)
        + scriptLine("Cam(L)", kT0 + 2, kT0 + 3);
    auto script = load(text, RcpExportScript::SplitEveryLine);
    quint64 duration = 0;
    EXPECT_TRUE(script->getDuration(duration));
    EXPECT_EQ(duration, 3000u);
    ASSERT_TRUE(exportAll(*script));
    EXPECT_EQ(recorder->started, QList<bool>{ false });
    EXPECT_EQ(script->state(), 3);

    const QStringList files = exportFiles();
    const QStringList expected = {
        "0000-00001000-20231114_221320000-Cam.mp4",
        "0001-00001000-20231114_221321000-Cam.mp4",
        "0002-00001000-20231114_221322000-Cam.mp4",
    };
    ASSERT_EQ(files, expected);
    for (const QString& file : files) {
        SCOPED_TRACE(qPrintable(file));
        EXPECT_NEAR(ExportProbe::duration(exportPath(file)) * 1000.0, 1000.0, 40.0);
        EXPECT_EQ(ExportProbe::codecs(exportPath(file)), QStringList{ "h264" });
    }

    ASSERT_FALSE(recorder->progress.isEmpty());
    for (int i = 1; i < recorder->progress.size(); ++i)
        EXPECT_GE(recorder->progress.at(i), recorder->progress.at(i - 1));
    EXPECT_EQ(recorder->progress.last(), 100);

    // After the end every control repeats the outcome.
    recorder->finished.clear();
    EXPECT_TRUE(script->start());
    EXPECT_TRUE(script->pause());
    EXPECT_TRUE(script->stop());
    EXPECT_EQ(recorder->finished, (QList<bool>{ true, true, true }));
    script->release();
    EXPECT_FALSE(QDir(dir.filePath("tmp")).exists());
}

// Split mode 0: lines of the same format go into one file; a change of format at line 2 closes
// the first file there. Video with A-law audio becomes h264 with AAC.
TEST_F(ExportScriptTest, FilesEndOnlyWhereTheFormatChanges)
{
    {
        const QString text = scriptLine("Cam(L)", kT0, kT0 + 1) + scriptLine("Cam(L)", kT0 + 1, kT0 + 2)
            + scriptLine("Cam(L)", kT0 + 2, kT0 + 3);
        auto script = load(text, RcpExportScript::SplitOnFormatChange);
        // With a share of 0.5 the download alone (all progress up to its end) brings at most 50,
        // and here exactly that; the one remux brings the rest.
        int downloadReports = -1;
        QObject::connect(&RcpExportScriptTestAccess::downloader(*script), &ScriptUnitDownloader::downloadFinished,
            [&] { downloadReports = recorder->progress.size(); });
        ASSERT_TRUE(exportAll(*script));
        ASSERT_EQ(exportFiles(), QStringList{ "0000-00003000-20231114_221320000-Cam.mp4" });
        EXPECT_NEAR(ExportProbe::duration(exportPath(exportFiles().first())) * 1000.0, 3000.0, 40.0);
        ASSERT_GT(downloadReports, 0);
        EXPECT_LE(*std::max_element(recorder->progress.begin(), recorder->progress.begin() + downloadReports), 50);
        EXPECT_EQ(recorder->progress.at(downloadReports - 1), 50);
        EXPECT_GT(recorder->progress.size(), downloadReports);
        EXPECT_TRUE(std::is_sorted(recorder->progress.begin(), recorder->progress.end()));
        EXPECT_EQ(recorder->progress.last(), 100);
        script->release();
    }
    QDir(dir.filePath("base")).removeRecursively();
    {
        const QString text = scriptLine("Cam(L)", kT0, kT0 + 1) + scriptLine("Av(L)", kT0 + 1, kT0 + 3);
        auto script = load(text, RcpExportScript::SplitOnFormatChange);
        ASSERT_TRUE(exportAll(*script));
        const QStringList expected = {
            "0000-00001000-20231114_221320000-Cam.mp4",
            "0001-00002000-20231114_221321000-Av.mp4",
        };
        ASSERT_EQ(exportFiles(), expected);
        EXPECT_EQ(ExportProbe::codecs(exportPath(expected.at(0))), QStringList{ "h264" });
        EXPECT_EQ(ExportProbe::codecs(exportPath(expected.at(1))), (QStringList{ "aac", "h264" }));
        script->release();
    }
}

// Controls before and while the download runs (the table of the controls); stop then start gives
// one file of the script's length.
TEST_F(ExportScriptTest, ControlsAnswerByState)
{
    const QString text = scriptLine("Cam(L)", kT0, kT0 + 3);
    auto script = load(text, RcpExportScript::SplitOnFormatChange);
    // Idle: pause and stop refuse.
    EXPECT_FALSE(script->pause());
    EXPECT_FALSE(script->stop());
    EXPECT_EQ(recorder->suspended, QList<bool>{ true });
    EXPECT_EQ(recorder->stopped, QList<bool>{ true });

    world.server().setHoldUnitAnswers(true);
    ASSERT_TRUE(script->start());
    EXPECT_FALSE(script->start()); // running
    ASSERT_TRUE(waitUntil([&] { return world.server().heldUnitAnswers() >= 1; }));
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(waitUntil([&] { return world.server().heldUnitAnswers() >= 1; }));
        world.server().releaseUnitAnswer();
    }
    ASSERT_TRUE(script->pause());
    EXPECT_EQ(script->state(), 2);
    EXPECT_FALSE(script->pause());
    ASSERT_TRUE(script->stop());
    EXPECT_EQ(script->state(), 0);
    EXPECT_EQ(recorder->started, (QList<bool>{ false, true }));
    EXPECT_EQ(recorder->suspended, (QList<bool>{ true, false, true }));
    EXPECT_EQ(recorder->stopped, (QList<bool>{ true, false }));

    world.server().setHoldUnitAnswers(false);
    while (world.server().releaseUnitAnswer()) {
    }
    ASSERT_TRUE(exportAll(*script));
    ASSERT_EQ(exportFiles(), QStringList{ "0000-00003000-20231114_221320000-Cam.mp4" });
    EXPECT_NEAR(ExportProbe::duration(exportPath(exportFiles().first())) * 1000.0, 3000.0, 40.0);
    script->release();
}

// A muxer set-up that fails is logged and reported at the end; the next split still gets its file.
TEST_F(ExportScriptTest, AFailedMuxerSetUpLeavesTheNextSplitWorking)
{
    LogCapture log;
    const QString text = scriptLine("Cam(L)", kT0, kT0 + 1) + scriptLine("Cam(L)", kT0 + 1, kT0 + 2);
    auto script = load(text, RcpExportScript::SplitEveryLine);
    RcpExportScriptTestAccess::failMuxerSetUps(*script, 1);
    ASSERT_TRUE(script->start());
    ASSERT_TRUE(waitUntil([&] { return !recorder->finished.isEmpty(); }, 60000));
    EXPECT_EQ(recorder->finished, QList<bool>{ false });
    EXPECT_TRUE(log.contains(QtWarningMsg, "RcpExportScript::slotDownloadStopAndGo<job>(): Initialize Muxing failed"));
    EXPECT_EQ(exportFiles(), QStringList{ "0000-00001000-20231114_221321000-Cam.mp4" });
    // The outcome is repeated.
    recorder->finished.clear();
    EXPECT_TRUE(script->start());
    EXPECT_EQ(recorder->finished, QList<bool>{ false });
    script->release();
}

// A lone MPEG-4 visual stream is copied out unchanged as "m4v" (no remux); a lone MPEG-2 stream is
// remuxed as "mpeg".
TEST_F(ExportScriptTest, LoneElementaryStreams)
{
    {
        auto script = load(scriptLine("M4(L)", kT0, kT0 + 2), RcpExportScript::SplitOnFormatChange);
        ASSERT_TRUE(exportAll(*script));
        ASSERT_EQ(exportFiles(), QStringList{ "0000-00002000-20231114_221320000-M4.m4v" });
        QFile copy(exportPath(exportFiles().first()));
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        EXPECT_TRUE(copy.readAll() == s_mpeg4->file);
        script->release();
    }
    QDir(dir.filePath("base")).removeRecursively();
    {
        auto script = load(scriptLine("M2(L)", kT0, kT0 + 2), RcpExportScript::SplitOnFormatChange);
        ASSERT_TRUE(exportAll(*script));
        ASSERT_EQ(exportFiles(), QStringList{ "0000-00002000-20231114_221320000-M2.mpeg" });
        EXPECT_EQ(ExportProbe::codecs(exportPath(exportFiles().first())), QStringList{ "mpeg2video" });
        script->release();
    }
}

// Pause while a split is remuxed: the download stays halted after the remux, and a later start
// makes the remaining file. A start during the remux answers at once; the download then goes on
// after the remux by itself. The test waits for the script's own states, never for a file count
// that a busy machine may pass by between two looks.
TEST_F(ExportScriptTest, PauseDuringASplitsRemuxHoldsTheNextLine)
{
    const QStringList expected = {
        "0000-00001000-20231114_221320000-Cam.mp4",
        "0001-00001000-20231114_221321000-Cam.mp4",
    };
    for (const bool startAgainAtOnce : { false, true }) {
        SCOPED_TRACE(startAgainAtOnce);
        QDir(dir.filePath("base")).removeRecursively();
        const QString text = scriptLine("Cam(L)", kT0, kT0 + 1) + scriptLine("Cam(L)", kT0 + 1, kT0 + 2);
        auto script = load(text, RcpExportScript::SplitEveryLine);
        RcpExportScript* raw = script.get();
        bool acted = false;
        // The first report of the first line's remux, while the download waits for it (every
        // remux reports at least once before its finish is handled). A threshold on the
        // percentage would depend on how the download's last reports of the line fall.
        QObject::connect(raw, &RcpExportScript::signalProgress, [&](ushort percent) {
            if (acted || !RcpExportScriptTestAccess::remuxing(*raw))
                return;
            EXPECT_GE(percent, 25);
            // The first line's remux: its file is made, the second line's is not.
            EXPECT_EQ(exportFiles(), expected.mid(0, 1));
            acted = true;
            EXPECT_TRUE(raw->pause());
            if (startAgainAtOnce) {
                EXPECT_TRUE(raw->start());
            }
        });
        ASSERT_TRUE(script->start());
        if (!startAgainAtOnce) {
            // The remux has ended and its end was handled: the paused download stays where it is.
            ASSERT_TRUE(waitUntil([&] { return acted && !RcpExportScriptTestAccess::remuxing(*raw); }, 60000));
            waitUntil([] { return false; }, 300);
            EXPECT_EQ(script->state(), 2);
            EXPECT_TRUE(recorder->finished.isEmpty());
            EXPECT_FALSE(RcpExportScriptTestAccess::remuxing(*raw));
            EXPECT_EQ(exportFiles(), expected.mid(0, 1));
            ASSERT_TRUE(script->start());
        }
        ASSERT_TRUE(waitForEnd());
        EXPECT_TRUE(acted);
        EXPECT_EQ(exportFiles(), expected);
        script->release();
    }
}

// Video with A-law or AAC audio: an mp4 with h264 and AAC (48000 Hz, mono), the audio starting
// with the video; a static offset of +-200 ms moves the audio content by 0.2 s against the video;
// mute on a video line leaves the video alone.
TEST_F(ExportScriptTest, AudioBesideVideo)
{
    const struct
    {
        const char* stream;
        int offsetMs;
        bool mute;
    } rows[] = {
        { "Tone", 0, false },
        { "Tone", 200, false },
        { "Tone", -200, false },
        { "Tone", 0, true },
        { "Aac", 0, false },
    };
    double plainOnset = -1.0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.stream);
        SCOPED_TRACE(row.offsetMs);
        SCOPED_TRACE(row.mute);
        QDir(dir.filePath("base")).removeRecursively();
        const QString stream = QString::fromLatin1(row.stream);
        const QString text = QStringLiteral("{%1(L)} 100 %2 %3 %4 0\n")
                                 .arg(stream)
                                 .arg(row.mute ? 1 : 0)
                                 .arg(kT0, 0, 'f', 3)
                                 .arg(kT0 + 3, 0, 'f', 3);
        auto script = load(text, RcpExportScript::SplitOnFormatChange, 0.5, row.offsetMs);
        ASSERT_TRUE(exportAll(*script));
        ASSERT_EQ(exportFiles(), QStringList{ "0000-00003000-20231114_221320000-" + stream + ".mp4" });
        const QString path = exportPath(exportFiles().first());
        if (row.mute) {
            EXPECT_EQ(ExportProbe::codecs(path), QStringList{ "h264" });
            continue;
        }
        ASSERT_EQ(ExportProbe::codecs(path), (QStringList{ "aac", "h264" }));
        EXPECT_EQ(ExportProbe::entry(path, "a", "stream=sample_rate,channels"), "48000\n1");
        const double videoStart = ExportProbe::entry(path, "v", "stream=start_time").toDouble();
        const double audioStart = ExportProbe::entry(path, "a", "stream=start_time").toDouble();
        EXPECT_NEAR(audioStart, videoStart, 1024.0 / 48000.0);
        if (row.offsetMs == 0) {
            EXPECT_NEAR(ExportProbe::entry(path, "a", "stream=duration").toDouble(), 3.0, 0.05);
        }
        if (stream != "Tone") {
            script->release();
            continue;
        }
        const double onset = toneOnsetOf(path);
        ASSERT_GT(onset, 0.0);
        if (row.offsetMs == 0)
            plainOnset = onset;
        else
            EXPECT_NEAR(onset - plainOnset, row.offsetMs / 1000.0, 0.03);
        script->release();
    }
}

// A line of two A-law tracks whose second sends nothing within the line: the export file holds the
// first track's audio for the whole line, as ffmpeg decodes the track itself.
TEST_F(ExportScriptTest, TwoALawTracksOfWhichTheSecondSendsNothing)
{
    auto script = load(scriptLine("Duo(L)", kT0, kT0 + 2), RcpExportScript::SplitOnFormatChange);
    ASSERT_TRUE(exportAll(*script));
    ASSERT_EQ(exportFiles(), QStringList{ "0000-00002000-20231114_221320000-Duo.mp4" });
    const QString path = exportPath(exportFiles().first());
    ASSERT_EQ(ExportProbe::codecs(path), QStringList{ "aac" });
    EXPECT_EQ(ExportProbe::entry(path, "a", "stream=sample_rate,channels"), "48000\n1");
    EXPECT_NEAR(ExportProbe::entry(path, "a", "stream=duration").toDouble(), 2.0, 0.05);

    const QString track = dir.filePath("first.al");
    ASSERT_TRUE(AudioFixtures::writeFile(track, s_audio->file.left(2 * 8000)));
    QString error;
    const QVector<qint16> reference = AudioFixtures::samples(AudioFixtures::ffmpegOutput(
        { "-f", "alaw", "-ar", "8000", "-ac", "1", "-i", track, "-ar", "48000", "-f", "s16le" }, &error));
    ASSERT_FALSE(reference.isEmpty()) << qPrintable(error);
    const QVector<qint16> exported = AudioFixtures::samples(
        AudioFixtures::ffmpegOutput({ "-i", path, "-map", "0:a", "-ac", "1", "-ar", "48000", "-f", "s16le" }, &error));
    ASSERT_FALSE(exported.isEmpty()) << qPrintable(error);
    EXPECT_GT(AudioFixtures::snrDb(reference, exported, 2048, 4800), 10.0);
    for (int second = 0; second < 2; ++second) {
        const int middle = second * 48000 + 24000;
        EXPECT_NEAR(AudioFixtures::toneAmplitude(exported, middle, 4800, 440.0, 48000),
            AudioFixtures::toneAmplitude(reference, middle, 4800, 440.0, 48000),
            0.2 * AudioFixtures::toneAmplitude(reference, middle, 4800, 440.0, 48000))
            << second;
    }
    script->release();
}

// Audio of a video line whose video never comes is held back and written at the end with the
// line's range; an A-law track that starts after the video begins with silence.
TEST_F(ExportScriptTest, AudioWaitsForTheVideoOfItsLine)
{
    {
        auto script = load(scriptLine("Late(L)", kT0, kT0 + 2), RcpExportScript::SplitOnFormatChange);
        ASSERT_TRUE(exportAll(*script));
        ASSERT_EQ(exportFiles(), QStringList{ "0000-00002000-20231114_221320000-Late.mp4" });
        const QString path = exportPath(exportFiles().first());
        EXPECT_EQ(ExportProbe::codecs(path), QStringList{ "aac" });
        EXPECT_NEAR(ExportProbe::entry(path, "a", "stream=duration").toDouble(), 2.0, 0.05);
        script->release();
    }
    QDir(dir.filePath("base")).removeRecursively();
    {
        auto script = load(scriptLine("Gap(L)", kT0, kT0 + 3), RcpExportScript::SplitOnFormatChange);
        ASSERT_TRUE(exportAll(*script));
        ASSERT_EQ(exportFiles(), QStringList{ "0000-00003000-20231114_221320000-Gap.mp4" });
        const QString path = exportPath(exportFiles().first());
        ASSERT_EQ(ExportProbe::codecs(path), (QStringList{ "aac", "h264" }));
        const double videoStart = ExportProbe::entry(path, "v", "stream=start_time").toDouble();
        const double audioStart = ExportProbe::entry(path, "a", "stream=start_time").toDouble();
        EXPECT_NEAR(audioStart, videoStart, 1024.0 / 48000.0);
        EXPECT_NEAR(toneOnsetOf(path), 1.0, 0.03);
        script->release();
    }
}

// Release while the last remux runs (from the script's side: before its finished arrived): the
// muxer's thread is gone, and neither the output nor a temporary file is left; no finish follows.
TEST_F(ExportScriptTest, ReleaseDuringTheRemuxLeavesNothing)
{
    auto script = load(scriptLine("Cam(L)", kT0, kT0 + 3), RcpExportScript::SplitOnFormatChange);
    RcpExportScript* raw = script.get();
    bool released = false;
    // The download side ends at 50: more comes from the remux.
    QObject::connect(raw, &RcpExportScript::signalProgress, [&](ushort percent) {
        if (released || percent <= 50)
            return;
        released = true;
        raw->release();
    });
    ASSERT_TRUE(script->start());
    ASSERT_TRUE(waitUntil([&] { return released; }, 60000));
    EXPECT_TRUE(exportFiles().isEmpty()) << qPrintable(exportFiles().join(' '));
    EXPECT_FALSE(QDir(dir.filePath("tmp")).exists());
    waitUntil([] { return false; }, 200);
    EXPECT_TRUE(recorder->finished.isEmpty());
    EXPECT_EQ(script->state(), 3);
}

// Files that cannot be made are reported by signalFinished(false): a lone A-law stream that took no
// unit has no temporary file for its WAV file; a remux whose muxer refuses the header (a video
// stream without picture size) leaves no output, and the next split's file is still made.
TEST_F(ExportScriptTest, FailedFilesAreReported)
{
    {
        LogCapture log;
        auto script = load(scriptLine("Raw(L)", kT0, kT0 + 2), RcpExportScript::SplitOnFormatChange);
        ASSERT_TRUE(script->start());
        ASSERT_TRUE(waitUntil([&] { return !recorder->finished.isEmpty(); }, 60000));
        EXPECT_EQ(recorder->finished, QList<bool>{ false });
        EXPECT_TRUE(log.contains(QtWarningMsg, "RcpExportScript::slotDownloadFinished<job>(): Creating export file failed"));
        EXPECT_TRUE(exportFiles().isEmpty()) << qPrintable(exportFiles().join(' '));
        script->release();
    }
    {
        LogCapture log;
        const QString text = scriptLine("Bad(L)", kT0, kT0 + 1) + scriptLine("Cam(L)", kT0 + 1, kT0 + 2);
        auto script = load(text, RcpExportScript::SplitEveryLine);
        ASSERT_TRUE(script->start());
        ASSERT_TRUE(waitUntil([&] { return !recorder->finished.isEmpty(); }, 60000));
        EXPECT_EQ(recorder->finished, QList<bool>{ false });
        EXPECT_FALSE(log.messages(QtWarningMsg).filter("remuxing into").isEmpty());
        EXPECT_EQ(exportFiles(), QStringList{ "0000-00001000-20231114_221321000-Cam.mp4" });
        script->release();
        EXPECT_FALSE(QDir(dir.filePath("tmp")).exists());
    }
}
