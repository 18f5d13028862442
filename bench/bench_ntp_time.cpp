/*
 * Times the conversions of NTPTimestamp to and from milliseconds, QDateTime and hex text. Each
 * benchmark builds its inputs before the timed loop, all from the one series that
 * sampleMilliseconds makes, so set-up cost stays out of the result. The loops pick inputs with i++
 * & 1023, which ties them to a series of exactly 1024 values: a shorter one would be read past its
 * end.
 */
#include "NTPTimestamp.h"

#include <benchmark/benchmark.h>

#include <QDateTime>

#include <array>
#include <vector>

namespace {

std::vector<quint64> sampleMilliseconds()
{
    std::vector<quint64> values;
    quint64 v = Q_UINT64_C(3791939696789);
    for (int i = 0; i < 1024; ++i) {
        values.push_back(v);
        // Steps run from 40 to 46 ms and repeat every seven values (301 ms in all), so
        // neighbouring inputs differ and the compiler cannot reduce the loop to one constant
        // conversion.
        v += 40 + quint64(i % 7);
    }
    return values;
}

std::vector<NTPTimestamp> sampleTimestamps()
{
    std::vector<NTPTimestamp> values;
    for (quint64 ms : sampleMilliseconds())
        values.push_back(NTPTimestamp::fromMilliseconds(ms));
    return values;
}

void BM_FromMilliseconds(benchmark::State& state)
{
    const auto values = sampleMilliseconds();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(NTPTimestamp::fromMilliseconds(values[i++ & 1023]));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FromMilliseconds);

void BM_ToMilliseconds(benchmark::State& state)
{
    const auto values = sampleTimestamps();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(values[i++ & 1023].toMilliseconds());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ToMilliseconds);

void BM_FromDateTime(benchmark::State& state)
{
    std::vector<QDateTime> values;
    for (const NTPTimestamp& t : sampleTimestamps())
        values.push_back(t.toDateTime());
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(NTPTimestamp::fromDateTime(values[i++ & 1023]));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FromDateTime);

void BM_ToDateTime(benchmark::State& state)
{
    const auto values = sampleTimestamps();
    size_t i = 0;
    for (auto _ : state) {
        QDateTime dt = values[i++ & 1023].toDateTime();
        benchmark::DoNotOptimize(dt);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ToDateTime);

void BM_ToHex(benchmark::State& state)
{
    const auto values = sampleTimestamps();
    // Exactly the 16 characters that BM_FromHex also reserves for each value; there is no room for
    // a terminator.
    char out[16];
    size_t i = 0;
    for (auto _ : state) {
        values[i++ & 1023].toHex(out);
        benchmark::DoNotOptimize(out);
        // Makes the compiler treat the characters as read, so the writes into out are not dropped.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ToHex);

void BM_FromHex(benchmark::State& state)
{
    std::vector<std::array<unsigned char, 16>> values;
    for (const NTPTimestamp& t : sampleTimestamps()) {
        std::array<unsigned char, 16> hex{};
        t.toHex(reinterpret_cast<char*>(hex.data()));
        values.push_back(hex);
    }
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(NTPTimestamp::fromHex(values[i++ & 1023].data()));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FromHex);

} // namespace
