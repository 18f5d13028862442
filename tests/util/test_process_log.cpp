/*
 * Runs the process log against a temporary installation and checks what reaches the day files on
 * disk, the chained message handler and standard error. The fixture swaps the log's monotonic and
 * UTC clocks for variables that the tests move by hand, so day changes, quotas and repeat
 * intervals need no waiting. A typical test writes a settings file, installs the log, emits Qt
 * messages, then reads the day file back and parses it with regular expressions. The log's state
 * is static and shared between tests, so settings must be written before the install that reads
 * them, and the log must be removed before the next install. The fatal message test runs in a
 * child process, because such a message ends the process that logs it.
 */
#include "LogMessageHandler.h"

#include "ChildEntry.h"
#include "MessageCapture.h"
#include "OwnedProcess.h"
#include "StderrCapture.h"
#include "TestInstallation.h"
#include "TimeZoneRerun.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QSemaphore>
#include <QThread>

#include <unistd.h>

#include <cstdio>
#include <memory>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// Part of the log file names and, with ".conf" added, the name of the settings file, so both
// follow from this one value.
const QString kApp = QStringLiteral("LogTest");

// The clocks the log reads, moved by hand.
quint32 s_monotonicMs = 0;
// Usually set in UTC. The time zone test stores a local time here on purpose, and then date() may
// differ from the UTC day.
QDateTime s_utcNow;
quint32 testMonotonic()
{
    return s_monotonicMs;
}
QDateTime testUtc()
{
    return s_utcNow;
}

// What the chained handler received.
QMutex s_chainMutex;
// Guarded by s_chainMutex, because a message may be logged from a worker thread and the chain then
// runs on that thread.
QStringList s_chained;
void recordingChain(QtMsgType, const QMessageLogContext&, const QString& message)
{
    QMutexLocker locker(&s_chainMutex);
    s_chained << message;
}

void report(const QString& text)
{
    LogMessageHandler::report(text);
}

// The type as int: 255 is no value of QtMsgType, so it is never stored as one.
void emitMessage(int type, const QString& text)
{
    if (type == LogMessageHandler::ReportLevel)
        LogMessageHandler::report(text);
    else
        qt_message_output(QtMsgType(type), QMessageLogContext(), text);
}

// A file that cannot be opened gives the same empty result as an empty file, so a test that must
// tell them apart checks for existence itself.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Lines without their CR LF; the last element is what follows the last CR LF.
QList<QByteArray> splitLines(const QByteArray& content)
{
    // "a\r\nb" gives {"a", "b"}, while "a\r\nb\r\n" gives the same two elements: content that ends
    // in CR LF adds no empty last element. The line counts in the tests rely on this.
    QList<QByteArray> lines;
    int start = 0;
    for (int end = content.indexOf("\r\n"); end >= 0; end = content.indexOf("\r\n", start)) {
        lines << content.mid(start, end - start);
        // Skips both bytes of the CR LF, so the next search cannot find the same line end again.
        start = end + 2;
    }
    if (start < content.size())
        lines << content.mid(start);
    return lines;
}

struct LogLine
{
    QString time;
    QString thread;
    QString level;
    QString text;
};

// Captures time, thread id in hex, level and text. The level is exactly eight characters wide,
// padded with blanks, so "WARNING " and "CRITICAL" both fit while an unpadded level would not
// match.
const QRegularExpression kMessageLine(QStringLiteral(
    "^\\[(\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3})\\]\\[0x([0-9a-f]{8,})\\]: (.{8}): (.*)$"));
// Headers carry no thread field: a colon follows the time directly, where a message line has
// "[0x". No line can therefore match both patterns.
const QRegularExpression kHeaderLine(QStringLiteral("^\\[(\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3})\\]: "
                                                    "(APPSTART|CONTINUE|ERROR): (.*)$"));

// "LEVEL: text" of every message line of the file, headers left out.
QStringList messageLines(const QString& path)
{
    // The padding of the level is trimmed, so "WARNING : w" in the file comes back as "WARNING:
    // w". Lines that do not match the pattern are skipped silently, so a test of the exact format
    // must read the raw lines instead.
    QStringList found;
    for (const QByteArray& line : splitLines(readAll(path))) {
        const QRegularExpressionMatch match = kMessageLine.match(QString::fromUtf8(line));
        if (match.hasMatch())
            found << match.captured(3).trimmed() + QStringLiteral(": ") + match.captured(4);
    }
    return found;
}

QStringList headerKeywords(const QString& path)
{
    // Keeps the order of the file. The tests expect APPSTART from an install, CONTINUE from a
    // change of day and ERROR when a quota closes the file.
    QStringList found;
    for (const QByteArray& line : splitLines(readAll(path))) {
        const QRegularExpressionMatch match = kHeaderLine.match(QString::fromUtf8(line));
        if (match.hasMatch())
            found << match.captured(2);
    }
    return found;
}

QString hostName()
{
    return QHostInfo::localHostName();
}

// Gives each test its own installation directory, a fixed time and an empty chain record. The log
// itself is not installed here, because many tests must write settings first.
class ProcessLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_installation.isValid());
        // Not zero, because fillUpToCheckSize() takes a check time of 0 to mean that no quota
        // check has run yet.
        s_monotonicMs = 1000;
        s_utcNow = QDateTime(QDate(2024, 3, 5), QTime(10, 0, 0, 123), Qt::UTC);
        LogMessageHandler::setClocks(&testMonotonic, &testUtc);
        // These two are static and outlive a test. Remembered messages or a sweep time left by an
        // earlier test would be compared with a clock that has just gone back to 1000.
        LogMessageHandler::m_hideCyclicalF.clear();
        LogMessageHandler::m_lastCompleteCyclicalCheckF = 0;
        QMutexLocker locker(&s_chainMutex);
        s_chained.clear();
    }

    // Also runs after a failed ASSERT in the test body, so a test that stops early does not leave
    // its log installed for the next one.
    void TearDown() override
    {
        LogMessageHandler::remove();
        LogMessageHandler::setClocks(nullptr, nullptr);
    }

    // Puts the given keys under the [Logging] section and has to be called before install(). An
    // empty argument gives a section without keys, which the tables use for the defaults.
    bool writeSettings(const QByteArray& logging)
    {
        return m_installation.writeConfigurationFile(kApp + QStringLiteral(".conf"), "[Logging]\n" + logging);
    }

    bool install(unsigned days = 60, QtMessageHandler chain = &recordingChain)
    {
        return LogMessageHandler::install(kApp, chain, days, false);
    }

    QString logPath(const QDate& day) const
    {
        // The arg() call with several strings replaces all markers in one pass, so a percent sign
        // in the directory or host name is not taken for another marker. For the fixture's date
        // the name ends in "_20240305.log".
        return QStringLiteral("%1/%2_%3_%4.log")
            .arg(m_installation.logDirectory(), kApp, hostName(), day.toString(QStringLiteral("yyyyMMdd")));
    }
    // Matches the file in use only while s_utcNow holds UTC. With a local time near midnight the
    // date may be that of the neighbouring day, so such tests call logPath() with a fixed date.
    QString todaysLog() const { return logPath(s_utcNow.date()); }

    QStringList chained() const
    {
        // Returns a copy made under the lock, so the caller can compare it while other threads may
        // still log.
        QMutexLocker locker(&s_chainMutex);
        return s_chained;
    }

    TestInstallation m_installation;
};

