// The cost of reading one WS-Discovery reply (ZOL_OnvifWrapper::processResponse, regular
// expressions in the facade's thread) on a typical ProbeMatch and on crafted datagrams that any
// host on the network may send: of the largest UDP size (refused by their length) and of the
// longest length the facade reads. Beside them, the floor: the typical reply's parts found by
// plain substring searches.

#include "onvif/ZOL_OnvifWrapper.h"

#include "OnvifTestText.h"

#include "common/BenchRun.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QRegExp>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const int kDatagram = 65507; // the largest UDP payload over IPv4
const int kBound = 8192;     // the longest reply the facade reads

using OnvifTestText::discoveryReply;

QString match(const QString& types, const QString& scopes, const QString& xaddrs)
{
    return OnvifTestText::probeMatch(xaddrs, scopes, types);
}

const QString kTypes = QStringLiteral("dn:NetworkVideoTransmitter");
const QString kScopes = QStringLiteral("onvif://www.onvif.org/type/video_encoder onvif://www.onvif.org/name/Fake%20Camera "
                                       "onvif://www.onvif.org/hardware/FC100 onvif://www.onvif.org/location/");
const QString kXAddrs = QStringLiteral("http://192.168.1.20/onvif/device_service");

// Fills a part up to size bytes with repeats of unit.
QString filled(const QString& around, const QString& unit, int size)
{
    const int room = size - around.toUtf8().size() + 2; // "%1" is replaced
    return unit.repeated(qMax(0, room / unit.size()));
}

QString typical()
{
    return match(kTypes, kScopes, kXAddrs);
}

// Thousands of "Types" tokens and no NetworkVideoTransmitter.
QString manyTypesTokens(int size)
{
    const QString around = match(QStringLiteral("%1"), kScopes, kXAddrs);
    return match(filled(around, QStringLiteral("d:Types "), size), kScopes, kXAddrs);
}

// A valid type, then thousands of name scope prefixes without a value.
QString longScopes(int size)
{
    const QString around = match(kTypes, QStringLiteral("%1"), kXAddrs);
    return match(kTypes, filled(around, QStringLiteral("onvif://www.onvif.org/name/ "), size), kXAddrs);
}

// A valid type, then thousands of XAddrs start tags that are never closed.
QString unclosedAddresses(int size)
{
    const QString around = match(kTypes, kScopes, QStringLiteral("%1"));
    return match(kTypes, kScopes, filled(around, QStringLiteral("<XAddrs>"), size));
}

// Thousands of XAddrs elements, each with an address.
QString manyAddresses(int size)
{
    const QString around = discoveryReply(QStringLiteral("<d:Types>dn:NetworkVideoTransmitter</d:Types>%1"));
    return discoveryReply(QStringLiteral("<d:Types>dn:NetworkVideoTransmitter</d:Types>")
        + filled(around, QStringLiteral("<d:XAddrs>http://192.0.2.1/o</d:XAddrs>"), size));
}

