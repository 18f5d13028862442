// AudioConverter throughput against its limit: libsamplerate's src_process called directly with
// the same converter type on the same samples (already as floats, so the G.711 and float steps
// are the converter's own overhead). Items are input samples; each pair runs on the same data.
#include "mixer/AudioConverter.h"
#include "mixer/G711.h"

#include <benchmark/benchmark.h>

#include <samplerate.h>

#include <cmath>
#include <vector>

namespace {

struct Path
{
    unsigned from;
    unsigned to;
    bool fromALaw;
    bool toALaw;
    int blockSamples; // input samples per call, as the callers hand them over
};

// 0: a live A-law payload to the mixer, 1: the microphone to A-law, 2: a 44.1 kHz file to the mixer.
const Path kPaths[] = {
    { 8000, 48000, true, false, 160 },
    { 48000, 8000, false, true, 1024 },
    { 44100, 48000, false, false, 1024 },
};
constexpr int kQuality = 2; // fastest sinc, as the decoders and the microphone path use it
constexpr int kBlocks = 64;

std::vector<short> tone(int samples, unsigned rate)
{
    std::vector<short> out(size_t(samples), 0);
    for (int i = 0; i < samples; ++i)
        out[size_t(i)] = short(std::lround(12000.0 * std::sin(2.0 * M_PI * 440.0 * i / rate)));
    return out;
}

void BM_AudioConverter(benchmark::State& state)
{
    _G711_SetALawMode(false, false, 0x55, 0x55);
    const Path& path = kPaths[state.range(0)];
    const int total = path.blockSamples * kBlocks;
    const std::vector<short> samples = tone(total, path.from);
    std::vector<unsigned char> source;
    for (short s : samples) {
        if (path.fromALaw) {
            source.push_back(_G711_Linear2ALaw(s));
        } else {
            source.push_back(static_cast<unsigned char>(s & 0xFF));
            source.push_back(static_cast<unsigned char>((s >> 8) & 0xFF));
        }
    }
    const unsigned inBytes = path.fromALaw ? 1 : 2;
    AudioConverter converter(path.from, path.to, false, path.fromALaw, path.toALaw, 1.0, 20480, kQuality);
    std::vector<unsigned char> out(size_t(path.blockSamples) * 14 + 4096);
    for (auto _ : state) {
        for (int block = 0; block < kBlocks; ++block) {
            quint32 length = 0;
            converter.convert(source.data() + size_t(block) * path.blockSamples * inBytes,
                unsigned(path.blockSamples) * inBytes, out.data(), &length);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * total);
}
BENCHMARK(BM_AudioConverter)->DenseRange(0, 2)->ArgName("path");

void BM_SrcProcess(benchmark::State& state)
{
    const Path& path = kPaths[state.range(0)];
    const int total = path.blockSamples * kBlocks;
    std::vector<float> input;
    for (short s : tone(total, path.from))
        input.push_back(float(path.fromALaw ? _G711_ALaw2Linear(_G711_Linear2ALaw(s)) : s) / 32767.0f);
    const double ratio = double(path.to) / path.from;
    std::vector<float> output(size_t(path.blockSamples * (ratio + 1.0)) + 64);
    int error = 0;
    // The same type as the converter's quality 2.
    SRC_STATE* resampler = src_new(SRC_SINC_FASTEST, 1, &error);
    for (auto _ : state) {
        for (int block = 0; block < kBlocks; ++block) {
            SRC_DATA data {};
            data.data_in = input.data() + size_t(block) * path.blockSamples;
            data.data_out = output.data();
            data.input_frames = path.blockSamples;
            data.output_frames = long(output.size());
            data.src_ratio = ratio;
            src_process(resampler, &data);
            benchmark::DoNotOptimize(output.data());
        }
    }
    src_delete(resampler);
    state.SetItemsProcessed(int64_t(state.iterations()) * total);
}
BENCHMARK(BM_SrcProcess)->DenseRange(0, 2)->ArgName("path");

} // namespace

