// Units larger than a playback channel decodes, from the playback-server simulator, with the
// test's resident memory watched. ASan's quarantine of freed blocks (256 MB by default) would count
// as resident: this suite runs with it off (tests/mixer/CMakeLists.txt).
#include "PlaybackGroupRig.h"

#include "HeapProbe.h"
#include "LogCapture.h"
#include "RecordedMedia.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

using namespace PlaybackRig;

} // namespace

// MP2 units of 20 MB and 30 MB (the one-second unit repeated) among units of a second: each is
// refused with a warning and skipped (the channel asks for the unit after it), so the seconds of
// the small units play and theirs are silent; the test's peak resident memory stays below 200 MB.
TEST(PlaybackUnitLimits, OversizedUnitsAreSkipped)
{
    QTemporaryDir dir;
    RecordedMedia media = RecordedMedia::mp2(dir.path(), kT0, 6.0, 1000, kToneHz);
    ASSERT_TRUE(media.error.isEmpty()) << qPrintable(media.error);
    ASSERT_GE(media.units.size(), 5);
    int oversizedBytes[2] = { 20000000, 30000000 };
    for (int i = 0; i < 2; ++i) {
        SimulatedUnit& unit = media.units[1 + 2 * i];
        // A whole number of the unit's own frames, about that size.
        unit.repeat = oversizedBytes[i] / unit.data.size();
        oversizedBytes[i] = unit.repeat * unit.data.size();
    }
    LogCapture log;
    HeapProbe::LargestAllocation largest;
    PlaybackGroupRig rig;
    ASSERT_TRUE(rig.listen(media.units));
    rig.add();
    ASSERT_TRUE(rig.waitForStreamInfo(spanOf(media.units)));
    rig.driver.setWaitForAnswers(true);
    rig.api([&](quint64 clock) {
        rig.group->setPosition(raw(kT0), clock);
        rig.group->play(clock);
    });
    rig.driver.runPasses(passesFor(5.0));

    const auto requests = rig.server.unitRequests();
    ASSERT_GE(requests.size(), 5);
    for (int i = 1; i < 5; ++i) {
        EXPECT_EQ(requests[i].type, 2) << i;
        EXPECT_EQ(requests[i].time, media.units[i - 1].begin) << i;
    }
    for (const int bytes : oversizedBytes)
        EXPECT_EQ(log.count(QtWarningMsg,
                      QStringLiteral("Radio1: unit of %1 bytes refused; a unit of MPA is decoded whole up to 4096000 "
                                     "bytes")
                          .arg(bytes)),
            1);
    // The middle period of each unit's second: the tone in units 0, 2 and 4, silence in 1 and 3.
    const auto passes = rig.driver.passes();
    for (int unit = 0; unit < 5; ++unit) {
        const int pass = int((unit + 0.5) * 375 / 8);
        ASSERT_LT(pass, int(passes.size()));
        const double amplitude = periodTone(passes[pass].samples);
        if (unit % 2 == 0)
            EXPECT_GE(amplitude, kToneThreshold) << "unit " << unit;
        else
            EXPECT_LT(amplitude, kSilenceThreshold) << "unit " << unit;
    }
    // Nothing allocated near what the units would decode to (96 bytes per byte: 2.9 GB); the
    // largest blocks are the received unit and its copy.
    if (HeapProbe::LargestAllocation::available()) {
        EXPECT_LT(largest.largest(), size_t(64) << 20);
    }
    EXPECT_LT(HeapProbe::peakResidentBytes(), size_t(200) << 20);
}
