// The request layer's own costs, each beside its limit in the same run: reading a GetProfiles reply
// (eight profiles, a node and three sub-node values each) through the response queries, beside the
// same XQuery work done on QXmlQuery directly; and a UsernameToken header on a fresh request,
// beside the bare SHA-1 of its digest.

#include "onvif/OnvifGenericInterface.h"

#include "common/BenchRun.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QLoggingCategory>
#include <QXmlQuery>
#include <QXmlResultItems>

namespace {

// Two pairs of benchmarks measure what the request layer adds: in each pair the second does the
// core work without the class, so the gap between their rates is the layer's share. Both readers
// take the same text from profilesReply() and compare their tally with kProfiles, so a reader that
// stops early fails instead of looking fast. BenchService gives the first of each pair an object
// to call, working on transactions that the loops create themselves.
const int kProfiles = 8;

// One arg(i) call fills every %1 of a profile, so i = 3 gives prof3, Profile_3, VEC3 and
// VideoEncoder_3, while the video source stays VSC1 throughout.
QString profilesReply()
{
    QString profiles;
    for (int i = 1; i <= kProfiles; ++i)
        profiles += QStringLiteral(
            "<trt:Profiles token=\"prof%1\" fixed=\"true\"><tt:Name>Profile_%1</tt:Name>"
            "<tt:VideoSourceConfiguration token=\"VSC1\"><tt:Name>VideoSourceConfig</tt:Name><tt:UseCount>2"
            "</tt:UseCount><tt:SourceToken>VS1</tt:SourceToken><tt:Bounds x=\"0\" y=\"0\" width=\"1920\" "
            "height=\"1080\"/></tt:VideoSourceConfiguration><tt:VideoEncoderConfiguration token=\"VEC%1\">"
            "<tt:Name>VideoEncoder_%1</tt:Name><tt:UseCount>1</tt:UseCount><tt:Encoding>H264</tt:Encoding>"
            "<tt:Resolution><tt:Width>1920</tt:Width><tt:Height>1080</tt:Height></tt:Resolution><tt:Quality>5"
            "</tt:Quality></tt:VideoEncoderConfiguration></trt:Profiles>")
                        .arg(i);
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<env:Envelope "
                          "xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
                          "xmlns:tt=\"http://www.onvif.org/ver10/schema\" "
                          "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\"><env:Body><trt:GetProfilesResponse>%1"
                          "</trt:GetProfilesResponse></env:Body></env:Envelope>")
        .arg(profiles);
}

class BenchService : public OnvifGenericInterface
{
public:
    BenchService()
        : OnvifGenericInterface(QUrl(QStringLiteral("http://127.0.0.1:9/")), false, QStringLiteral("admin"),
            QStringLiteral("password"), 0)
    {
        setValid(true);
    }
};

