// Lines per second into the day's log file, by one and by eight threads, beside the same lines
// written with one plain write() each. Both write into files of a temporary installation.
#include "LogMessageHandler.h"

#include "common/BenchRun.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

const char kText[] = "benchmark line with a little payload to look like a real message";
int s_plainFd = -1;

void BM_LogLine(benchmark::State& state)
{
    for (auto _ : state)
        qWarning("%s", kText);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogLine)->Threads(1)->Threads(8)->UseRealTime();

void BM_PlainWrite(benchmark::State& state)
{
    // The same bytes as a log line: time stamp, thread, level, text, CR LF.
    char line[256];
    const int length = std::snprintf(line, sizeof(line), "[2024-03-05T10:00:00.123][0x%08x]: WARNING : %s\r\n",
        unsigned(gettid()), kText);
    for (auto _ : state) {
        if (write(s_plainFd, line, size_t(length)) != length)
            state.SkipWithError("write failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainWrite)->Threads(1)->Threads(8)->UseRealTime();

bool writeSettings(const QString& base)
{
    // Quotas as wide as they go, so the log never closes its file during the run.
    if (!QDir().mkpath(base + "/etc"))
        return false;
    QFile settings(base + "/etc/BenchLog.conf");
    if (!settings.open(QIODevice::WriteOnly))
        return false;
    settings.write("[Logging]\nCheckFileSize=2047\nBandwidthCheckInterval=35791\nMaxLoggingBandwidth=2097151\n");
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir base;
    if (!base.isValid() || !writeSettings(base.path()))
        return 1;
    qputenv("KWN_ZOL_QOD_BASE_DIR", QFile::encodeName(base.path()));
    if (!LogMessageHandler::install(QStringLiteral("BenchLog"), nullptr, 60, false))
        return 1;
    s_plainFd = open(QFile::encodeName(base.path() + "/plain.log").constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
        0644);
    if (s_plainFd < 0)
        return 1;

    const int code = runBenchmarks(argc, argv);

    close(s_plainFd);
    LogMessageHandler::remove();
    return code;
}
