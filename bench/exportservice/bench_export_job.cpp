// One whole export job through the real ZOL_Export program: the remuxer benchmark's hour of
// 1280x720 25 fps H.264 with 48 kHz mono AAC, served unit by unit by the playback simulator,
// exported into one MP4; in wall time beside "ffmpeg -framerate 25 -f h264 -i v -i a.adts -map 0
// -map 1 -c copy out.mp4" and beside the fair peer, which encodes the audio to AAC as the job does,
// on the same material in the same run. Keepalives go out every 100 ms
// during the job: their reply times show how long the protocol's thread is busy at a stretch
// (decoding and AAC encoding run in it). The inputs come from $ZOL_BENCH_CACHE/export (made by
// bench_export_remux, or here on first use).
#include "ConfigClientEnvironment.h"
#include "ConfigServiceSimulator.h"
#include "Configuration.h"
#include "EventLoopHelpers.h"
#include "FreePort.h"
#include "NTPTimestamp.h"
#include "OwnedProcess.h"
#include "PlaybackServerSimulator.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <vector>

namespace {

constexpr int kMinutes = 60;
// Unix time in seconds given to the first unit of both streams and to the start of the job's
// range, so the material and the request cover the same hour.
constexpr double kT0 = 1700000000;

QString cacheDirectory()
{
    const QByteArray configured = qgetenv("ZOL_BENCH_CACHE");
    const QString base = configured.isEmpty() ? QDir::homePath() + "/.cache/zol-bench" : QString::fromLocal8Bit(configured);
    QDir().mkpath(base + "/export");
    return base + "/export";
}

[[noreturn]] void giveUp(const QString& what)
{
    std::fprintf(stderr, "%s\n", qPrintable(what));
    std::exit(1);
}

// Blocks without a time limit and returns true only for a normal exit with code 0. The -y among
// the fixed arguments lets a leftover partial file be overwritten.
bool runFfmpeg(const QStringList& arguments)
{
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ffmpeg.start("ffmpeg", QStringList { "-hide_banner", "-nostdin", "-loglevel", "error", "-y" } + arguments);
    return ffmpeg.waitForFinished(-1) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

// The format is passed with -f, chosen by the suffix of name, because ffmpeg writes to a path
// ending in .partial. The rename comes last, so a file under its final name was written
// completely.
QString cached(const QString& name, const QStringList& ffmpegArguments)
{
    const QString path = cacheDirectory() + "/" + name;
    if (QFileInfo::exists(path))
        return path;
    std::fprintf(stderr, "making %s once ...\n", qPrintable(path));
    if (!runFfmpeg(ffmpegArguments + QStringList { "-f", name.endsWith(".adts") ? "adts" : "h264", path + ".partial" })
        || !QFile::rename(path + ".partial", path))
        giveUp("could not make " + path);
    return path;
}

// The same inputs as the remuxer benchmark: one minute encoded and repeated, the audio whole.
QString videoInput()
{
    const QString path = cacheDirectory() + "/hour-720p25.h264";
    if (QFileInfo::exists(path))
        return path;
    const QString minute = cached("minute-720p25.h264",
        { "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25", "-t", "60", "-c:v", "libx264", "-preset", "veryfast",
            "-b:v", "1500k", "-g", "25", "-bf", "2", "-threads", "4", "-bsf:v", "h264_mp4toannexb" });
    QFile in(minute);
    QFile out(path + ".partial");
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        giveUp("could not make " + path);
    const QByteArray bytes = in.readAll();
    for (int i = 0; i < kMinutes; ++i)
        out.write(bytes);
    // Closing writes out what is still buffered before the file gets its final name.
    out.close();
    QFile::rename(path + ".partial", path);
    return path;
}

// ADTS rather than MP4, since adtsUnits() cuts the stream by the length in each frame's own
// header.
QString audioInput()
{
    return cached("hour-48k-mono.adts",
        { "-f", "lavfi", "-i", QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(kMinutes * 60),
            "-ac", "1", "-c:a", "aac", "-b:a", "128k" });
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        giveUp("cannot read " + path);
    return file.readAll();
}

// Turns an offset into the material into the raw NTP value the simulated units carry. Near 1.7e9 a
// double steps by about 0.24 microseconds, far below the 40 ms of a video frame.
quint64 rawAt(double seconds)
{
    return NTPTimestamp::fromUnixTime(kT0 + seconds).toHostByteOrder();
}

// Access units of an Annex B stream: a new one at every access unit delimiter or, without
// delimiters, at every slice of a new picture (first_mb_in_slice 0, the byte after the NAL
// header with its top bit set) and at parameter sets before one.
std::vector<QByteArray> accessUnits(const QByteArray& stream)
{
    std::vector<int> starts;
    bool sliceSeen = false;
    int pending = -1; // parameter sets waiting for their picture
    const char* b = stream.constData();
    // The bound keeps b[i + 4], the first byte after the NAL header, inside the stream.
    for (int i = 0; i + 4 < stream.size(); ++i) {
        if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1)
            continue;
        // A four-byte start code has one more zero in front, which belongs to the new unit and not
        // to the end of the previous one.
        const int nal = (i > 0 && b[i - 1] == 0) ? i - 1 : i;
        const int type = b[i + 3] & 0x1F;
        if (type == 9 || type == 7 || type == 8 || type == 6) {
            // Only the first such NAL after a slice is kept, so a delimiter followed by parameter
            // sets starts the unit at the delimiter. Before the first slice nothing is noted, as
            // the first unit is moved to offset 0 below.
            if (pending < 0 && sliceSeen)
                pending = nal;
        } else if (type == 1 || type == 5) {
            // first_mb_in_slice is an Exp-Golomb code, in which 0 is the single bit 1. Further
            // slices of the same picture begin with a 0 bit and stay in the current unit.
            const bool firstSlice = (quint8(b[i + 4]) & 0x80) != 0;
            if (firstSlice) {
                starts.push_back(pending >= 0 ? pending : nal);
                sliceSeen = true;
            }
            pending = -1;
        }
        // Together with the loop's ++i this steps over the three bytes of the start code.
        i += 2;
    }
    // Takes in the delimiter and parameter sets ahead of the first slice. With a delimiter at 0,
    // slices at 40 and 5006 and a second delimiter at 5000, starts goes from {40, 5000} to {0,
    // 5000}.
    if (!starts.empty())
        starts.front() = 0;
    std::vector<QByteArray> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        const int end = k + 1 < starts.size() ? starts[k + 1] : stream.size();
        // fromRawData copies nothing: the units point into stream, whose buffer must outlive them
        // unchanged.
        units.push_back(QByteArray::fromRawData(stream.constData() + starts[k], int(end - starts[k])));
    }
    return units;
}