void run(benchmark::State& state, const QString& reply)
{
    ZOL_OnvifWrapper wrapper;
    const QHostAddress sender(QStringLiteral("192.0.2.9"));
    for (auto _ : state)
        benchmark::DoNotOptimize(wrapper.processResponse(reply, sender));
    state.counters["bytes"] = double(reply.toUtf8().size());
    state.counters["replies/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_TypicalProbeMatch(benchmark::State& state)
{
    run(state, typical());
}
BENCHMARK(BM_TypicalProbeMatch)->MinTime(1.0);

// The crafted datagrams, one row each.
struct Crafted
{
    const char* name;
    QString (*make)(int size);
};

const Crafted kCrafted[] = {
    { "thousands of Types tokens", &manyTypesTokens },
    { "thousands of name scope prefixes", &longScopes },
    { "thousands of unclosed XAddrs", &unclosedAddresses },
    { "thousands of XAddrs elements", &manyAddresses },
};
const int kCraftedKinds = int(sizeof(kCrafted) / sizeof(kCrafted[0]));

// Arguments: the row, the size in bytes.
void BM_Crafted(benchmark::State& state)
{
    const Crafted& crafted = kCrafted[state.range(0)];
    state.SetLabel(crafted.name);
    run(state, crafted.make(int(state.range(1))));
}
BENCHMARK(BM_Crafted)->Unit(benchmark::kMillisecond)->ArgsProduct({ benchmark::CreateDenseRange(0, kCraftedKinds - 1, 1), { kDatagram, kBound } });

// What the length bound saves: the reply's patterns themselves, as the facade writes them, on a
// crafted datagram of the full size, without the bound.
void BM_PatternsOnFullSizeDatagram(benchmark::State& state)
{
    const Crafted& crafted = kCrafted[state.range(0)];
    state.SetLabel(crafted.name);
    const QString text = QStringLiteral("<root>") + crafted.make(kDatagram) + QStringLiteral("</root>");
    for (auto _ : state) {
        QRegExp types(QStringLiteral("<.*\\bTypes\\b.*>.*\\bNetworkVideoTransmitter\\b.*</.*\\bTypes\\b.*>"));
        QRegExp name(QStringLiteral(".*\\bonvif://www\\.onvif\\.org/name/\\b([\\w%_-]+)[ <].*"));
        QRegExp hardware(QStringLiteral(".*\\bonvif://www\\.onvif\\.org/hardware/\\b(\\w+)[ <].*"));
        QRegExp xaddrs(QStringLiteral("<.*\\bXAddrs\\b.*>(.*)</.*\\bXAddrs.*\\b>"));
        xaddrs.setMinimal(true);
        benchmark::DoNotOptimize(types.exactMatch(text));
        benchmark::DoNotOptimize(name.exactMatch(text));
        benchmark::DoNotOptimize(hardware.exactMatch(text));
        for (int position = xaddrs.indexIn(text, 0); position >= 0;
             position = xaddrs.indexIn(text, position + qMax(xaddrs.matchedLength(), 1)))
            benchmark::DoNotOptimize(xaddrs.cap(1));
    }
}
BENCHMARK(BM_PatternsOnFullSizeDatagram)->Unit(benchmark::kMillisecond)->DenseRange(0, kCraftedKinds - 1);

// The floor: the typical reply's parts found by plain substring searches, no pattern at all.
void BM_TypicalBySubstringSearch(benchmark::State& state)
{
    const QString reply = typical();
    for (auto _ : state) {
        const int types = reply.indexOf(QLatin1String("NetworkVideoTransmitter"));
        const int name = reply.indexOf(QLatin1String("onvif://www.onvif.org/name/"));
        const int start = reply.indexOf(QLatin1String("XAddrs>"));
        const int end = reply.indexOf(QLatin1String("</"), start);
        benchmark::DoNotOptimize(types + name);
        benchmark::DoNotOptimize(reply.midRef(start + 7, end - start - 7).split(QLatin1Char(' ')));
    }
    state.counters["replies/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TypicalBySubstringSearch)->MinTime(1.0);

// Prints the runs as usual and keeps their cost per reply, so that the ratios to the typical
// reply come out of the same run.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        benchmark::ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0)
                m_costs.push_back({ run.benchmark_name(), run.report_label,
                    run.real_accumulated_time / double(run.iterations) });
    }

    void printRatios() const
    {
        const auto typical = std::find_if(m_costs.cbegin(), m_costs.cend(),
            [](const Cost& cost) { return cost.name.rfind("BM_TypicalProbeMatch", 0) == 0; });
        if (typical == m_costs.cend())
            return;
        std::printf("\ncost per reply beside the typical ProbeMatch (%.2f us):\n", typical->seconds * 1e6);
        for (const Cost& cost : m_costs)
            if (&cost != &*typical)
                std::printf("  %-44s %-36s %12.2f us  %10.3f x\n", cost.name.c_str(), cost.label.c_str(),
                    cost.seconds * 1e6, cost.seconds / typical->seconds);
    }

private:
    struct Cost
    {
        std::string name;
        std::string label;
        double seconds; // per reply
    };
    std::vector<Cost> m_costs;
};

} // namespace

int main(int argc, char** argv)
{
    QLoggingCategory::setFilterRules(QStringLiteral("zol.onvif.debug=false"));
    QCoreApplication app(argc, argv);
    RatioReporter reporter;
    const int code = runBenchmarks(argc, argv, &reporter);
    reporter.printRatios();
    return code;
}
