// Buffer pool and byte FIFO costs. The FIFO's limit is the memcpy baseline: its bytes must be
// copied in and out once each, so the baseline does the same two copies per block.
#include "DynamicByteFifo.h"
#include "SharedBufferPool.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

SharedBufferPool* sharedPool()
{
    static SharedBufferPool* pool = new SharedBufferPool; // lives for the whole run
    return pool;
}

void BM_SharedBufferPool_AcquireRelease(benchmark::State& state)
{
    SharedBufferPool* pool = sharedPool();
    for (auto _ : state) {
        SharedPoolBuffer buffer = pool->getBuffer();
        benchmark::DoNotOptimize(buffer.getVariableBuffer());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SharedBufferPool_AcquireRelease)->Threads(1)->Threads(8)->UseRealTime();

void BM_SharedPoolBuffer_CopyDrop(benchmark::State& state)
{
    static SharedPoolBuffer shared = sharedPool()->getBuffer();
    for (auto _ : state) {
        SharedPoolBuffer copy = shared;
        benchmark::DoNotOptimize(copy.getVariableBuffer());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SharedPoolBuffer_CopyDrop)->Threads(1)->Threads(8)->UseRealTime();

void BM_DynamicByteFifo_PutGet(benchmark::State& state)
{
    const unsigned block = unsigned(state.range(0));
    DynamicByteFifo fifo(4096, 1000);
    std::vector<unsigned char> in(block, 0x5a), out(block);
    // Keep some bytes queued so that puts and gets straddle chunk borders as in real use.
    std::vector<unsigned char> backlog(64 * 1024 + 123, 0x11);
    fifo.put(backlog.data(), unsigned(backlog.size()), false);
    for (auto _ : state) {
        fifo.put(in.data(), block, false);
        fifo.get(out.data(), block);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * block);
}
BENCHMARK(BM_DynamicByteFifo_PutGet)->Arg(188)->Arg(1316)->Arg(4096)->Arg(65536);

void BM_Memcpy_InAndOut(benchmark::State& state)
{
    const std::size_t block = std::size_t(state.range(0));
    std::vector<unsigned char> in(block, 0x5a), staging(block), out(block);
    for (auto _ : state) {
        std::memcpy(staging.data(), in.data(), block);
        benchmark::ClobberMemory();
        std::memcpy(out.data(), staging.data(), block);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(block));
}
BENCHMARK(BM_Memcpy_InAndOut)->Arg(188)->Arg(1316)->Arg(4096)->Arg(65536);

} // namespace