void BM_ProfilesThroughTheQueries(benchmark::State& state)
{
    BenchService service;
    const QString reply = profilesReply();
    int profiles = 0;
    for (auto _ : state) {
        // A new transaction per iteration makes the reading start again at the first profile; its
        // fields are filled by hand to look like an answered request.
        OnvifSoapTransaction t;
        t.sent = true;
        t.state = ONVIF_RESULT_OK;
        t.response = reply;
        QString xml;
        QString value;
        // The call moves on to the next profile and returns false after the last; the relative
        // paths below are read from the profile it has just reached.
        while (service.getResponseNode(&t, QStringLiteral("//Profiles"), &xml)) {
            service.getResponseSubNodeValue(&t, QStringLiteral("./@token"), &value);
            service.getResponseSubNodeValue(&t, QStringLiteral("./Name"), &value);
            service.getResponseSubNodeValue(&t, QStringLiteral("./VideoEncoderConfiguration/Encoding"), &value);
            benchmark::DoNotOptimize(value);
            ++profiles;
        }
    }
    // Each iteration must add eight, so 1000 iterations have to end at exactly 8000.
    if (profiles != kProfiles * int(state.iterations()))
        state.SkipWithError("not every profile was read");
    state.counters["profiles/s"] = benchmark::Counter(double(profiles), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ProfilesThroughTheQueries)->MinTime(2.0);

// The same evaluations on the engine, without path rewriting, namespace scan or checks.
void BM_ProfilesOnTheEngineAlone(benchmark::State& state)
{
    const QByteArray reply = profilesReply().toUtf8();
    int profiles = 0;
    const QString subQueries[] = { QStringLiteral("./@token"), QStringLiteral("./*:Name"),
        QStringLiteral("./*:VideoEncoderConfiguration/*:Encoding") };
    for (auto _ : state) {
        // The buffer is declared before the query that reads from it, so it is destroyed after it.
        QBuffer input;
        input.setData(reply);
        input.open(QIODevice::ReadOnly);
        QXmlQuery query;
        // Sharing the name pool lets items found by one query serve as the focus of the other.
        QXmlQuery focus(query.namePool());
        // The variable is bound before setQuery(), because the query text refers to it when it is
        // compiled.
        query.bindVariable(QStringLiteral("inputDocument"), &input);
        query.setQuery(QStringLiteral("declare namespace env = \"http://www.w3.org/2003/05/soap-envelope\";\n"
                                      "doc($inputDocument)//*:Profiles"));
        QXmlResultItems results;
        query.evaluateTo(&results);
        for (QXmlItem item = results.next(); !item.isNull(); item = results.next()) {
            QString xml;
            focus.setFocus(item);
            focus.setQuery(QStringLiteral("./*"));
            focus.evaluateTo(&xml);
            for (const QString& sub : subQueries) {
                // The focus is the context item that the relative path starts from, so it is set
                // before the query.
                focus.setFocus(item);
                focus.setQuery(sub);
                QXmlResultItems values;
                focus.evaluateTo(&values);
                const QXmlItem first = values.next();
                benchmark::DoNotOptimize(first.toNodeModelIndex().model()->stringValue(first.toNodeModelIndex()));
            }
            ++profiles;
        }
    }
    if (profiles != kProfiles * int(state.iterations()))
        state.SkipWithError("not every profile was read");
    state.counters["profiles/s"] = benchmark::Counter(double(profiles), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ProfilesOnTheEngineAlone)->MinTime(2.0);

void BM_UsernameTokenHeader(benchmark::State& state)
{
    BenchService service;
    for (auto _ : state) {
        OnvifSoapTransaction t;
        // Building the request is inside the timed loop, so headers/s covers it as well as the
        // security header.
        service.createRequest(&t, QStringLiteral("http://www.onvif.org/ver10/device/wsdl"),
            QStringLiteral("GetCapabilities"), false);
        service._createWsSecurityBlob(&t);
        benchmark::DoNotOptimize(t.request);
    }
    state.counters["headers/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UsernameTokenHeader)->MinTime(2.0);

// The digest alone: SHA-1 over a 22-byte nonce, a 24-character Created and a password.
void BM_DigestSha1Alone(benchmark::State& state)
{
    // With the 8-byte password the input is 22 + 24 + 8 = 54 bytes, which with SHA-1's padding
    // still fits a single 64-byte block.
    const QByteArray nonce(22, 'n');
    const QByteArray created("2010-09-16T07:50:45.000Z");
    const QByteArray password("password");
    for (auto _ : state) {
        // addData() accumulates, so each digest starts from a new hash object.
        QCryptographicHash sha1(QCryptographicHash::Sha1);
        sha1.addData(nonce);
        sha1.addData(created);
        sha1.addData(password);
        benchmark::DoNotOptimize(sha1.result().toBase64());
    }
    state.counters["headers/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DigestSha1Alone)->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Debug output is switched off before the benchmarks run, so that logging doesn't count in the
    // timings.
    QLoggingCategory::setFilterRules(QStringLiteral("zol.onvif.debug=false\ndefault.debug=false"));
    return runBenchmarks(argc, argv);
}
