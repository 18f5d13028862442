// FrameBufferScaler::YUV420P_To_RGB32 beside its limit: sws_scale called directly with the same
// context settings on the same buffers. Mirroring is an extra pass and is measured apart.
#include "streaming/FrameBuffer.h"
#include "streaming/FrameBufferScaler.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

// A picture with gradients in every plane, so that no plane is constant.
FrameBuffer sourcePicture(int width, int height)
{
    FrameBuffer frame;
    frame.reallocI420(width, height, width, height);
    for (int p = 0; p < 3; ++p) {
        const int w = p == 0 ? width : width / 2;
        const int h = p == 0 ? height : height / 2;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                frame.getPlane(p)[y * frame.getPlanePitch(p) + x] = uchar(x + 3 * y + 50 * p);
    }
    return frame;
}

void BM_YUV420P_To_RGB32(benchmark::State& state)
{
    const int sw = int(state.range(0)), sh = int(state.range(1)), tw = int(state.range(2)), th = int(state.range(3));
    const bool mirror = state.range(4) != 0;
    FrameBuffer source = sourcePicture(sw, sh);
    FrameBuffer target;
    target.reallocRGB32(tw, th);
    FrameBufferScaler scaler;
    for (auto _ : state) {
        if (!scaler.YUV420P_To_RGB32(source, &target, ZOL_RECT(0, 0, sw, sh), ZOL_RECT(0, 0, tw, th), mirror, false))
            state.SkipWithError("scaling failed");
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations()); // frames
}

void BM_SwsScaleDirect(benchmark::State& state)
{
    const int sw = int(state.range(0)), sh = int(state.range(1)), tw = int(state.range(2)), th = int(state.range(3));
    FrameBuffer source = sourcePicture(sw, sh);
    FrameBuffer target;
    target.reallocRGB32(tw, th);
    SwsContext* context = sws_getContext(
        sw, sh, AV_PIX_FMT_YUV420P, tw, th, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    const uint8_t* planes[3] = { source.getPlane(0), source.getPlane(1), source.getPlane(2) };
    const int strides[3] = { source.getPlanePitch(0), source.getPlanePitch(1), source.getPlanePitch(2) };
    uint8_t* out = target.getPlane(0);
    const int outStride = target.getPlanePitch(0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(sws_scale(context, planes, strides, 0, sh, &out, &outStride));
        benchmark::ClobberMemory();
    }
    sws_freeContext(context);
    state.SetItemsProcessed(state.iterations());
}

// On a shared machine the fastest of several repetitions is the steadiest figure.
double fastest(const std::vector<double>& values)
{
    return *std::min_element(values.begin(), values.end());
}

} // namespace

// Arguments: source width, height, target width, height, mirror. Ours and the limit alternate, so
// that load changes during the run hit both alike.
BENCHMARK(BM_YUV420P_To_RGB32)->Args({ 1920, 1080, 960, 540, 0 })->ComputeStatistics("min", fastest);
BENCHMARK(BM_SwsScaleDirect)->Args({ 1920, 1080, 960, 540, 0 })->ComputeStatistics("min", fastest);
BENCHMARK(BM_YUV420P_To_RGB32)->Args({ 720, 576, 1920, 1080, 0 })->ComputeStatistics("min", fastest);
BENCHMARK(BM_SwsScaleDirect)->Args({ 720, 576, 1920, 1080, 0 })->ComputeStatistics("min", fastest);
BENCHMARK(BM_YUV420P_To_RGB32)->Args({ 1920, 1080, 960, 540, 1 })->Args({ 720, 576, 1920, 1080, 1 })
    ->ComputeStatistics("min", fastest);