// ADTS frames (length in the header), five to a unit (about 107 ms).
std::vector<QPair<QByteArray, int>> adtsUnits(const QByteArray& stream)
{
    // Each unit carries its frame count, from which the caller derives its duration. The last unit
    // may hold fewer than five frames, and like accessUnits() the units are views into stream.
    std::vector<QPair<QByteArray, int>> units;
    int pos = 0;
    while (pos + 7 <= stream.size()) {
        int end = pos;
        int frames = 0;
        while (frames < 5 && end + 7 <= stream.size()) {
            const auto* h = reinterpret_cast<const quint8*>(stream.constData() + end);
            if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0)
                giveUp("no ADTS frame");
            // The 13-bit frame length, header included, is spread over three bytes. With low bits
            // 0 in h[3], 42 in h[4] and 0xE0 in h[5] it is 42 * 8 + 7 = 343 bytes.
            end += ((h[3] & 0x03) << 11) | (h[4] << 3) | (h[5] >> 5);
            ++frames;
        }
        units.push_back({ QByteArray::fromRawData(stream.constData() + pos, int(end - pos)), frames });
        pos = end;
    }
    return units;
}

// Left by the job for the two ffmpeg benchmarks, which report a ratio only when it is above 0,
// that is, when the job ran before them.
double g_jobSeconds = 0;
double g_ffmpegSeconds = 0;

