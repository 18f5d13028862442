#pragma once

namespace benchmark {
class BenchmarkReporter;
}

// How every benchmark program runs its benchmarks: the benchmark flags read, an unknown argument
// refused (exit code 1), the runs shown through display (the console when null), and the
// benchmark library shut down. Returns the exit code. BenchMain.cpp holds the plain main (a Qt
// core application, then this); a program that needs more set-up writes its own main and ends
// with this.
int runBenchmarks(int argc, char** argv, benchmark::BenchmarkReporter* display = nullptr);
