#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

// Audio made and measured by ffmpeg and ffprobe, the outside oracle of the mixer's tests.
namespace AudioFixtures {

// Runs "ffmpeg -hide_banner -nostdin -loglevel error -y <arguments>"; false with ffmpeg's
// output in *error when it fails.
bool ffmpeg(const QStringList& arguments, QString* error);
// ffmpeg's output for the arguments, written to a temporary file and read back; empty (with
// *error) on failure. The arguments end where the output file name would stand.
QByteArray ffmpegOutput(const QStringList& arguments, QString* error);

struct Packet
{
    qint64 pos = 0;
    int size = 0;
};
// The packets that ffprobe's demuxer cuts from the file (formatArguments before -i, e.g. "-f"
// "s16be"), in file order; empty (with *error) on failure.
QList<Packet> packets(const QString& path, const QStringList& formatArguments, QString* error);

QByteArray readFile(const QString& path);
bool writeFile(const QString& path, const QByteArray& bytes);

// A canonical 44-byte WAV header of 16-bit mono PCM at the rate, saying dataSize, in front of the
// sample bytes (the RIFF size fits the bytes that follow).
QByteArray canonicalWav(quint32 rate, quint32 dataSize, const QByteArray& samples);

// Signed 16-bit samples of host-order bytes and back.
QVector<qint16> samples(const QByteArray& bytes);
QByteArray bytes(const QVector<qint16>& samples);

// Signal-to-noise ratio in dB of test against reference over their common part, with test
// shifted by the lag in -maxLag..maxLag that fits best on the first 8192 samples after the skip
// (written to *lag when given). Leading and trailing skip samples of the reference are left out.
double snrDb(
    const QVector<qint16>& reference, const QVector<qint16>& test, int maxLag, int skip, int* lag = nullptr);

// The peak amplitude of the sine at frequency (Hz) in all the samples at rate (Hz), by the
// windowed form below; about 1 % off for a few hundred samples or more when the tone is not a
// whole number of periods long.
double toneAmplitude(const QVector<qint16>& samples, double frequency, double rate);
// The root-mean-square value of the samples (0 for none).
double rms(const QVector<qint16>& samples);

// Where needle (at least 1 sample) first stands in haystack, or -1.
int indexOf(const QVector<qint16>& haystack, const QVector<qint16>& needle);

// The amplitude of one frequency in samples[begin, begin + count) (Goertzel): a sine of amplitude A
// that fills the window gives about A. 0 for a window outside the samples.
double toneAmplitude(const QVector<qint16>& samples, int begin, int count, double frequency, double rate);
// The middle of the first window (count samples, moved on by step from `from`) in which the tone
// reaches the amplitude threshold, or -1: where a tone starts, to about step samples.
int toneOnset(const QVector<qint16>& samples, int from, int count, int step, double frequency, int rate,
    double threshold);

} // namespace AudioFixtures