TEST_F(ProcessLogTest, FileOpensWithStartHeaderAndLinesFollowTheFormat)
{
    ASSERT_TRUE(install());
    ASSERT_TRUE(LogMessageHandler::isInstalled());
    EXPECT_EQ(LogMessageHandler::filename(s_utcNow), todaysLog());
    EXPECT_EQ(QFileInfo(todaysLog()).fileName(), QStringLiteral("%1_%2_20240305.log").arg(kApp, hostName()));

    qWarning("a warning with %d", 42);
    qCritical("a critical");
    qDebug("a debug line that the default levels reject");
    report(QStringLiteral("a report"));

    const QList<QByteArray> lines = splitLines(readAll(todaysLog()));
    // The start header and three messages: the debug line is rejected by the default levels, and
    // the final CR LF adds no element.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(QString::fromUtf8(lines[0]),
        QStringLiteral("[2024-03-05T10:00:00.123]: APPSTART: ********************************** Logfile %1 of ZOL "
                       "Application: LogTest ***************************************")
            .arg(todaysLog()));

    const char* const expected[][2] = {
        {"WARNING ", "a warning with 42"}, {"CRITICAL", "a critical"}, {"REPORT  ", "a report"}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i][1]);
        // The offset of one skips the start header.
        const QRegularExpressionMatch match = kMessageLine.match(QString::fromUtf8(lines[i + 1]));
        ASSERT_TRUE(match.hasMatch()) << lines[i + 1].constData();
        EXPECT_EQ(match.captured(1), QStringLiteral("2024-03-05T10:00:00.123"));
        EXPECT_EQ(match.captured(2).toUInt(nullptr, 16), unsigned(getpid())); // the main thread's kernel id
        EXPECT_EQ(match.captured(3), QLatin1String(expected[i][0]));
        EXPECT_EQ(match.captured(4), QLatin1String(expected[i][1]));
    }
    // Every line ends in CR LF.
    EXPECT_TRUE(readAll(todaysLog()).endsWith("a report\r\n"));
    // The chain comes after the filter: the rejected debug line is missing here as well as in the
    // file.
    EXPECT_EQ(chained(), (QStringList{"a warning with 42", "a critical", "a report"}));
}

TEST_F(ProcessLogTest, ThreadFieldIsTheKernelIdOfTheLoggingThread)
{
    ASSERT_TRUE(install());
    // Two semaphores hold the worker at a known point: "logged" says that its message has been
    // handled, "mayEnd" keeps the thread alive until its id has been looked up under /proc. A
    // finished thread would have no task entry there any more.
    QSemaphore logged;
    QSemaphore mayEnd;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        qWarning("from the worker");
        logged.release();
        mayEnd.acquire();
    }));
    worker->start();
    logged.acquire();

    // While the worker lives its id is one of this process's tasks.
    QString workerId;
    for (const QByteArray& line : splitLines(readAll(todaysLog()))) {
        const QRegularExpressionMatch match = kMessageLine.match(QString::fromUtf8(line));
        if (match.hasMatch() && match.captured(4) == QLatin1String("from the worker"))
            workerId = match.captured(2);
    }
    ASSERT_FALSE(workerId.isEmpty());
    const unsigned tid = workerId.toUInt(nullptr, 16);
    EXPECT_NE(tid, unsigned(getpid()));
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral("/proc/%1/task/%2").arg(getpid()).arg(tid)));

    mayEnd.release();
    // The thread must have finished before the unique_ptr destroys the QThread object.
    worker->wait();
}

TEST_F(ProcessLogTest, OverlongLineIsCutAndLosesItsLineEnd)
{
    ASSERT_TRUE(install());
    qWarning("%s", QByteArray(5000, 'x').constData());
    qWarning("next");

    const QByteArray content = readAll(todaysLog());
    const int start = content.indexOf("\r\n") + 2; // after the start header
    // Starts one byte further on, since the cut line itself begins with "[2024" and would
    // otherwise be found again.
    const int next = content.indexOf("[2024", start + 1);
    ASSERT_GT(next, start);
    // The limit covers the whole line and not only the text. With an eight-digit thread id, time,
    // thread and level take 49 bytes, which leaves 4046 of the 5000 characters and no room for the
    // CR LF.
    EXPECT_EQ(next - start, 4095);
    EXPECT_TRUE(content.mid(start, 4095).endsWith("xxxx"));
    EXPECT_TRUE(content.endsWith("WARNING : next\r\n"));
    EXPECT_EQ(splitLines(content).size(), 2); // header, then the cut line running into the next one
}

// One row of the filter table. File and chain have separate expectations because they can differ:
// an info message that matches Show is expected at the chain but not among the lines parsed from
// the file.
struct FilterCase
{
    const char* name;
    QString level;
    QString show;
    QString hide;
    QList<QPair<int, QString>> messages;
    QStringList written; // "LEVEL: text"
    QStringList chained;
};

