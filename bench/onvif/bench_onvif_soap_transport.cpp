// SOAP requests per second through the transport against the fake camera: eight handles in flight
// from one thread (one device thread, one keep-alive connection), and one request at a time (a
// device thread and a connection each). Beside them curl posts the same envelope over one
// connection to the same camera, the limit of the peer. "connections" counts the camera's
// connections per benchmark run, from its request log.

#include "onvif/OnvifSoapWorker_p.h"

#include "FakeCamera.h"

#include "common/BenchRun.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <deque>
#include <memory>

namespace {

FakeCamera* g_camera = nullptr;
const int kInFlight = 8;
const int kCurlBatch = 200;

QString timeAction()
{
    return QStringLiteral("http://www.onvif.org/ver10/device/wsdl/GetSystemDateAndTime");
}

// The time request, bare (about 200 bytes) or with a UsernameToken header as secured requests carry
// it (about 1.2 kB, beyond the size the HTTP client sends in one write with the header).
QString timeRequest(bool withToken)
{
    const QString token = withToken
        ? QStringLiteral("<Security s:mustUnderstand=\"1\" xmlns=\"http://docs.oasis-open.org/wss/2004/01/"
                         "oasis-200401-wss-wssecurity-secext-1.0.xsd\"><UsernameToken><Username>admin</Username>"
                         "<Password Type=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-"
                         "profile-1.0#PasswordDigest\">tuOSpGlFlIXsozq4HFNeeGeFLEI=</Password><Nonce EncodingType="
                         "\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0#"
                         "Base64Binary\">LKqI6G/AikKCQrN0zqZFlgEAAAAAAA==</Nonce><Created xmlns=\"http://docs."
                         "oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\">2010-09-16T07:"
                         "50:45.000Z</Created></UsernameToken></Security>")
        : QString();
    return QStringLiteral("<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:a=\"http://www.w3."
                          "org/2005/08/addressing\"><s:Header>%1</s:Header><s:Body xmlns:xsi=\"http://www.w3.org/"
                          "2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
                          "<GetSystemDateAndTime xmlns=\"http://www.onvif.org/ver10/device/wsdl\"/></s:Body>"
                          "</s:Envelope>")
        .arg(token);
}

std::unique_ptr<OnvifSoapWorker> startedHandle(const QString& envelope)
{
    auto handle = std::make_unique<OnvifSoapWorker>(
        QUrl(g_camera->url()), timeAction(), envelope, QString(), QString(), false);
    handle->start();
    return handle;
}

int g_lastFailure = 0;

bool finish(OnvifSoapWorker& handle)
{
    const bool waited = handle.wait(0xFFFFFFFFul);
    const int status = handle.getRequestReponse().statusCode;
    if (!waited || status != 200)
        g_lastFailure = waited ? status : -1;
    return waited && status == 200;
}

// Connections the camera saw since the log index.
int connectionsSince(int index)
{
    QSet<int> connections;
    for (const QJsonValue& entry : g_camera->log(index))
        connections.insert(entry.toObject().value(QStringLiteral("conn")).toInt());
    return connections.size();
}

int logSize()
{
    return g_camera->command({ { QStringLiteral("cmd"), QStringLiteral("log") }, { QStringLiteral("since"), 1 << 30 } })
        .value(QStringLiteral("count"))
        .toInt();
}

void setRate(benchmark::State& state, qint64 requests, int logStart)
{
    state.SetItemsProcessed(requests);
    state.counters["requests/s"] = benchmark::Counter(double(requests), benchmark::Counter::kIsRate);
    state.counters["connections"] = connectionsSince(logStart);
}

void BM_SoapEightInFlight(benchmark::State& state)
{
    const QString envelope = timeRequest(state.range(0) != 0);
    const int logStart = logSize();
    std::deque<std::unique_ptr<OnvifSoapWorker>> inFlight;
    for (int i = 0; i < kInFlight; ++i)
        inFlight.push_back(startedHandle(envelope));
    qint64 failures = 0;
    for (auto _ : state) {
        // The oldest is answered first; a new one takes its place before it goes, so the device
        // thread and its connection stay.
        inFlight.push_back(startedHandle(envelope));
        failures += finish(*inFlight.front()) ? 0 : 1;
        inFlight.pop_front();
    }
    while (!inFlight.empty()) {
        failures += finish(*inFlight.front()) ? 0 : 1;
        inFlight.pop_front();
    }
    if (failures)
        state.SkipWithError(qPrintable(QStringLiteral("%1 requests failed, last status %2").arg(failures).arg(g_lastFailure)));
    setRate(state, state.iterations(), logStart);
}
BENCHMARK(BM_SoapEightInFlight)->ArgName("token")->Arg(0)->Arg(1)->UseRealTime()->MinTime(3.0);

void BM_SoapOneAtATime(benchmark::State& state)
{
    const QString envelope = timeRequest(state.range(0) != 0);
    const int logStart = logSize();
    qint64 failures = 0;
    for (auto _ : state) {
        auto handle = startedHandle(envelope);
        failures += finish(*handle) ? 0 : 1;
    }
    if (failures)
        state.SkipWithError("requests failed");
    setRate(state, state.iterations(), logStart);
}
BENCHMARK(BM_SoapOneAtATime)->ArgName("token")->Arg(0)->Arg(1)->UseRealTime()->MinTime(3.0);

// curl posts the envelope kCurlBatch times on one connection per iteration.
void BM_CurlOneConnection(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString body = dir.filePath(QStringLiteral("body.xml"));
    const QString config = dir.filePath(QStringLiteral("urls.conf"));
    QFile bodyFile(body);
    bodyFile.open(QIODevice::WriteOnly);
    bodyFile.write(timeRequest(state.range(0) != 0).toUtf8());
    bodyFile.close();
    QFile configFile(config);
    configFile.open(QIODevice::WriteOnly);
    for (int i = 0; i < kCurlBatch; ++i)
        configFile.write(QStringLiteral("url = \"%1\"\noutput = \"/dev/null\"\n").arg(g_camera->url()).toUtf8());
    configFile.close();

    const int logStart = logSize();
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        QProcess curl;
        curl.start(QStringLiteral("curl"),
            { QStringLiteral("-s"), QStringLiteral("-H"),
                QStringLiteral("Content-Type: application/soap+xml; charset=utf-8; action=\"%1\"").arg(timeAction()),
                QStringLiteral("--data-binary"), QLatin1Char('@') + body, QStringLiteral("--config"), config });
        if (!curl.waitForFinished(120000) || curl.exitCode() != 0) {
            state.SkipWithError("curl failed");
            break;
        }
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
    setRate(state, state.iterations() * kCurlBatch, logStart);
    state.counters["connections per batch"] = double(state.counters["connections"]) / double(state.iterations());
}
BENCHMARK(BM_CurlOneConnection)->ArgName("token")->Arg(0)->Arg(1)->UseManualTime()->MinTime(3.0);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Every step of the transport writes a debug line with the whole envelope.
    QLoggingCategory::setFilterRules(QStringLiteral("zol.onvif.debug=false\ndefault.debug=false"));
    FakeCamera camera;
    QString problem;
    if (!camera.start(&problem)) {
        qCritical("%s", qPrintable(problem));
        return 1;
    }
    g_camera = &camera;
    return runBenchmarks(argc, argv);
}
