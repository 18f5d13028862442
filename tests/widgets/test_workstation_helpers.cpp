// The helpers, process-wide objects and profile values the panels share with the workstation.
#include "widgets/blinktimer.h"
#include "widgets/channeltypes.h"
#include "widgets/singlechannel.h"
#include "widgets/streammapping.h"
#include "widgets/sumchannel.h"
#include "widgets/timezone.h"
#include "widgets/workstationhelpers.h"

#include "TestInstallation.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>

namespace {

struct CodePositionCase
{
    // Path as given, with slashes, backslashes or both.
    const char* file;
    int line;
    const char* function;
    const char* expected;
};

// Whichever separator comes last counts: "mixed/dir\c.cpp" gives "c.cpp". A path that ends in a
// separator leaves an empty name, so the line number follows the blank directly as ":3".
const CodePositionCase kCodePositions[] = {
    { "src/a/b.x", 12, "f", "ZOL_Workstation b.x:12 f" },
    { "C:\\x\\b.x", 12, "f", "ZOL_Workstation b.x:12 f" },
    { "b.x", 7, "g", "ZOL_Workstation b.x:7 g" },
    { "mixed/dir\\c.cpp", 0, "h::i", "ZOL_Workstation c.cpp:0 h::i" },
    { "trailing/", 3, "j", "ZOL_Workstation :3 j" },
};

TEST(WorkstationHelpers, CodePositionKeepsTheFileNameAfterTheLastSeparator)
{
    for (const CodePositionCase& c : kCodePositions)
        EXPECT_EQ(getCodePosition(c.file, c.line, c.function), QString::fromUtf8(c.expected)) << c.file;
}

struct ChannelNameCase
{
    const char* name;
    // Index of the character that starts the second line.
    int lineBreak;
    const char* expected;
};

// The break is inserted when the index is at least 0 and less than the length. No character is
// dropped: "Kanal Nord" at 5 keeps its blank at the start of the second line. For "abc", 0 still
// breaks but 3 does not, and an empty name never does.
const ChannelNameCase kChannelNames[] = {
    { "Kanal Nord", 5, "Kanal\n Nord" },
    { "Kanal Nord", 15, "Kanal Nord" },
    { "abc", 1, "a\nbc" },
    { "abc", 0, "\nabc" },
    { "abc", 3, "abc" },
    { "abc", -1, "abc" },
    { "", 0, "" },
};

TEST(WorkstationHelpers, ChannelNameBreaksInsideTheNameOnly)
{
    for (const ChannelNameCase& c : kChannelNames) {
        ChannelName name;
        name.name = QString::fromUtf8(c.name);
        name.lineBreak = c.lineBreak;
        EXPECT_EQ(name.displayName(), QString::fromUtf8(c.expected)) << c.name << " at " << c.lineBreak;
        // The same break on another text: the mapping's display name.
        ChannelName other;
        // The name stays empty here: the overload takes its text from the argument and just the
        // break position from the object.
        other.lineBreak = c.lineBreak;
        EXPECT_EQ(other.displayName(QString::fromUtf8(c.name)), QString::fromUtf8(c.expected));
    }
    const ChannelName defaults;
    // With this default, names of up to 15 characters stay on one line.
    EXPECT_EQ(defaults.lineBreak, 15);
    EXPECT_EQ(defaults.volume, 0);
}

struct EarCase
{
    bool left;
    bool right;
    // 1 for no ear, plus 1 for the left and plus 2 for the right, so both give 4.
    int earState;
};

const EarCase kEars[] = {
    { false, false, 1 },
    { true, false, 2 },
    { false, true, 3 },
    { true, true, 4 },
};

// Both directions are checked, from the buttons to the number and back, so the two conversions
// cannot drift apart.
TEST(WorkstationHelpers, EarStateFollowsTheTwoButtons)
{
    for (const EarCase& c : kEars) {
        EXPECT_EQ(ChannelState::earStateOf(c.left, c.right), c.earState);
        ChannelState state;
        state.earState = c.earState;
        EXPECT_EQ(state.leftEar(), c.left) << c.earState;
        EXPECT_EQ(state.rightEar(), c.right) << c.earState;
    }
}

struct MappingCase
{
    const char* id;
    const char* expected;
};

// An id is split into a base and an optional mark at its end. "cam1(l)" looks up "cam1" and
// appends "(l)" to the result, with the mark's case kept. An unmapped base returns the id
// unchanged.
const MappingCase kMappings[] = {
    { "cam1(S)", "Tor(S)" },
    { "cam1(l)", "Tor(l)" },
    { "cam1(s)", "Tor(s)" },
    { "cam1", "Tor" },
    { "cam2(S)", "cam2(S)" },
    { "cam2", "cam2" },
    { "", "" },
    { "cam1(X)", "cam1(X)" }, // not a mark: the whole id is the base
    { "cam1(S)x", "cam1(S)x" }, // the mark must end the id
    { "(S)", "(S)" }, // empty base, not mapped
};

TEST(WorkstationHelpers, StreamMappingMapsTheBaseAndKeepsTheMark)
{
    StreamMapping mapping;
    QSignalSpy changed(&mapping, &StreamMapping::changed);
    mapping.defineMapping({ { QStringLiteral("cam1"), QStringLiteral("Tor") } });
    // One signal for each call, not for each entry.
    EXPECT_EQ(changed.count(), 1);
    for (const MappingCase& c : kMappings)
        EXPECT_EQ(mapping.displayName(QString::fromUtf8(c.id)), QString::fromUtf8(c.expected)) << c.id;

    // Replacing a key: one signal, the new name; lookups never add entries.
    mapping.defineMapping({ { QStringLiteral("cam1"), QStringLiteral("Hof") } });
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(mapping.displayName(QStringLiteral("cam1(S)")), QStringLiteral("Hof(S)"));
    // An empty list still emits changed(), which brings the count to 3.
    mapping.defineMapping({});
    EXPECT_EQ(changed.count(), 3);
    // When a key occurs twice in one call, the later entry wins. The call emits once, the fourth
    // signal, so clear() makes it five.
    mapping.defineMapping({ { QStringLiteral("a"), QStringLiteral("1") }, { QStringLiteral("a"), QStringLiteral("2") } });
    EXPECT_EQ(mapping.displayName(QStringLiteral("a")), QStringLiteral("2"));

    mapping.clear();
    EXPECT_EQ(changed.count(), 5);
    EXPECT_EQ(mapping.displayName(QStringLiteral("cam1(S)")), QStringLiteral("cam1(S)"));
}

struct PrivateServerCase
{
    const char* fileText; // null: no file
    bool expected;
};

// A missing file, group or key counts as false, just like an explicit false.
const PrivateServerCase kPrivateServer[] = {
    { nullptr, false },
    // QSettings keeps the group "General" as "[%General]" in INI files.
    { "[%General]\nPrivateServer=true\n", true },
    { "[%General]\nPrivateServer=false\n", false },
    { "[%General]\nOther=1\n", false },
    { "[RECORD]\nOperatorTCPPort=4270\n", false },
};

TEST(WorkstationHelpers, PrivateServerFollowsTheServerSettingsFile)
{
    for (const PrivateServerCase& c : kPrivateServer) {
        // Made anew for each case, so the case without a file does not meet one written by the
        // case before.
        TestInstallation installation;
        ASSERT_TRUE(installation.isValid());
        if (c.fileText) {
            ASSERT_TRUE(installation.writeConfigurationFile(QStringLiteral("ZOL_Server.conf"), c.fileText));
        }
        EXPECT_EQ(isPrivateServerConfigured(), c.expected) << (c.fileText ? c.fileText : "no file");
    }
}

TEST(WorkstationHelpers, SettingsAreTheApplicationsFileKeptAndSynced)
{
    TestInstallation installation;
    ASSERT_TRUE(installation.isValid());
    // The name follows the running program, so the test must derive it in the same way instead of
    // fixing it.
    const QString fileName = QCoreApplication::applicationName() + QStringLiteral(".conf");
    ASSERT_TRUE(installation.writeConfigurationFile(fileName, "[AudioWindow]\ntrafficColor=#00ff00\n"));
    QSettings* settings = getSettings();
    ASSERT_NE(settings, nullptr);
    // Repeated calls give the same object, so its address can be compared across calls.
    EXPECT_EQ(settings, getSettings());
    EXPECT_EQ(settings->value(QStringLiteral("AudioWindow/trafficColor")).toString(), QStringLiteral("#00ff00"));
    // Another writer's change is seen at the next call (QSettings notices a change by size and time).
    ASSERT_TRUE(installation.writeConfigurationFile(fileName, "[AudioWindow]\ntrafficColor=#ff0000\nairtimeColor=#0000ff\n"));
    // The second text has one more key, so the file's size differs even if both writes fall on the
    // same time stamp. The call to getSettings() does the sync, so reading through the kept
    // pointer alone would not guarantee the new value.
    EXPECT_EQ(getSettings()->value(QStringLiteral("AudioWindow/trafficColor")).toString(), QStringLiteral("#ff0000"));
}

TEST(WorkstationHelpers, ProcessWideObjectsStartWithTheirInitialValues)
{
    SumChannel* sum = SumChannel::getInstance();
    EXPECT_EQ(sum, SumChannel::getInstance());
    EXPECT_EQ(sum->side, 2);
    EXPECT_FALSE(sum->radioSumUsed || sum->announcementSumUsed || sum->videoOnSum);
    QSignalSpy sumUsage(sum, &SumChannel::usageChanged);
    // The flags are plain fields: setting one notifies nobody until the writer emits
    // usageChanged().
    sum->radioSumUsed = true;
    EXPECT_EQ(sumUsage.count(), 0); // writers emit themselves
    // The object ends here and the pointer held in sum must not be used again. The next
    // getInstance() builds a new one with the initial values.
    SumChannel::destroy();
    EXPECT_FALSE(SumChannel::getInstance()->radioSumUsed);
    // The check above has created another instance; it is removed so that no state reaches later
    // tests.
    SumChannel::destroy();

    SingleChannel* single = SingleChannel::getInstance();
    EXPECT_EQ(single, SingleChannel::getInstance());
    EXPECT_FALSE(single->radioSingleUsed || single->announcementSingleUsed || single->intercomConferenceActive);
    SingleChannel::destroy();

    TimeZone* zone = TimeZone::getInstance();
    // The zone letter and the offset belong together: 'Z' is UTC, hence 0 seconds.
    EXPECT_EQ(zone->zone, QLatin1Char('Z'));
    EXPECT_EQ(zone->offsetSeconds, 0);
    TimeZone::destroy();

    QTimer* blink = BlinkTimer::getInstance();
    EXPECT_EQ(blink, BlinkTimer::getInstance());
    // Fetching the timer does not start it; that is left to its users.
    EXPECT_FALSE(blink->isActive());
    // Without a parent, Qt's object tree does not delete the timer, so destroy() has to end it.
    EXPECT_EQ(blink->parent(), nullptr);
    BlinkTimer::destroy();
}

} // namespace
