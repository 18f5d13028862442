// One pass of the mixing thread (mix, all three output filters, publication of every group,
// triggerUpdate) with 32 live and 4 playback channels whose queues hold the frames of every range
// asked for, as a fraction of the period it has to fit in (1024 frames at 48 kHz, 21.333 ms).
//
// The mixing thread is stopped first; the benchmark thread then runs the passes itself.
#include "mixer/AudioFrameQueue.h"
#include "mixer/Channel.h"
#include "mixer/Filter.h"
#include "mixer/MixerImpl_p.h"
#include "mixer/MixerUtil.h"
#include "mixer/PlaybackPresentationGroup.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr double kPeriodNs = 1024.0 * 1e9 / 48000.0;
constexpr int kPasses = 2000;

// A channel fed like a live or playback one: its queue is filled, on the first pull, with a tone
// in frames that cover the ranges of the next passes, and every pull takes the frame of its range.
class QueueChannel : public Channel
{
public:
    QueueChannel() : m_queue(NTPTimestamp::fromMilliseconds(5)) { m_muteState = 0; }

    unsigned int getSampleRate() override { return 48000; }
    void deleteLater() override { delete this; }
    void deleteThis() override { delete this; }
    void getData(uchar*, quint64) override {}
    void getData(NTPRange range, uchar* buffer) override
    {
        if (!m_filled) {
            fill(range.begin);
            m_filled = true;
        }
        m_queue.popNextInRange(buffer, range, false);
    }
    NTPTimestamp getCurrentTimestamp() override { return m_queue.getCurrentTimestamp(); }

private:
    void fill(const NTPTimestamp& start)
    {
        std::vector<qint16> frame(AudioFrameQueue::kFrameBytes / 2);
        for (size_t i = 0; i < frame.size(); ++i)
            frame[i] = qint16(3000 * std::sin(2 * M_PI * 1000.0 * double(i) / 48000.0));
        const NTPTimestamp period = NTPTimestamp::fromDivision(1024, 48000);
        NTPTimestamp t = start;
        for (int i = 0; i < kPasses + 200; ++i) {
            m_queue.pushBack(reinterpret_cast<const uchar*>(frame.data()), AudioFrameQueue::kFrameBytes, t);
            t = t + period;
        }
    }

    AudioFrameQueue m_queue;
    bool m_filled = false;
};

void MixerPass(benchmark::State& state)
{
    QTemporaryDir installation;
    QDir().mkpath(installation.path() + QStringLiteral("/etc"));
    QFile conf(installation.path() + QStringLiteral("/etc/ZOL_Mixer.conf"));
    if (!conf.open(QIODevice::WriteOnly) || conf.write("[Mixer]\noutput=null\n") < 0) {
        state.SkipWithError("cannot write the mixer configuration");
        return;
    }
    conf.close();
    qputenv("KWN_ZOL_QOD_BASE_DIR", installation.path().toLocal8Bit());

    MixerImpl mixer(true, true);
    mixer.shutdown();
    const QString playback = QStringLiteral("PLAYBACK");
    {
        QMutexLocker lock(mixer.mixerLock());
        mixer.addPresentationGroup(playback, new PlaybackPresentationGroup(playback));
        for (int i = 0; i < 32; ++i)
            mixer.addChannel(QStringLiteral("LIVE"), new QueueChannel());
        for (int i = 0; i < 4; ++i)
            mixer.addChannel(playback, new QueueChannel());
    }
    mixer.setPosition(playback, NTPTimestamp::fromCurrentTime());
    mixer.setSpeed(playback, 100);
    mixer.play(playback);
    mixer.setLowpassFilterFreq(8000, 2);
    mixer.setHighpassFilterFreq(100, 2);
    mixer.setNotchFilter(1000, 100, 0);
    for (int i = 0; i < 3; ++i)
        mixer.enableFilter(i, true);
    mixer.runPass(); // fills the queues

    double totalNs = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        mixer.runPass();
        totalNs += double(std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::steady_clock::now() - begin).count());
        benchmark::DoNotOptimize(mixer.outputPeriod()[0]);
    }
    state.counters["pass_us"] = benchmark::Counter(totalNs / 1000.0, benchmark::Counter::kAvgIterations);
    state.counters["period_percent"]
        = benchmark::Counter(totalNs / kPeriodNs * 100.0, benchmark::Counter::kAvgIterations);
}
BENCHMARK(MixerPass)->Iterations(kPasses)->Unit(benchmark::kMicrosecond);

} // namespace