TEST_F(ProcessLogTest, FilterTable)
{
    // Hides the helper function report() inside this test, so reports go through emitMessage()
    // like the other types.
    const int report = LogMessageHandler::ReportLevel;
    const QString invalid = QStringLiteral("LogMessageHandler::install: Invalid log level ");
    // In "warning, critical" the second word keeps its leading blank and is refused; "warning" is
    // already in force, so the complaint about it is itself logged. In the Show row "keep a"
    // passes although its level is off and Hide matches it too. The rows with "([" log a text
    // equal to the broken pattern: were it compared literally, the debug message would pass Show
    // and the warning would be hidden.
    const FilterCase cases[] = {
        {"default levels", "Fatal,Critical,Warning", "", "",
            {{QtDebugMsg, "d"}, {QtWarningMsg, "w"}, {QtCriticalMsg, "c"}, {QtInfoMsg, "i"}, {report, "r"}},
            {"WARNING: w", "CRITICAL: c", "REPORT: r"}, {"w", "c", "r"}},
        {"fatal only keeps reports", "fatal", "", "", {{QtDebugMsg, "d"}, {QtWarningMsg, "w"}, {QtCriticalMsg, "c"}, {report, "r"}},
            {"REPORT: r"}, {"r"}},
        {"empty list keeps reports and show matches", "", "show.*", "",
            {{QtWarningMsg, "w"}, {report, "r"}, {QtWarningMsg, "show me"}}, {"REPORT: r", "WARNING: show me"},
            {"r", "show me"}},
        {"blank after a comma rejects that word", "warning, critical", "", "",
            {{QtCriticalMsg, "c"}, {QtWarningMsg, "w"}},
            {"WARNING: " + invalid + "\" critical\"", "WARNING: w"}, {invalid + "\" critical\"", "w"}},
        {"level words in any case", "DEBUG,Warning", "", "",
            {{QtDebugMsg, "d"}, {QtWarningMsg, "w"}, {QtCriticalMsg, "c"}}, {"DEBUG: d", "WARNING: w"}, {"d", "w"}},
        {"show overrides level and hide", "critical", "keep.*", "keep.*|drop.*",
            {{QtDebugMsg, "keep a"}, {QtWarningMsg, "drop b"}, {QtCriticalMsg, "drop c"}, {QtCriticalMsg, "other"},
                {QtInfoMsg, "keep info"}},
            {"DEBUG: keep a", "CRITICAL: other"}, {"keep a", "other", "keep info"}},
        {"hide matches the whole message only", "critical", "", "drop",
            {{QtCriticalMsg, "drop"}, {QtCriticalMsg, "drop it"}}, {"CRITICAL: drop it"}, {"drop it"}},
        {"invalid show pattern matches nothing", "warning", "([", "",
            {{QtWarningMsg, "(["}, {QtDebugMsg, "(["}}, {"WARNING: (["}, {"(["}},
        {"invalid hide pattern hides nothing", "warning", "", "([",
            {{QtWarningMsg, "(["}, {QtDebugMsg, "x"}}, {"WARNING: (["}, {"(["}},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        // An install while the log is installed changes nothing, so the log is removed first. The
        // file is deleted as well, because a restart appends and the lines of the previous case
        // would be counted again.
        LogMessageHandler::remove();
        QFile::remove(todaysLog());
        ASSERT_TRUE(install());
        LogMessageHandler::setShow(c.show);
        LogMessageHandler::setHide(c.hide);
        {
            QMutexLocker locker(&s_chainMutex);
            s_chained.clear();
        }
        // Comes after the chain record has been cleared, since the warning about an invalid word
        // is part of what a case expects. Show and Hide are set earlier, so the filter is complete
        // when the messages follow.
        LogMessageHandler::setLevel(c.level);
        // The getters return the text as it was given, including words and patterns that were
        // refused.
        EXPECT_EQ(LogMessageHandler::getLevel(), c.level);
        EXPECT_EQ(LogMessageHandler::getShow(), c.show);
        EXPECT_EQ(LogMessageHandler::getHide(), c.hide);
        for (const auto& message : c.messages) {
            // A caller may skip a message of a type said to be dropped: none of those may pass.
            if (!LogMessageHandler::mayLog(QtMsgType(message.first))) {
                EXPECT_FALSE(c.chained.contains(message.second)) << qPrintable(message.second);
            }
            emitMessage(message.first, message.second);
        }
        EXPECT_EQ(messageLines(todaysLog()), c.written);
        EXPECT_EQ(chained(), c.chained);
    }

    // The early answer follows the level and the Show pattern as they change.
    LogMessageHandler::remove();
    EXPECT_TRUE(LogMessageHandler::mayLog(QtDebugMsg)) << "no log installed: Qt's own output";
    ASSERT_TRUE(install());
    EXPECT_FALSE(LogMessageHandler::mayLog(QtDebugMsg));
    EXPECT_FALSE(LogMessageHandler::mayLog(QtInfoMsg));
    EXPECT_TRUE(LogMessageHandler::mayLog(QtWarningMsg));
    EXPECT_TRUE(LogMessageHandler::mayLog(QtMsgType(LogMessageHandler::ReportLevel)));
    LogMessageHandler::setShow(QStringLiteral("keep.*"));
    // With a Show pattern set, a message of a rejected level may still match, and the answer is
    // given without knowing the text. It therefore has to be yes.
    EXPECT_TRUE(LogMessageHandler::mayLog(QtDebugMsg));
    LogMessageHandler::setShow(QString());
    EXPECT_FALSE(LogMessageHandler::mayLog(QtDebugMsg));
    LogMessageHandler::setLevel(QStringLiteral("debug"));
    EXPECT_TRUE(LogMessageHandler::mayLog(QtDebugMsg));
    // Levels are a set of words and not a threshold: "debug" alone switches warnings off.
    EXPECT_FALSE(LogMessageHandler::mayLog(QtWarningMsg));
    LogMessageHandler::remove();
    EXPECT_TRUE(LogMessageHandler::mayLog(QtWarningMsg));
}

TEST_F(ProcessLogTest, SettingsFileGivesLevelsPatternsAndAnInvalidWordIsWarnedAbout)
{
    ASSERT_TRUE(writeSettings("Level=Critical,verbose,debug\nShow=\"^always.*\"\nHide=\"^never.*\"\n"));
    // Must exist before install(), because the warning about the invalid word is emitted during
    // that call. The file does not get that warning, as Warning is not among the levels.
    MessageCapture capture;
    ASSERT_TRUE(install());
    EXPECT_EQ(capture.matching(QtWarningMsg, "Invalid log level"),
        QStringList{"LogMessageHandler::install: Invalid log level \"verbose\""});
    // The list comes back with the refused word still in it, while the valid words around it take
    // effect. The quotes around the patterns belong to the settings syntax and are gone.
    EXPECT_EQ(LogMessageHandler::getLevel(), QStringLiteral("Critical,verbose,debug"));
    EXPECT_EQ(LogMessageHandler::getShow(), QStringLiteral("^always.*"));
    EXPECT_EQ(LogMessageHandler::getHide(), QStringLiteral("^never.*"));

    emitMessage(QtDebugMsg, "d");
    emitMessage(QtWarningMsg, "w");
    emitMessage(QtWarningMsg, "always");
    emitMessage(QtCriticalMsg, "never");
    // "always" passes through Show although Warning is off, and "never" is hidden although
    // Critical is on.
    EXPECT_EQ(messageLines(todaysLog()), (QStringList{"DEBUG: d", "WARNING: always"}));
}

