// Audio units into the AAC temporary of an exported stream, in audio seconds per second of wall
// time, beside ffmpeg transcoding the same A-law to AAC at the same bit rate in the same run
// (process start included: that is what running it costs). Input: 60 s of a 1 kHz sine made by
// ffmpeg, as 20 ms A-law units (8 kHz) or as ADTS AAC frames (48 kHz).
#include "export/RcpExportStream.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kSeconds = 60;

QTemporaryDir& workDirectory()
{
    static QTemporaryDir dir;
    return dir;
}

bool runFfmpeg(const QStringList& arguments)
{
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", QStringList { "-hide_banner", "-nostdin", "-loglevel", "error", "-y" } + arguments);
    return ffmpeg.waitForFinished(600000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

// The input file in the format, made once.
QString input(const QString& name, const QStringList& encode)
{
    const QString path = workDirectory().filePath(name);
    if (!QFile::exists(path)
        && !runFfmpeg(QStringList { "-f", "lavfi", "-i",
                          QStringLiteral("sine=frequency=1000:sample_rate=48000:duration=%1").arg(kSeconds), "-ac",
                          "1" }
                + encode + QStringList { path })) {
        std::fprintf(stderr, "ffmpeg could not make %s\n", qPrintable(path));
        std::exit(1);
    }
    return path;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QList<QByteArray> alawUnits()
{
    const QByteArray alaw = readAll(input("in.alaw", { "-ar", "8000", "-f", "alaw" }));
    QList<QByteArray> units;
    for (int offset = 0; offset < alaw.size(); offset += 160)
        units.append(alaw.mid(offset, 160));
    return units;
}

// ADTS frames by their header's frame length.
QList<QByteArray> aacUnits()
{
    const QByteArray adts = readAll(input("in.aac", { "-c:a", "aac", "-b:a", "64k", "-f", "adts" }));
    QList<QByteArray> units;
    for (int offset = 0; offset + 7 <= adts.size();) {
        const auto* h = reinterpret_cast<const unsigned char*>(adts.constData() + offset);
        const int length = ((h[3] & 0x03) << 11) | (h[4] << 3) | (h[5] >> 5);
        if (length < 7)
            break;
        units.append(adts.mid(offset, length));
        offset += length;
    }
    return units;
}

NTPTimestamp at(double ms)
{
    return NTPTimestamp::fromMicroseconds(3900000000000000ULL + quint64(ms * 1000.0));
}

void exportUnits(benchmark::State& state, const QList<QByteArray>& units, const QString& sdp, double unitMs)
{
    QLoggingCategory::setFilterRules("*.debug=false");
    const double audioSeconds = units.size() * unitMs / 1000.0;
    for (auto _ : state) {
        RcpExportStream stream("Bench", "audio:0", workDirectory().filePath("out"));
        stream.initialize();
        stream.setRange(NTPRange(at(0), at(units.size() * unitMs)));
        for (int i = 0; i < units.size(); ++i)
            stream.onUnit(quint64(i), quint64(units.size()), sdp, at(i * unitMs), at((i + 1) * unitMs), units[i], false);
        stream.finished();
        stream.release();
    }
    state.counters["audio_s_per_s"]
        = benchmark::Counter(audioSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ExportStreamALawUnits(benchmark::State& state)
{
    exportUnits(state, alawUnits(), "v=0\r\nm=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n", 20.0);
}

void BM_ExportStreamAacUnits(benchmark::State& state)
{
    exportUnits(state, aacUnits(), "v=0\r\nm=audio 0 RTP/AVP 97\r\na=rtpmap:97 AAC/48000\r\n", 1024.0 / 48.0);
}

// The peer: ffmpeg -f alaw -ar 8000 -i x -ar 48000 -ac 1 -c:a aac -b:a 64k t.m4a
void BM_FFmpegALawToAac(benchmark::State& state)
{
    const QString alaw = input("in.alaw", { "-ar", "8000", "-f", "alaw" });
    const QString output = workDirectory().filePath("t.m4a");
    for (auto _ : state) {
        if (!runFfmpeg({ "-f", "alaw", "-ar", "8000", "-i", alaw, "-ar", "48000", "-ac", "1", "-c:a", "aac", "-b:a",
                "64k", output }))
            state.SkipWithError("ffmpeg failed");
    }
    state.counters["audio_s_per_s"]
        = benchmark::Counter(double(kSeconds) * double(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_ExportStreamALawUnits)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExportStreamAacUnits)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FFmpegALawToAac)->Unit(benchmark::kMillisecond)->UseRealTime();
