// The pedal thread through its seam on a virtual clock, on a real pty without a DSR line, and the
// keyboard simulator on a virtual clock.
#include "shell/PedalSwitch.h"
#include "shell/PedalSwitchSimulator.h"

#include "EventLoopHelpers.h"
#include "OwnedProcess.h"
#include "TableRows.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QRegularExpression>

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

using namespace workstation;

namespace {

// A pressed interval of the pedal in virtual milliseconds, [from, to).
using Press = std::pair<int, int>;
// One reported change: virtual millisecond and true for pressed.
using Report = std::pair<int, bool>;

// The line follows the script of presses; the sleep advances the virtual clock and ends the run
// at the script's end.
class ScriptedLine : public PedalSwitch::Line
{
public:
    // The presses are copied, but the clock is only pointed to and has to outlive the line.
    ScriptedLine(const std::vector<Press>& presses, const std::atomic<long long>* clockUs)
        : m_presses(presses)
        , m_clockUs(clockUs)
    {
    }
    bool open(QString*) override { return true; }
    State read(QString*) override
    {
        // The clock counts microseconds and the script milliseconds. As the end of a press is
        // exclusive, { 1000, 1005 } is set for the sample at 1000 and clear for the one at 1010.
        const long long ms = *m_clockUs / 1000;
        for (const Press& press : m_presses) {
            if (ms >= press.first && ms < press.second)
                return State::Set;
        }
        return State::Clear;
    }

private:
    std::vector<Press> m_presses;
    const std::atomic<long long>* m_clockUs;
};

// Runs the real thread to the script's end and returns what it reported. Time moves only through
// the replaced sleep, so five virtual seconds cost hardly any real time. The lambdas hold
// references to locals, which is sound because wait() returns before they go.
std::vector<Report> runScript(const std::vector<Press>& presses, int endMs)
{
    std::atomic<long long> clockUs { 0 };
    // Needs no lock: only the pedal thread writes it, and it is read after that thread has ended.
    std::vector<Report> reports;
    // Both times are in microseconds: 10 ms between samples and 490 ms of hold-off after a report.
    PedalSwitch pedal(QStringLiteral("scripted"), 10000, 490000);
    pedal.setSeam(
        [&](const QString&) { return std::make_unique<ScriptedLine>(presses, &clockUs); },
        [&](int us) {
            clockUs += us;
            // The sleep is the one place where time passes, so the run is ended here. The thread
            // has to check for the interruption after sleeping, or wait() would run into its
            // timeout.
            if (clockUs / 1000 >= endMs)
                pedal.requestInterruption();
        });
    // Direct: recorded in the pedal thread at the virtual time of the report.
    QObject::connect(&pedal, &PedalSwitch::pressed, &pedal, [&] { reports.emplace_back(int(clockUs / 1000), true); },
        Qt::DirectConnection);
    QObject::connect(&pedal, &PedalSwitch::released, &pedal,
        [&] { reports.emplace_back(int(clockUs / 1000), false); }, Qt::DirectConnection);
    pedal.start();
    EXPECT_TRUE(pedal.wait(60000));
    return reports;
}

} // namespace

// A change counts once two samples in a row agree. A press at 1000 is seen at 1000 and 1010 and
// reported at 1010; after 490 ms of hold-off the state is reported again at 1500, changed or not.
// A press at 1004 is first seen at 1010 and reported at 1020. A press that ends at 1300 falls into
// the hold-off, so its release shows only in the report at 1500.
TEST(PedalSwitch, DebouncedReportsOnAVirtualClock)
{
    const struct
    {
        const char* name;
        std::vector<Press> presses;
        std::vector<Report> reports;
    } rows[] = {
        { "bounce between two samples", { { 1003, 1008 } }, {} },
        { "bounce seen by one sample only", { { 1000, 1005 } }, {} },
        { "two-second hold", { { 1000, 3000 } }, { { 1010, true }, { 1500, true }, { 3010, false }, { 3500, false } } },
        { "edge between samples", { { 1004, 3004 } },
            { { 1020, true }, { 1510, true }, { 3020, false }, { 3510, false } } },
        { "short press reported at the end of the hold-off",
            { { 1000, 1300 } }, { { 1010, true }, { 1500, false } } },
        { "edges inside the hold-off are not seen on their own",
            { { 1000, 1100 }, { 1200, 1300 }, { 1400, 2000 } },
            { { 1010, true }, { 1500, true }, { 2010, false }, { 2500, false } } },
        { "never pressed", {}, {} },
    };
    forEachRow(rows, [](const auto& row) { EXPECT_EQ(runScript(row.presses, 5000), row.reports); });
}

TEST(PedalSwitch, AFailingLineEndsTheThreadWithItsError)
{
    struct Broken : PedalSwitch::Line
    {
        explicit Broken(bool opens) : opens(opens) {}
        // Sets the text even when it succeeds. The second round expects "read failed" alone, so
        // the text of a successful open must not be reported.
        bool open(QString* error) override
        {
            *error = QStringLiteral("no such port");
            return opens;
        }
        State read(QString* error) override
        {
            *error = QStringLiteral("read failed");
            // Three good reads come first and the fourth fails, which shows that the thread ends
            // from within its running loop too.
            return ++reads > 3 ? State::Failed : State::Clear;
        }
        bool opens;
        int reads = 0;
    };
    for (const bool opens : { false, true }) {
        PedalSwitch pedal(QStringLiteral("broken"), 10000, 490000);
        // The sleep does nothing, so the loop gets to the failing read without delay.
        pedal.setSeam([&](const QString&) { return std::make_unique<Broken>(opens); }, [](int) {});
        QStringList errors;
        QObject::connect(&pedal, &PedalSwitch::error, &pedal, [&](const QString& msg) { errors << msg; },
            Qt::DirectConnection);
        pedal.start();
        ASSERT_TRUE(pedal.wait(20000)) << opens;
        EXPECT_EQ(errors, QStringList{ opens ? "read failed" : "no such port" });
    }
}