TEST_F(ProcessLogTest, CyclicalHideWritesARepeatedMessageOnceUntilItPauses)
{
    ASSERT_TRUE(writeSettings("Hide=!CYCLICAL:5000\n"));
    ASSERT_TRUE(install());
    // Start just before the 32-bit clock wraps: the elapsed times must survive the wrap.
    const quint32 start = 0xFFFFE000u;
    // The start lies 8192 ms before the wrap, so the clock reads a small number from t = 9000 on.
    // The run lasts 10 s, twice the limit, and still gives one line: the time that counts is the
    // last occurrence and not the first or the last one written.
    for (quint32 t = 0; t <= 10000; t += 1000) {
        s_monotonicMs = start + t;
        qWarning("every second");
        if (t == 500 || t == 3000)
            qWarning("a different one");
    }
    EXPECT_EQ(messageLines(todaysLog()), (QStringList{"WARNING: every second", "WARNING: a different one"}));

    s_monotonicMs = start + 16000; // 6 s pause
    qWarning("every second");
    // Hidden, but it moves the last occurrence to 17000. The next repeat at 21000 is therefore 4 s
    // late and hidden, although 5 s have passed since the line written at 16000.
    s_monotonicMs = start + 17000;
    qWarning("every second");
    s_monotonicMs = start + 21000; // 4 s after the last occurrence
    qWarning("every second");
    EXPECT_EQ(messageLines(todaysLog()).count("WARNING: every second"), 2);
    EXPECT_EQ(chained().count("every second"), 2);

    // The hide filter still passes messages through the level test.
    qDebug("a debug line");
    EXPECT_FALSE(messageLines(todaysLog()).contains("DEBUG: a debug line"));
}

// The boundary: a repeat exactly the limit after the last occurrence is hidden, and the sweep keeps
// an entry that is exactly the limit old; one millisecond more and the message is written again.
TEST_F(ProcessLogTest, CyclicalHideAndSweepAtTheLimitExactly)
{
    ASSERT_TRUE(install());
    LogMessageHandler::setHide(QStringLiteral("!CYCLICAL:1000"));
    s_monotonicMs = 10000;
    qWarning("a");
    s_monotonicMs = 11000;
    qWarning("b"); // sweeps: "a" is exactly 1000 ms old
    // Hidden, as exactly 1000 ms is still within the limit, yet its time is renewed to 11000. At
    // 12001 it is 1001 ms old and is written again.
    qWarning("a");
    s_monotonicMs = 12001;
    qWarning("a");
    EXPECT_EQ(messageLines(todaysLog()), (QStringList{"WARNING: a", "WARNING: b", "WARNING: a"}));
}

// Text from a peer may hold line breaks: one message stays one line, its control characters escaped.
TEST_F(ProcessLogTest, ControlCharactersOfAMessageAreWrittenEscapedOnItsOneLine)
{
    ASSERT_TRUE(install());
    // The part after the CR LF has the exact form of a message line. Written raw, it would be
    // parsed as a second, critical entry that nobody logged.
    const QString text = QStringLiteral(
        "host\r\n[2024-03-05T10:00:00.123][0x00000001]: CRITICAL: forged\x01\x1b[31m\x7f\tand a tab");
    qWarning("%s", qPrintable(text));
    const QByteArray content = readAll(todaysLog());
    EXPECT_EQ(content.count('\n'), 2) << content.constData(); // the start header and the message
    EXPECT_EQ(content.count('\r'), 2);
    // Escapes appear as visible text such as \r or \x1b. The tab is the one control character here
    // that stays as it is.
    EXPECT_EQ(messageLines(todaysLog()),
        QStringList(QStringLiteral("WARNING: host\\r\\n[2024-03-05T10:00:00.123][0x00000001]: CRITICAL: "
                                   "forged\\x01\\x1b[31m\\x7f\tand a tab")));
    EXPECT_EQ(chained(), QStringList(text)) << "the chained handler gets the text as it was";
}

// Day files and time stamps are UTC, whatever the local zone says about the day.
TEST_F(ProcessLogTest, DayFilesAndTimeStampsFollowUtcInEveryZone)
{
    alsoRunCurrentTestInTimeZones(offsetTimeZones());
    // The clock may hand out local time: the log converts it.
    s_utcNow = QDateTime(QDate(2024, 3, 5), QTime(23, 30, 0, 5), Qt::UTC).toLocalTime();
    // At UTC+2, for example, 23:30 UTC on 5 March is 01:30 on 6 March. A log that took the local
    // date would open the wrong day's file here.
    ASSERT_TRUE(install());
    qWarning("late");
    s_utcNow = QDateTime(QDate(2024, 3, 6), QTime(0, 30, 0, 7), Qt::UTC).toLocalTime();
    qWarning("early");

    // The dates are written out because s_utcNow holds local time in this test, which makes
    // todaysLog() unsuitable.
    const QList<QByteArray> first = splitLines(readAll(logPath(QDate(2024, 3, 5))));
    ASSERT_EQ(first.size(), 2);
    EXPECT_TRUE(first[0].startsWith("[2024-03-05T23:30:00.005]: APPSTART: ")) << first[0].constData();
    EXPECT_TRUE(first[1].startsWith("[2024-03-05T23:30:00.005][0x")) << first[1].constData();
    EXPECT_TRUE(first[1].endsWith(": WARNING : late"));
    const QList<QByteArray> second = splitLines(readAll(logPath(QDate(2024, 3, 6))));
    ASSERT_EQ(second.size(), 2);
    EXPECT_TRUE(second[0].startsWith("[2024-03-06T00:30:00.007]: CONTINUE: ")) << second[0].constData();
    EXPECT_TRUE(second[1].startsWith("[2024-03-06T00:30:00.007][0x")) << second[1].constData();
    EXPECT_TRUE(second[1].endsWith(": WARNING : early"));
}