// Lines of the control connection, and the reply times of keepalives.
class ControlLink
{
public:
    explicit ControlLink(quint16 port)
    {
        // The handler captures this, so a link must stay at its address. A read may end inside a
        // line or bring several: the rest after the last line end waits in m_pending.
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] {
            m_pending += m_socket.readAll();
            int end;
            while ((end = m_pending.indexOf("\r\n")) >= 0) {
                const QByteArray line = m_pending.left(end);
                m_pending.remove(0, end + 2);
                // Replies carry no number, so each is matched with the oldest keepalive still
                // unanswered.
                if (line == "298 KEEPALIVE" && !m_sent.empty()) {
                    replyMs.push_back(double(m_clock.nsecsElapsed() - m_sent.front()) / 1e6);
                    m_sent.pop_front();
                }
                lines.append(line);
            }
        });
        m_clock.start();
        m_socket.connectToHost(QHostAddress::LocalHost, port);
    }
    void send(const QByteArray& line)
    {
        // Stamped before the write, so the reply time covers the whole round trip.
        if (line == "keepalive")
            m_sent.push_back(m_clock.nsecsElapsed());
        m_socket.write(line + "\r\n");
    }
    bool connected() { return m_socket.state() == QAbstractSocket::ConnectedState; }

    // Complete lines without their line ends, in order of arrival; the waits below search them by
    // position.
    QList<QByteArray> lines;
    std::vector<double> replyMs;

private:
    QTcpSocket m_socket;
    QByteArray m_pending;
    QElapsedTimer m_clock;
    std::deque<qint64> m_sent;
};

// Sorts its own copy. For 200 values p = 0.5 picks index 100, and p = 1.0 gives 200, which is
// clamped to 199, the maximum. Without values the result is 0.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

void BM_ExportJobOneHour(benchmark::State& state)
{
    // Both buffers have to live until the benchmark ends, since the units served by the simulator
    // point into them.
    const QByteArray video = readAll(videoInput());
    const QByteArray audio = readAll(audioInput());
    const std::vector<QByteArray> frames = accessUnits(video);
    const std::vector<QPair<QByteArray, int>> audioUnits = adtsUnits(audio);
    std::fprintf(stderr, "%zu video units, %zu audio units\n", frames.size(), audioUnits.size());

    const QString h264Sdp = "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=framerate:25\r\n";
    const QString aacSdp = "v=0\r\nm=audio 0 RTP/AVP 97\r\na=rtpmap:97 AAC/48000\r\n";
    QList<SimulatedUnit> videoList;
    for (size_t i = 0; i < frames.size(); ++i)
        videoList.append({ h264Sdp, rawAt(double(i) / 25.0), rawAt(double(i + 1) / 25.0), frames[i] });
    QList<SimulatedUnit> audioList;
    quint64 samples = 0;
    for (const auto& unit : audioUnits) {
        // An AAC frame holds 1024 samples, so a full unit spans 5120 samples or 106.67 ms. Times
        // come from the running sample count, so rounding does not add up over the hour.
        const quint64 next = samples + 1024 * quint64(unit.second);
        audioList.append({ aacSdp, rawAt(double(samples) / 48000.0), rawAt(double(next) / 48000.0), unit.first });
        samples = next;
    }

    ConfigClientEnvironment env; // the installation and "ZOL_Config.conf"
    PlaybackServerSimulator playback;
    ConfigServiceSimulator config;
    if (!env.isValid() || !playback.listen())
        giveUp("no simulator");
    playback.addStream("Cam/video:0", videoList);
    playback.addStream("Cam/audio:0", audioList);
    playback.setPlaybackUsage(0);
    config.setContents({ ConfigValueForDataStream({ "ActivePlaybackSessions", "Default", "Archive", "127.0.0.1:1" },
        QString::number(playback.controlPort())) });
    if (!config.start())
        giveUp("no configuration simulator");
    env.useServers({ &config });
    const QString root = Configuration::getInstallationDirectory() + "/exports";
    QDir().mkpath(root);
    const quint16 port = FreePort::tcp();
    {
        // The inner scope destroys the settings object, which writes the file to disk before the
        // service is started and reads it.
        QSettings settings(Configuration::getConfigurationDirectory() + "/ZOL_Export.conf", QSettings::IniFormat);
        settings.setValue("RcpExport/OperatorTCPPort", port);
        settings.setValue("General/FilePath", root);
    }

    for (auto _ : state) {
        OwnedProcess service;
        service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        service.start(QCoreApplication::applicationDirPath() + "/ZOL_Export", { "-e" });
        if (!service.waitForStarted())
            giveUp("ZOL_Export did not start");
        std::unique_ptr<ControlLink> link;
        // The service may not listen yet, so every attempt opens a new connection and gives it 500
        // ms to deliver a first line, for 20 s in all. A timeout shows in the greeting check,
        // where value(0) of an empty list is an empty array.
        waitUntil(
            [&] {
                link = std::make_unique<ControlLink>(port);
                return waitUntil([&] { return !link->lines.isEmpty(); }, 500);
            },
            20000);
        if (link->lines.value(0) != "RCP_VD/1.0")
            giveUp("no greeting");

        QTimer keepalive;
        QObject::connect(&keepalive, &QTimer::timeout, [&] { link->send("keepalive"); });
        // Started after the greeting, so the measured time leaves out the start of the process and
        // the connection.
        QElapsedTimer wall;
        wall.start();
        // Asks for 1700000000.000 to 1700003600.000; the 'f' format keeps such large numbers out
        // of exponent notation. The closing word is also the folder listed at the end.
        link->send(QStringLiteral("vdsetscript job 1 0 \"{Cam} 100 0 %1 %2 0\" hour")
                       .arg(kT0, 0, 'f', 3)
                       .arg(kT0 + kMinutes * 60, 0, 'f', 3)
                       .toUtf8());
        // Sent on schedule even while replies are outstanding. If the service is busy until 350
        // ms, the keepalives of 100, 200 and 300 ms show about 250, 150 and 50 ms, so the maximum
        // comes closest to the length of the busy stretch.
        keepalive.start(100);
        const bool ended = waitUntil(
            [&] {
                // The script state counts only after the line reporting 100, so the same state
                // line seen earlier in the job does not end the wait.
                const int done = link->lines.indexOf("271 100 EXPORTPROGRESS");
                return done >= 0 && link->lines.indexOf("231 job 0 0 SCRIPTSTATE", done) >= 0;
            },
            3 * 3600 * 1000);
        g_jobSeconds = double(wall.nsecsElapsed()) / 1e9;
        keepalive.stop();
        if (!ended)
            giveUp("the job did not end");
        // The benchmark is registered with UseManualTime, so this value is what gets reported,
        // without setup or shutdown.
        state.SetIterationTime(g_jobSeconds);
        state.counters["keepalive_p50_ms"] = percentile(link->replyMs, 0.5);
        state.counters["keepalive_p99_ms"] = percentile(link->replyMs, 0.99);
        state.counters["keepalive_max_ms"] = percentile(link->replyMs, 1.0);
        state.counters["keepalives"] = double(link->replyMs.size());
        service.stop(SIGTERM, 60000);
    }
    const QStringList files = QDir(root + "/hour").entryList(QDir::Files);
    std::fprintf(stderr, "exported: %s\n", qPrintable(files.join(", ")));
}

