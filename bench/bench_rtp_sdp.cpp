// Throughput of the media wire formats: RTP packet views and session-description parses.
#include "RTPPacket.h"
#include "SDP.h"

#include <benchmark/benchmark.h>

#include <QString>
#include <QStringList>

#include <cstring>
#include <vector>

namespace {

const unsigned kPacketSize = 1400;

std::vector<unsigned char> makePacket(bool withExtension)
{
    std::vector<unsigned char> packet(kPacketSize, 0x5A);
    const unsigned char header[12] = {0x80, 0x60, 0x12, 0x34, 0x00, 0x01, 0x5F, 0x90, 0xCA, 0xFE, 0xBA, 0xBE};
    std::memcpy(packet.data(), header, sizeof header);
    if (withExtension) {
        // Sets the RTP extension bit, so the first byte becomes 0x90. The extension then takes 4 +
        // 2 * 4 = 12 bytes after the fixed header, its words keeping the 0x5A fill, and by the RTP
        // layout the payload starts at byte 24 instead of 12: 1376 bytes instead of 1388.
        packet[0] |= 0x10;
        // Extension header: profile 0xBEDE, 2 words.
        const unsigned char extension[4] = {0xBE, 0xDE, 0x00, 0x02};
        std::memcpy(packet.data() + 12, extension, sizeof extension);
    }
    return packet;
}

void validateViews(benchmark::State& state, bool withExtension)
{
    std::vector<unsigned char> packet = makePacket(withExtension);
    const unsigned char* bytes = packet.data();
    for (auto _ : state) {
        // Hides the pointer's value from the compiler in each round; otherwise it could work out
        // the view once and move it out of the loop.
        benchmark::DoNotOptimize(bytes);
        const RTPPacket view(bytes, packet.size());
        benchmark::DoNotOptimize(view.isHeaderValid());
        benchmark::DoNotOptimize(view.getPayloadSize());
    }
    // Checked once, outside the timing: a rejected packet would measure an early way out, so the
    // run is reported as an error instead of as a fast time.
    if (!RTPPacket(bytes, packet.size()).isHeaderValid())
        state.SkipWithError("the benchmark packet is not valid");
    state.SetItemsProcessed(state.iterations());
}

void BM_RtpView(benchmark::State& state)
{
    validateViews(state, false);
}
BENCHMARK(BM_RtpView);

void BM_RtpViewWithExtension(benchmark::State& state)
{
    validateViews(state, true);
}
BENCHMARK(BM_RtpViewWithExtension);

// A description as a recorded H.264 stream carries it.
QString streamDescription(int variant)
{
    return QStringLiteral("v=0\r\n"
                          "o=- %1 1 IN IP4 127.0.0.1\r\n"
                          "s=Camera\r\n"
                          "c=IN IP4 127.0.0.1\r\n"
                          "t=0 0\r\n"
                          "a=tool:libavformat\r\n"
                          "m=video 5004 RTP/AVP 96\r\n"
                          "b=AS:2000\r\n"
                          "a=rtpmap:96 H264/90000\r\n"
                          "a=fmtp:96 packetization-mode=1; sprop-parameter-sets=Z2QAH6zZQFAFuhAAAAMAEAAAAwPI8YMZYA==,"
                          "aOvjyyLA; profile-level-id=64001F\r\n"
                          "a=framerate:25\r\n"
                          "a=tesrum-name:Gate 1\r\n"
                          "a=tesrum-decoderconfig:AAAAAWdkAB+s2UBQBboQAAADABAAAAMDyPGDGWA=\r\n"
                          "a=textoverlay:0:10:20:Gate 1\r\n")
        .arg(variant);
}

// Parses one text over and over. The call before the loop puts it into the emptied cache, so no
// timed round pays for the first parse.
void BM_SdpParseWarm(benchmark::State& state)
{
    SDP::resetCache();
    const QString text = streamDescription(0);
    SDP::fromSDPString(text);
    for (auto _ : state) {
        SDP sdp = SDP::fromSDPString(text);
        benchmark::DoNotOptimize(sdp);
    }
    state.SetItemsProcessed(state.iterations());
    // Leaves no entry behind for whichever benchmark runs next in this process.
    SDP::resetCache();
}
BENCHMARK(BM_SdpParseWarm);

// Every text is new to the cache: a full parse plus the insertion.
void BM_SdpParseCold(benchmark::State& state)
{
    const int kTexts = 8192; // below the purge threshold, so no purge runs
    QStringList texts;
    // The texts differ only in the number on their o= line, so each costs about the same to parse
    // yet is a different string.
    for (int i = 0; i < kTexts; ++i)
        texts << streamDescription(i);
    SDP::resetCache();
    int next = 0;
    for (auto _ : state) {
        // With all 8192 texts used, the next one would be found in the cache. Emptying it makes
        // text 0 new again for round 8193, and the paused timer keeps the clearing out of the
        // result.
        if (next == kTexts) {
            state.PauseTiming();
            SDP::resetCache();
            next = 0;
            state.ResumeTiming();
        }
        SDP sdp = SDP::fromSDPString(texts.at(next++));
        benchmark::DoNotOptimize(sdp);
    }
    state.SetItemsProcessed(state.iterations());
    SDP::resetCache();
}
BENCHMARK(BM_SdpParseCold);

} // namespace
