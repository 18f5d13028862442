/*
 * Holds what the index benchmarks share: main creates the temporary folder and publishes it
 * through s_dir before any benchmark runs, and the helpers hand out paths in it and turn samples
 * into counters.
 */
#include "BenchMain.h"

#include "common/BenchRun.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <algorithm>

namespace {
QTemporaryDir* s_dir = nullptr;
}

QString benchDirectory()
{
    return s_dir->path();
}

QString benchFilePath(const QString& name)
{
    return s_dir->filePath(name);
}

// Needs at least one sample. For 200 samples it picks the sorted indexes 100 and 198.
Percentiles percentiles(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return { samples[samples.size() / 2], samples[std::min(samples.size() - 1, samples.size() * 99 / 100)] };
}

void reportPercentiles(benchmark::State& state, std::vector<double> microseconds)
{
    const Percentiles p = percentiles(std::move(microseconds));
    state.counters["p50_us"] = p.p50;
    state.counters["p99_us"] = p.p99;
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("zol.index.debug=false"));
    QTemporaryDir dir;
    s_dir = &dir;
    return runBenchmarks(argc, argv);
}