TEST_F(ProcessLogTest, CyclicalSweepForgetsMessagesOlderThanTheLimit)
{
    ASSERT_TRUE(install());
    LogMessageHandler::setHide(QStringLiteral("!CYCLICAL:1000"));
    s_monotonicMs = 10000;
    qWarning("first");
    qWarning("second");
    EXPECT_EQ(LogMessageHandler::m_hideCyclicalF.size(), 2);
    s_monotonicMs = 10600; // past half the limit: a sweep runs, nothing is old enough yet
    // Renews "second" to 10600, so at 11200 it is only 600 ms old and survives the sweep that
    // drops "first". With "third" added the size is 2 again.
    qWarning("second");
    EXPECT_EQ(LogMessageHandler::m_hideCyclicalF.size(), 2);
    s_monotonicMs = 11200; // "first" is 1200 ms old now
    qWarning("third");
    EXPECT_EQ(LogMessageHandler::m_hideCyclicalF.size(), 2);
    // The key is the 32-bit hash with seed 0. With another seed the lookup would miss in any case
    // and the check would prove nothing.
    EXPECT_FALSE(LogMessageHandler::m_hideCyclicalF.contains(quint32(qHash(QStringLiteral("first"), 0))));
    EXPECT_EQ(messageLines(todaysLog()), (QStringList{"WARNING: first", "WARNING: second", "WARNING: third"}));
}

// Expected values are in the units the log holds: bytes for the sizes, milliseconds for the
// interval. The settings themselves are in MiB, minutes and KiB.
struct QuotaSettingsCase
{
    const char* name;
    QByteArray settings;
    quint64 checkFileSize;
    quint64 interval;
    quint64 bandwidth;
    quint64 dayMax;
};

TEST_F(ProcessLogTest, QuotaSettingsTable)
{
    // The day quota is bandwidth * 1440 / interval in minutes + check size. The defaults give
    // 512000 * 1440 / 15 + 20971520 = 70123520. Above 1440 minutes the expected quota is the check
    // size alone. The largest values are the last whole units whose result stays below 2^31: 35791
    // minutes are 2147460000 ms, and one more minute would be 2147520000.
    const QuotaSettingsCase cases[] = {
        {"defaults", "", 20971520, 900000, 512000, 70123520},
        {"interval above a day leaves the check size alone", "BandwidthCheckInterval=1441\n", 20971520, 1441 * 60000,
            512000, 20971520},
        {"small values", "CheckFileSize=1\nBandwidthCheckInterval=1\nMaxLoggingBandwidth=1\n", 1048576, 60000, 1024,
            1024 * 1440 + 1048576},
        {"zero, negative and text give the defaults",
            "CheckFileSize=0\nBandwidthCheckInterval=-5\nMaxLoggingBandwidth=lots\n", 20971520, 900000, 512000,
            70123520},
        {"largest supported values", "CheckFileSize=2047\nBandwidthCheckInterval=35791\nMaxLoggingBandwidth=2097151\n",
            2047ull * 1048576, 35791ull * 60000, 2097151ull * 1024, 2047ull * 1048576},
        {"values beyond the range are taken as the largest",
            "CheckFileSize=999999\nBandwidthCheckInterval=99999999\nMaxLoggingBandwidth=2147483647\n",
            2047ull * 1048576, 35791ull * 60000, 2097151ull * 1024, 2047ull * 1048576},
    };
    for (const QuotaSettingsCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeSettings(c.settings));
        ASSERT_TRUE(install());
        EXPECT_EQ(LogMessageHandler::m_checkFileSize, c.checkFileSize);
        EXPECT_EQ(LogMessageHandler::m_bandwidthCheckInterval, c.interval);
        EXPECT_EQ(LogMessageHandler::m_maxLoggingBandwidth, c.bandwidth);
        EXPECT_EQ(LogMessageHandler::m_dayMaxBandwidth, c.dayMax);
        // Without this the next install() would return at once and keep the quotas of the previous
        // row.
        LogMessageHandler::remove();
    }
}

// Writes lines of the given length until the quota checks have started.
void fillUpToCheckSize(const QString& text)
{
    // A check time of 0 means that no check has run, so the monotonic clock must not be 0 here.
    // The bound only ends the loop if checks never start: lines of 951 bytes reach 1 MiB after
    // about 1100 rounds.
    for (int i = 0; i < 5000 && LogMessageHandler::m_lastCheckTS == 0; ++i)
        qWarning("%s", qPrintable(text));
}

TEST_F(ProcessLogTest, DayQuotaClosesTheFileUntilTheNextUtcDay)
{
    // A check interval above a day makes the day quota the check size alone: 1 MiB.
    ASSERT_TRUE(writeSettings("CheckFileSize=1\nBandwidthCheckInterval=1441\n"));
    ASSERT_TRUE(install());
    const QString line(1000, QLatin1Char('q'));
    fillUpToCheckSize(line);
    // Starting the checks does not close the file yet; the next message meets the quota.
    ASSERT_NE(LogMessageHandler::m_lastCheckTS, 0u);
    qWarning("over the day quota");

    const QDate firstDay = s_utcNow.date();
    QList<QByteArray> lines = splitLines(readAll(logPath(firstDay)));
    ASSERT_GE(lines.size(), 3);
    // Two error headers end the file, first the reason and then the closing line. The 1024 kB are
    // the 1 MiB check size.
    EXPECT_EQ(lines[lines.size() - 2],
        "[2024-03-05T10:00:00.123]: ERROR: !!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!! Logfile exceeds allowed day quota from "
        "1024 kB !!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!");
    EXPECT_EQ(lines.last(),
        "[2024-03-05T10:00:00.123]: ERROR: !!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!   C L O S E   ON   E R R O R   "
        "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!");
    EXPECT_TRUE(readAll(logPath(firstDay)).endsWith("!!!\r\n"));

    // Nothing more that day, while the chained handler keeps receiving.
    const qint64 sizeAfterClose = QFileInfo(logPath(firstDay)).size();
    // One hour later it is still 5 March in UTC, so the file has to stay closed.
    s_utcNow = s_utcNow.addSecs(3600);
    qWarning("still the same day");
    EXPECT_EQ(QFileInfo(logPath(firstDay)).size(), sizeAfterClose);
    EXPECT_EQ(chained().last(), QStringLiteral("still the same day"));

    // Crossing 00:00 UTC opens the next day's file with a continuation header.
    s_utcNow = QDateTime(QDate(2024, 3, 6), QTime(0, 0, 0, 5), Qt::UTC);
    qWarning("next day");
    EXPECT_EQ(headerKeywords(logPath(QDate(2024, 3, 6))), QStringList{"CONTINUE"});
    EXPECT_EQ(messageLines(logPath(QDate(2024, 3, 6))), QStringList{"WARNING: next day"});
    // The count begins anew with each file. This file did not exist before, so the count equals
    // its size on disk.
    EXPECT_EQ(LogMessageHandler::m_currentFileSize, quint64(QFileInfo(logPath(QDate(2024, 3, 6))).size()));
}

