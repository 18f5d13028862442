#include "BenchRun.h"

#include <QCoreApplication>

// The main of every benchmark program without set-up of its own. The application gives the
// simulators, sockets and queued signals this thread's event loop.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return runBenchmarks(argc, argv);
}