// A pty has no modem control lines: the port reports its error and the thread ends.
TEST(PedalSwitch, APtyWithoutDsrEndsTheThread)
{
    OwnedProcess socat;
    socat.setProcessChannelMode(QProcess::MergedChannels);
    socat.start(QStringLiteral("socat"), { "-d", "-d", "pty,raw,echo=0", "pty,raw,echo=0" });
    ASSERT_TRUE(socat.waitForStarted(10000));
    QString pty;
    static const QRegularExpression ptyName(QStringLiteral("PTY is (/dev/pts/\\d+)"));
    ASSERT_TRUE(waitUntil([&] {
        socat.waitForReadyRead(100);
        const QRegularExpressionMatch match = ptyName.match(QString::fromLocal8Bit(socat.peek(4096)));
        pty = match.captured(1);
        return !pty.isEmpty();
    }));
    PedalSwitch pedal(pty, 10000, 490000);
    QStringList errors;
    // Without a direct connection the error is queued to the test's thread, where the pedal object
    // lives. That is why the case polls with waitUntil() further down: a plain wait() would block
    // this thread and nothing would be delivered.
    QObject::connect(&pedal, &PedalSwitch::error, &pedal, [&](const QString& msg) { errors << msg; });
    pedal.start(QThread::InheritPriority);
    ASSERT_TRUE(waitUntil([&] { return pedal.isFinished(); }, 20000));
    // The thread may have finished while its queued error is still under way, so the arrival is
    // waited for separately.
    ASSERT_TRUE(waitUntil([&] { return !errors.isEmpty(); }));
    EXPECT_EQ(errors.size(), 1);
    // The wording comes from the serial port and the system, so only its presence is checked.
    EXPECT_FALSE(errors.first().isEmpty());
}

namespace {

// The clock is handed over as a plain function, which cannot capture anything, so its time has to
// live outside the test.
quint32 g_virtualMs = 0;

quint32 virtualClock()
{
    return g_virtualMs;
}

} // namespace

TEST(PedalSwitchSimulator, AcceptedPressesToggle)
{
    PedalSwitchSimulator::create(Qt::Key_F1);
    PedalSwitchSimulator::create(Qt::Key_F2); // the first one stays
    PedalSwitchSimulator* simulator = PedalSwitchSimulator::getInstance();
    ASSERT_NE(simulator, nullptr);
    simulator->setClock(&virtualClock);
    QStringList reports;
    QObject::connect(simulator, &PedalSwitchSimulator::pressed, [&] { reports << "pressed"; });
    QObject::connect(simulator, &PedalSwitchSimulator::released, [&] { reports << "released"; });

    // The time is relative to the start of the row, and repeat marks the key events a held key
    // generates.
    struct Key
    {
        int ms;
        int key;
        bool repeat;
    };
    // A press is accepted when at least 100 ms have passed since the one before, accepted or not.
    // With presses at 1000, 1060, 1120 and 1300, the third is dropped: it is 120 ms after the
    // accepted one, but only 60 ms after the second. The last comes 180 ms later and releases.
    // Repeats are ignored by their flag, as a gap of 500 ms would pass the time check. The F2 row
    // also shows that the second create() changed nothing.
    const struct
    {
        const char* name;
        std::vector<Key> keys;
        QStringList reports;
    } rows[] = {
        { "held key repeats", { { 1000, Qt::Key_F1, false }, { 1500, Qt::Key_F1, true }, { 1530, Qt::Key_F1, true } },
            { "pressed" } },
        { "two presses 50 ms apart", { { 1000, Qt::Key_F1, false }, { 1050, Qt::Key_F1, false } }, { "pressed" } },
        { "two presses 99 ms apart", { { 1000, Qt::Key_F1, false }, { 1099, Qt::Key_F1, false } }, { "pressed" } },
        { "two presses 100 ms apart", { { 1000, Qt::Key_F1, false }, { 1100, Qt::Key_F1, false } },
            { "pressed", "released" } },
        { "two presses 150 ms apart", { { 1000, Qt::Key_F1, false }, { 1150, Qt::Key_F1, false } },
            { "pressed", "released" } },
        { "a close press still moves the window", { { 1000, Qt::Key_F1, false }, { 1060, Qt::Key_F1, false },
            { 1120, Qt::Key_F1, false }, { 1300, Qt::Key_F1, false } }, { "pressed", "released" } },
        { "another key", { { 1000, Qt::Key_F2, false }, { 2000, Qt::Key_A, false } }, {} },
    };
    quint32 base = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        reports.clear();
        // Puts each row far behind the last press of the row before, so that its first press is
        // not dropped as too close.
        base += 100000;
        for (const Key& key : row.keys) {
            g_virtualMs = base + quint32(key.ms);
            QKeyEvent event(QEvent::KeyPress, key.key, Qt::NoModifier, QString(), key.repeat);
            simulator->slotKeyPressEvent(&event);
        }
        // Back to released for the next row.
        if (reports.size() % 2 == 1) {
            // An odd number of reports means the simulator is still pressed. One more press, far
            // enough beyond the 100 ms, releases it, and the report it causes is taken out again
            // before the comparison.
            g_virtualMs += 1000;
            QKeyEvent event(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
            simulator->slotKeyPressEvent(&event);
            reports.removeLast();
        }
        EXPECT_EQ(reports, row.reports);
    }
}