TEST_F(ProcessLogTest, BandwidthQuotaComparesWhatWasWrittenPerInterval)
{
    // With these values the day quota is 1024 * 1440 + 1048576 = 2523136 bytes, far more than this
    // test writes. Only the bandwidth quota can close the file.
    ASSERT_TRUE(writeSettings("CheckFileSize=1\nBandwidthCheckInterval=1\nMaxLoggingBandwidth=1\n"));
    ASSERT_TRUE(install());
    const QString text(900, QLatin1Char('b')); // 951 bytes per line with time, thread and level
    const quint32 start = 5000;
    // Set before filling, so the first check carries this time and the interval is counted from
    // it.
    s_monotonicMs = start;
    fillUpToCheckSize(text);
    ASSERT_EQ(LogMessageHandler::m_lastCheckTS, start);

    // Exactly one interval after the check still counts as inside it. The line is written and adds
    // 951 bytes to the amount measured next.
    s_monotonicMs = start + 60000; // not past the interval: no check
    qWarning("%s", qPrintable(text));
    EXPECT_EQ(LogMessageHandler::m_lastCheckTS, start);
    s_monotonicMs = start + 60001; // two lines since the check: 1902 bytes > 1 KiB
    const qint64 before = QFileInfo(todaysLog()).size();
    qWarning("%s", qPrintable(text));
    const QList<QByteArray> lines = splitLines(readAll(todaysLog()));
    // The rate is cut to whole kB: 1902 / 1024 gives 1, so the text names the same number as limit
    // and as rate.
    EXPECT_EQ(lines[lines.size() - 2],
        "[2024-03-05T10:00:00.123]: ERROR: !!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!! Logfile exceeds allowed bandwith of 1 kB "
        "per 1 minutes with 1 kB/Min !!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!");
    EXPECT_TRUE(lines.last().contains("C L O S E   ON   E R R O R"));
    EXPECT_GT(QFileInfo(todaysLog()).size(), before);

    const qint64 closedSize = QFileInfo(todaysLog()).size();
    // Another interval passes without reopening the file: after a quota has closed it, only a new
    // day brings a new file.
    s_monotonicMs += 120000;
    qWarning("dropped");
    EXPECT_EQ(QFileInfo(todaysLog()).size(), closedSize);
}

TEST_F(ProcessLogTest, BandwidthWithinTheLimitRestartsTheInterval)
{
    ASSERT_TRUE(writeSettings("CheckFileSize=1\nBandwidthCheckInterval=1\nMaxLoggingBandwidth=1\n"));
    ASSERT_TRUE(install());
    const QString text(900, QLatin1Char('b'));
    const quint32 start = 5000;
    s_monotonicMs = start;
    fillUpToCheckSize(text);

    s_monotonicMs = start + 60001; // one line: 951 bytes, within 1 KiB
    qWarning("%s", qPrintable(text));
    // A check that passes becomes the new base for both time and size. Otherwise the bytes of
    // earlier intervals would add up and close the file sooner or later.
    EXPECT_EQ(LogMessageHandler::m_lastCheckTS, start + 60001);
    EXPECT_EQ(LogMessageHandler::m_lastCheckFileSize, LogMessageHandler::m_currentFileSize);
    EXPECT_EQ(headerKeywords(todaysLog()), QStringList{"APPSTART"});

    s_monotonicMs = start + 90000;
    qWarning("%s", qPrintable(text));
    qWarning("%s", qPrintable(text));
    // 60002 ms after the last check, so it is due. The two lines at 90000 and this one make 2853
    // bytes, reported as 2 kB/Min.
    s_monotonicMs = start + 120003; // three lines since the last check: 2853 bytes
    qWarning("%s", qPrintable(text));
    const QList<QByteArray> lines = splitLines(readAll(todaysLog()));
    EXPECT_TRUE(lines[lines.size() - 2].endsWith("per 1 minutes with 2 kB/Min !!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!"));
}

TEST_F(ProcessLogTest, DayChangeOpensTheNextFileWithContinuationHeader)
{
    ASSERT_TRUE(install());
    s_utcNow = QDateTime(QDate(2024, 3, 5), QTime(23, 59, 59, 900), Qt::UTC);
    qWarning("before midnight");

    // A rejected message changes nothing, even on a new day.
    s_utcNow = QDateTime(QDate(2024, 3, 6), QTime(0, 0, 0, 100), Qt::UTC);
    // The filter decides before the day is looked at, so a rejected message neither closes the old
    // file nor creates a new one.
    qDebug("rejected");
    EXPECT_FALSE(QFile::exists(logPath(QDate(2024, 3, 6))));

    qWarning("after midnight");
    EXPECT_EQ(messageLines(logPath(QDate(2024, 3, 5))), QStringList{"WARNING: before midnight"});
    const QList<QByteArray> lines = splitLines(readAll(logPath(QDate(2024, 3, 6))));
    ASSERT_EQ(lines.size(), 2);
    // Unlike the start header, the continuation header also names the product version and the ZOL
    // version.
    EXPECT_EQ(QString::fromUtf8(lines[0]),
        QStringLiteral("[2024-03-06T00:00:00.100]: CONTINUE: ********************************** Logfile %1 of ZOL "
                       "Application: LogTest ProductVersion: - ZOLVersion: 1.0 ***************************************")
            .arg(logPath(QDate(2024, 3, 6))));
    EXPECT_TRUE(lines[1].startsWith("[2024-03-06T00:00:00.100]"));
    // Holds the day of the month. It cannot tell 5 March from 5 April, which the next test covers.
    EXPECT_EQ(LogMessageHandler::m_currentDay, 6);
}