void BM_FfmpegCopySameMaterial(benchmark::State& state)
{
    QTemporaryDir dir;
    for (auto _ : state) {
        QElapsedTimer wall;
        wall.start();
        if (!runFfmpeg({ "-framerate", "25", "-f", "h264", "-i", videoInput(), "-i", audioInput(), "-map", "0", "-map", "1",
                "-c", "copy", dir.filePath("out.mp4") }))
            giveUp("ffmpeg failed");
        g_ffmpegSeconds = double(wall.nsecsElapsed()) / 1e9;
        state.SetIterationTime(g_ffmpegSeconds);
    }
    // Above 1 the job took longer than the plain stream copy.
    if (g_jobSeconds > 0)
        state.counters["job_over_ffmpeg"] = g_jobSeconds / g_ffmpegSeconds;
}

// The fair peer: ffmpeg copying the video and encoding the audio to AAC as the job does (48 kHz
// mono, 128 kbit/s, FFmpeg's own AAC encoder), into one MP4.
void BM_FfmpegFairPeer(benchmark::State& state)
{
    QTemporaryDir dir;
    double seconds = 0;
    for (auto _ : state) {
        QElapsedTimer wall;
        wall.start();
        if (!runFfmpeg({ "-framerate", "25", "-f", "h264", "-i", videoInput(), "-i", audioInput(), "-map", "0", "-map", "1",
                "-c:v", "copy", "-c:a", "aac", "-ar", "48000", "-ac", "1", "-b:a", "128k", dir.filePath("out.mp4") }))
            giveUp("ffmpeg failed");
        seconds = double(wall.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
    }
    if (g_jobSeconds > 0)
        state.counters["job_over_fair_peer"] = g_jobSeconds / seconds;
}

// Benchmarks run in order of registration by default; the job comes first because the other two
// divide its time by theirs.
BENCHMARK(BM_ExportJobOneHour)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_FfmpegCopySameMaterial)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_FfmpegFairPeer)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
