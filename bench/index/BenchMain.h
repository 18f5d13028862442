#ifndef ZOL_BENCH_INDEX_BENCHMAIN_H
#define ZOL_BENCH_INDEX_BENCHMAIN_H

#include <QString>

#include <vector>

namespace benchmark {
class State;
}

// The index benchmarks share one main (BenchMain.cpp): a Qt application, the index's debug
// output off, and one temporary folder for the files a run writes, removed at its end.

// That folder, and the path of name inside it.
QString benchDirectory();
QString benchFilePath(const QString& name);

// The median and the 99th percentile of a run's samples.
struct Percentiles
{
    double p50 = 0;
    double p99 = 0;
};
Percentiles percentiles(std::vector<double> samples);
// The same, as the counters "p50_us" and "p99_us" of state (samples in microseconds).
void reportPercentiles(benchmark::State& state, std::vector<double> microseconds);

#endif // ZOL_BENCH_INDEX_BENCHMAIN_H