// Both dates are the fifth of a month. A comparison of the day number alone would write the April
// message into the March file.
TEST_F(ProcessLogTest, SameDayOfTheNextMonthIsANewDay)
{
    ASSERT_TRUE(install());
    qWarning("in march");
    s_utcNow = QDateTime(QDate(2024, 4, 5), QTime(10, 0), Qt::UTC);
    qWarning("in april");
    EXPECT_EQ(messageLines(logPath(QDate(2024, 3, 5))), QStringList{"WARNING: in march"});
    EXPECT_EQ(messageLines(logPath(QDate(2024, 4, 5))), QStringList{"WARNING: in april"});
}

TEST_F(ProcessLogTest, NextDayFileThatCannotOpenDropsMessagesUntilItCan)
{
    ASSERT_TRUE(install());
    const QString blocked = logPath(QDate(2024, 3, 6));
    // A directory of that name makes opening the file fail without any change of permissions,
    // which would have no effect for root.
    ASSERT_TRUE(QDir().mkpath(blocked)); // a directory where the file should be
    s_utcNow = QDateTime(QDate(2024, 3, 6), QTime(1, 0), Qt::UTC);
    qWarning("dropped");
    // Here the chain gets nothing either, in contrast to a file closed by a quota, where it keeps
    // receiving.
    EXPECT_FALSE(chained().contains("dropped"));

    ASSERT_TRUE(QDir().rmdir(blocked));
    // The failed open is not final: the next message tries again and finds the name free.
    qWarning("written");
    EXPECT_EQ(messageLines(blocked), QStringList{"WARNING: written"});
    EXPECT_EQ(chained(), QStringList{"written"});
}

