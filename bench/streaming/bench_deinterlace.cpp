// pmDeinterlace on 1080-line yuv420p planes beside a memcpy of the same bytes, the limit of a
// filter that reads and writes every byte once.
#include "streaming/Deinterlace.h"
#include "streaming/FrameBuffer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

FrameBuffer picture(int width, int height)
{
    FrameBuffer frame;
    frame.reallocI420(width, height, width, height);
    for (int i = 0; i < frame.getDataLength(); ++i)
        frame.getData()[i] = uchar(i * 13 + i / 1920);
    return frame;
}

// On a shared machine the fastest of several repetitions is the steadiest figure.
double fastest(const std::vector<double>& values)
{
    return *std::min_element(values.begin(), values.end());
}

int64_t pictureBytes(int width, int height)
{
    return int64_t(width) * height * 3 / 2;
}

void BM_PmDeinterlace(benchmark::State& state)
{
    const bool inPlace = state.range(0) != 0;
    FrameBuffer source = picture(1920, 1080);
    FrameBuffer target = picture(1920, 1080);
    PicturePlanes from = PicturePlanes::fromFrameBuffer(&source);
    PicturePlanes to = PicturePlanes::fromFrameBuffer(inPlace ? &source : &target);
    for (auto _ : state) {
        pmDeinterlace(&to, &from, AV_PIX_FMT_YUV420P, 1920, 1080);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * pictureBytes(1920, 1080));
}
BENCHMARK(BM_PmDeinterlace)->Arg(0)->Arg(1)->ArgName("inPlace")->ComputeStatistics("min", fastest);

void BM_MemcpySameBytes(benchmark::State& state)
{
    FrameBuffer source = picture(1920, 1080);
    FrameBuffer target = picture(1920, 1080);
    const std::size_t bytes = std::size_t(pictureBytes(1920, 1080));
    for (auto _ : state) {
        std::memcpy(target.getData(), source.getData(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(bytes));
}
BENCHMARK(BM_MemcpySameBytes)->ComputeStatistics("min", fastest);

} // namespace
