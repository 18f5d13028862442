#ifndef ZOL_BENCH_INDEX_BENCHMAIN_H
#define ZOL_BENCH_INDEX_BENCHMAIN_H

#include <QString>

// The index benchmarks share one main (BenchMain.cpp): a Qt application, the index's debug
// output off, and one temporary folder for the files a run writes, removed at its end.

// The path of name inside that folder.
QString benchFilePath(const QString& name);

#endif // ZOL_BENCH_INDEX_BENCHMAIN_H
