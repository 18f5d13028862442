#pragma once

#include <QVector>

class PulseAudioHarness;

// The mixer's output as the harness's "zolfile" PCM receives it (48 kHz stereo s16le), measured in
// windows of 100 ms, a whole number of periods of every tone the sound suites send.
namespace MixerOutput {

constexpr int kRate = 48000;
constexpr int kWindow = 4800;
constexpr qint64 kWindowBytes = kWindow * 4;

// Per window of one side (0 left, 1 right) of stereo samples, the amplitude of a tone.
QVector<double> toneWindows(const QVector<qint16>& stereo, int side, double frequency);
double maximum(const QVector<double>& values);
// The median of the windows in which the tone clearly plays; 0 when it never does.
double heardLevel(const QVector<double>& values);

// Waits until the mixer writes its output file.
bool outputRuns(const PulseAudioHarness& pulse);
// Waits until the output has grown by `ms` more and its last 0.3 s hold none of the tone: what a
// sender that has finished sent is then all in the file.
bool playedOut(const PulseAudioHarness& pulse, double frequency, int ms);
// Everything the mixer has written so far, in whole frames.
QVector<qint16> output(const PulseAudioHarness& pulse);

// Waits until the output has grown by settleMs more, then gives the last spanMs of it (whole
// windows): what plays now. False when the output does not grow.
bool recentOutput(const PulseAudioHarness& pulse, int settleMs, int spanMs, QVector<qint16>* stereo);

} // namespace MixerOutput
