/*
 * Judges what the mixer plays from its growing output file alone. The waits turn milliseconds into
 * a byte count and poll until the file is that much longer. Samples taken from the file go through
 * toneWindows, whose amplitudes maximum or heardLevel reduce to one number.
 */
#include "MixerOutput.h"

#include "AudioFixtures.h"
#include "EventLoopHelpers.h"
#include "PulseAudioHarness.h"

#include <QFileInfo>

#include <algorithm>

namespace MixerOutput {

QVector<double> toneWindows(const QVector<qint16>& stereo, int side, double frequency)
{
    QVector<qint16> mono;
    mono.reserve(stereo.size() / 2);
    for (int i = side; i < stereo.size(); i += 2)
        mono.append(stereo[i]);
    QVector<double> out;
    // A rest shorter than a window is dropped: 10000 samples per side give two windows and leave
    // 400 unused.
    for (int begin = 0; begin + kWindow <= mono.size(); begin += kWindow)
        out.append(AudioFixtures::toneAmplitude(mono, begin, kWindow, frequency, kRate));
    return out;
}

double maximum(const QVector<double>& values)
{
    return values.isEmpty() ? 0.0 : *std::max_element(values.begin(), values.end());
}

double heardLevel(const QVector<double>& values)
{
    QVector<double> heard;
    for (double v : values)
        if (v > 100.0)
            heard.append(v);
    if (heard.isEmpty())
        return 0.0;
    std::sort(heard.begin(), heard.end());
    // For an even count this takes the upper middle value: index 2 of four.
    return heard.at(heard.size() / 2);
}

bool outputRuns(const PulseAudioHarness& pulse)
{
    return waitUntil([&] { return pulse.outputFileTail(kWindowBytes).size() == kWindowBytes; }, 20000);
}

namespace {

qint64 outputSize(const PulseAudioHarness& pulse)
{
    return QFileInfo(pulse.outputFile()).size();
}

bool grown(const PulseAudioHarness& pulse, int ms)
{
    // Four bytes per stereo frame, so 300 ms adds 57600 bytes.
    const qint64 until = outputSize(pulse) + qint64(kRate) * 4 * ms / 1000;
    return waitUntil([&] { return outputSize(pulse) >= until; }, 20000);
}

} // namespace

bool playedOut(const PulseAudioHarness& pulse, double frequency, int ms)
{
    if (!grown(pulse, ms))
        return false;
    // Growth is awaited first because an empty tail has a maximum of 0 and would pass as silence.
    return waitUntil(
        [&] {
            const QVector<qint16> tail = AudioFixtures::samples(pulse.outputFileTail(3 * kWindowBytes));
            return maximum(toneWindows(tail, 0, frequency)) < 100.0
                && maximum(toneWindows(tail, 1, frequency)) < 100.0;
        },
        20000);
}

QVector<qint16> output(const PulseAudioHarness& pulse)
{
    QByteArray bytes = AudioFixtures::readFile(pulse.outputFile());
    // Cuts a half-written frame, so left and right stay paired: 10 bytes become 8.
    bytes.truncate(bytes.size() / 4 * 4);
    return AudioFixtures::samples(bytes);
}

bool recentOutput(const PulseAudioHarness& pulse, int settleMs, int spanMs, QVector<qint16>* stereo)
{
    if (!grown(pulse, settleMs))
        return false;
    // Rounds down to whole windows but keeps one: 250 ms gives two, 50 ms one.
    const int windows = std::max(1, spanMs * kRate / 1000 / kWindow);
    *stereo = AudioFixtures::samples(pulse.outputFileTail(windows * kWindowBytes));
    return true;
}

} // namespace MixerOutput