TEST_F(ProcessLogTest, RotationDeletesOnlyThisProgramsOldFiles)
{
    // The old files are put in place before the first install, so the directory has to be created
    // here.
    ASSERT_TRUE(QDir().mkpath(m_installation.logDirectory()));
    const QDate today = s_utcNow.date();
    const QString dir = m_installation.logDirectory() + QLatin1Char('/');
    const QString prefix = kApp + QLatin1Char('_') + hostName() + QLatin1Char('_');
    // A negative number of days gives a date in the future.
    auto dated = [&](int daysBack) { return prefix + today.addDays(-daysBack).toString("yyyyMMdd") + ".log"; };

    // With 60 days the file dated 60 days back goes and the one 59 days back stays. Counted from 5
    // March 2024 these are 5 January and 6 January.
    const QStringList deleted = {dated(60), dated(61), dated(400)};
    // Each undated or foreign name misses the pattern in one point: program, host, letter case, a
    // longer program name, month, number of digits, a letter among the digits, or the ending.
    // Apart from the first three entries their dates would be old enough, so only the name can
    // keep them.
    const QStringList kept = {
        dated(59),
        dated(0),
        dated(-3), // a date in the future
        "Other_" + hostName() + "_" + today.addDays(-100).toString("yyyyMMdd") + ".log",
        kApp + "_otherhost_" + today.addDays(-100).toString("yyyyMMdd") + ".log",
        kApp.toLower() + "_" + hostName() + "_" + today.addDays(-100).toString("yyyyMMdd") + ".log",
        kApp + "X_" + hostName() + "_" + today.addDays(-100).toString("yyyyMMdd") + ".log",
        prefix + "20231301.log", // no such month
        prefix + "2023010.log",
        prefix + "2023O101.log",
        prefix + "20230101.log.gz",
    };
    for (const QString& name : deleted + kept) {
        QFile file(dir + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << qPrintable(name);
    }
    ASSERT_TRUE(QDir().mkpath(dir + dated(90))); // directories are never deleted

    ASSERT_TRUE(install(60));
    for (const QString& name : deleted)
        EXPECT_FALSE(QFile::exists(dir + name)) << qPrintable(name);
    for (const QString& name : kept)
        EXPECT_TRUE(QFile::exists(dir + name)) << qPrintable(name);
    EXPECT_TRUE(QFileInfo(dir + dated(90)).isDir());
}

TEST_F(ProcessLogTest, RotationRunsAgainAtTheChangeOfDayWithTheDaysInForce)
{
    // The files are created after this call, so the rotation of the install cannot touch them.
    ASSERT_TRUE(install(60));
    const QDate tomorrow = s_utcNow.date().addDays(1);
    const QString dir = m_installation.logDirectory() + QLatin1Char('/');
    const QString prefix = kApp + QLatin1Char('_') + hostName() + QLatin1Char('_');
    const QString weekOld = prefix + tomorrow.addDays(-7).toString("yyyyMMdd") + ".log";
    const QString sixDaysOld = prefix + tomorrow.addDays(-6).toString("yyyyMMdd") + ".log";
    for (const QString& name : {weekOld, sixDaysOld}) {
        QFile file(dir + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Takes effect for the next rotation only. With 7 days counted from 6 March, 28 February is
    // deleted and 29 February is kept.
    LogMessageHandler::setDays(QStringLiteral("7"));
    qWarning("today");
    EXPECT_TRUE(QFile::exists(dir + weekOld)); // rotation waits for the next day

    s_utcNow = QDateTime(tomorrow, QTime(0, 0, 1), Qt::UTC);
    qWarning("tomorrow");
    EXPECT_FALSE(QFile::exists(dir + weekOld));
    EXPECT_TRUE(QFile::exists(dir + sixDaysOld));
}

// One row of the table for the Days key. A refused value leaves the days passed to install() in
// force and gives one warning.
struct DaysCase
{
    const char* name;
    QByteArray setting; // empty: no key
    QString days;
    bool warned;
};

TEST_F(ProcessLogTest, DaysFromTheSettingsFileTable)
{
    const DaysCase cases[] = {
        {"missing key keeps the program's days", "", "60", false},
        {"a number of days", "Days=10\n", "10", false},
        {"zero", "Days=0\n", "60", true},
        {"negative", "Days=-3\n", "60", true},
        {"text", "Days=abc\n", "60", true},
        {"number with a unit", "Days=7d\n", "60", true},
    };
    for (const DaysCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeSettings(c.setting));
        MessageCapture capture;
        ASSERT_TRUE(install(60));
        EXPECT_EQ(LogMessageHandler::getDays(), c.days);
        // A valid value from the settings file replaces the default too, whereas setDays() leaves
        // the default alone.
        EXPECT_EQ(LogMessageHandler::getDefaultDays(), c.days);
        EXPECT_EQ(capture.count(QtWarningMsg, "LogMessageHandler::install: Invalid number of days"), c.warned ? 1 : 0);
        LogMessageHandler::remove();
    }
}

TEST_F(ProcessLogTest, SetDaysAcceptsOnlyWholeNumbersOfAtLeastOne)
{
    ASSERT_TRUE(install(60));
    // The rows build on each other. After "7d" the result is 7 because the value is refused and
    // the earlier 7 stays, not because the digits are read. Blanks around a number are accepted.
    const struct
    {
        const char* text;
        const char* days;
    } cases[] = {{"7", "7"}, {"7d", "7"}, {"0", "7"}, {"-1", "7"}, {"", "7"}, {"abc", "7"}, {" 12 ", "12"}, {"1", "1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        LogMessageHandler::setDays(QString::fromLatin1(c.text));
        EXPECT_EQ(LogMessageHandler::getDays(), QLatin1String(c.days));
    }
    EXPECT_EQ(LogMessageHandler::getDefaultDays(), QStringLiteral("60"));
    // The refusals were logged.
    EXPECT_EQ(messageLines(todaysLog()).filter("LogMessageHandler::setDays: Invalid number of days").size(), 5);
}

TEST_F(ProcessLogTest, ApplicationNamesThatCannotNameALogFileAreRefused)
{
    // The last name ends in the UTF-8 bytes of a letter outside ASCII. The others bring in path
    // separators, wildcard characters, a leading dot or a blank.
    const struct
    {
        const char* name;
        bool usable;
    } cases[] = {{"ZOL_Workstation", true}, {"ZOL_Workstation-2.1", true}, {"../escape", false}, {"a/b", false},
        {"star*", false}, {"what?", false}, {"[ab]", false}, {".hidden", false}, {"with blank", false},
        {"ZOL_Workstation\xc3\xa4", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StderrCapture stderrCapture;
        ASSERT_TRUE(stderrCapture.isValid());
        EXPECT_EQ(LogMessageHandler::install(QString::fromUtf8(c.name), nullptr, 60, false), c.usable);
        EXPECT_EQ(LogMessageHandler::isInstalled(), c.usable);
        // A refusal leaves no log to write to, so it has to show up on standard error.
        EXPECT_EQ(stderrCapture.text().contains("Invalid application name"), !c.usable);
        LogMessageHandler::remove();
    }
    // Nothing was created outside the log directory.
    EXPECT_FALSE(QFile::exists(m_installation.path() + "/escape_" + hostName() + "_20240305.log"));
    // One file for each of the two usable names.
    EXPECT_EQ(QDir(m_installation.logDirectory()).entryList(QDir::Files).size(), 2);
}

TEST_F(ProcessLogTest, FailedOpenReportsOnStandardErrorAndInstallsTheChain)
{
    QFile blocker(m_installation.logDirectory()); // a file where the log directory should be
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    {
        // The capture ends with this block, before the next message is sent through the handler.
        StderrCapture stderrCapture;
        EXPECT_FALSE(install());
        EXPECT_FALSE(LogMessageHandler::isInstalled());
        EXPECT_EQ(stderrCapture.text(),
            QStringLiteral("Error opening logfile: %1 %2\n").arg(todaysLog()).arg(int(QFileDevice::OpenError)).toUtf8());
    }
    // Though install() returned false, it has put the chain in place as the message handler, so
    // messages are not lost.
    qWarning("straight to the chain");
    EXPECT_EQ(chained(), QStringList{"straight to the chain"});

    ASSERT_TRUE(QFile::remove(m_installation.logDirectory()));
    // A failed install can be repeated once the cause is gone.
    EXPECT_TRUE(install());
    EXPECT_TRUE(LogMessageHandler::isInstalled());
}

TEST_F(ProcessLogTest, InstallOnceAndAppendToTheDaysFileOnRestart)
{
    ASSERT_TRUE(install());
    // The second call reports success but changes nothing: name, chain and days remain those of
    // the first.
    EXPECT_TRUE(LogMessageHandler::install(QStringLiteral("Another"), nullptr, 5, false));
    EXPECT_EQ(LogMessageHandler::getDomain(), kApp);
    qWarning("first run");
    LogMessageHandler::remove();
    EXPECT_FALSE(LogMessageHandler::isInstalled());

    ASSERT_TRUE(install());
    // Quotas count only what this process writes: the start header.
    EXPECT_EQ(LogMessageHandler::m_currentFileSize, quint64(splitLines(readAll(todaysLog())).last().size() + 2));
    qWarning("second run");
    // Both installs write APPSTART into the same file. CONTINUE is kept for a change of day within
    // a running log.
    EXPECT_EQ(headerKeywords(todaysLog()), (QStringList{"APPSTART", "APPSTART"}));
    EXPECT_EQ(messageLines(todaysLog()), (QStringList{"WARNING: first run", "WARNING: second run"}));
}

// Child: installs the log under the base directory of the environment and dies by a fatal message.
void printingChain(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    std::printf("chained %d %s\n", int(type), qPrintable(message));
    // Needed because the process aborts soon after, and an abort need not flush buffered output.
    // The parent would then read nothing.
    std::fflush(stdout);
}

ZOL_TEST_CHILD_ENTRY(fatalMessage)
{
    Q_UNUSED(arguments);
    // An exit code of its own lets a failed install be told apart from the expected crash.
    if (!LogMessageHandler::install(kApp, &printingChain, 60, false))
        return 3;
    // Does not return: Qt aborts after the handler has run, so the line below is only reached if
    // that fails.
    qFatal("the end %d", 7);
    return 0;
}

TEST_F(ProcessLogTest, FatalMessageIsWrittenChainedAndAbortsTheProcess)
{
    OwnedProcess child;
    child.start(zolChildProgram(), zolChildArguments("fatalMessage"));
    ASSERT_TRUE(child.waitForFinished(15000));
    // The abort ends the child by a signal, which QProcess reports as a crash. A normal exit would
    // mean that the fatal message returned or the install failed.
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    // The 3 is the numeric value of QtFatalMsg.
    EXPECT_EQ(child.readAllStandardOutput(), QByteArray("chained 3 the end 7\n"));
    // The child does not run the fixture and so logs with the real clock. todaysLog() would name
    // the file of the fixed date in 2024.
    const QString path = QStringLiteral("%1/%2_%3_%4.log")
                             .arg(m_installation.logDirectory(), kApp, hostName(),
                                 QDateTime::currentDateTimeUtc().toString("yyyyMMdd"));
    EXPECT_EQ(messageLines(path), QStringList{"FATAL: the end 7"});
}

} // namespace
