/*
 * Runs the registered benchmarks; Initialize first removes the flags it knows, so whatever remains
 * in argv counts as unknown.
 */
#include "BenchRun.h"

#include <benchmark/benchmark.h>

int runBenchmarks(int argc, char** argv, benchmark::BenchmarkReporter* display)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (display)
        benchmark::RunSpecifiedBenchmarks(display);
    else
        benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
