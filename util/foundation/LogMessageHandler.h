#pragma once

#include <QDateTime>
#include <QMap>
#include <QRecursiveMutex>
#include <QRegExp>
#include <QString>
#include <QtGlobal>

// The process log: Qt's message handler writing one file per application, host and UTC day
// into the installation's log directory, with level and pattern filters, repeat suppression,
// write quotas and deletion of old files. Static members only.
//
// Besides Qt's message types the log knows the report level 255, emitted through
// qt_message_output (see report()).
class LogMessageHandler
{
public:
    static constexpr int ReportLevel = 255;

    using MonotonicClock = quint32 (*)();
    using UtcClock = QDateTime (*)();

    // Installs the log once per process; true when installed (also when it already was), false
    // when the log file cannot be opened or the application name cannot name a log file.
    static bool install(const QString& application, QtMessageHandler chain, unsigned defaultDays, bool liveControl);
    static void remove();
    static bool isInstalled();
    // Whether a message of the type can reach an output now. False only while this log is
    // installed and drops the type whatever its text (the level leaves it out and no Show pattern
    // is set): a caller may skip building a text that costs more than it tells. Lock-free.
    static bool mayLog(QtMsgType type);

    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message);
    // Emits the text at the report level through Qt's message output.
    static void report(const QString& message);
    // Writes one NUL-terminated line and enforces the quotas.
    static void writeToLogFile(const char* line);
    // Path of the file for the UTC day of t.
    static QString filename(QDateTime t);
    // Deletes this application's and host's files that are at least the days to keep old.
    static void logRotate(QDateTime now);

    static void setLevel(const QString& levels);
    static void setShow(const QString& pattern);
    static void setHide(const QString& pattern);
    // Text that is not a whole number of at least 1 keeps the days in force (with a warning).
    static void setDays(const QString& days);

    static QString getLevel();
    static QString getShow();
    static QString getHide();
    static QString getDays();
    static QString getDefaultDays();
    static QString getDomain();

    // Coloured standard-error output, meant to be chained behind the file log.
    static void consoleColorMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);
    // Called after console output; does nothing.
    static void outputDebugStringHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

    // Whether a configuration value or command of this name must not appear in a log line.
    static bool isSecretName(const QString& name);
    // The value as it may be logged under this name: masked when the name is secret.
    static QString loggableValue(const QString& name, const QString& value);
    // A command line as it may be logged: its arguments masked when the command word is secret.
    static QByteArray loggableCommand(const QByteArray& line);

    // The clocks the log reads: the 32-bit monotonic millisecond clock (repeat suppression,
    // bandwidth checks) and the current UTC time (file names, day changes, rotation, time
    // stamps). A null pointer restores the system clock. For tests.
    static void setClocks(MonotonicClock monotonicMs, UtcClock utcNow);

    static quint64 m_dayMaxBandwidth;
    static quint64 m_bandwidthCheckInterval;
    static quint64 m_maxLoggingBandwidth;
    static quint64 m_checkFileSize;
    static quint32 m_defaultDays;
    static quint32 m_maxDays;
    static quint64 m_lastCheckFileSize;
    static quint32 m_lastCheckTS;
    static quint64 m_currentFileSize;
    static QString m_levelList;
    static quint32 m_lastCompleteCyclicalCheckC;
    static QMap<quint32, quint32> m_hideCyclicalC;
    static quint32 m_lastCompleteCyclicalCheckF;
    static QMap<quint32, quint32> m_hideCyclicalF;
    static QRegExp m_hide;
    static QRegExp m_show;
    static int m_currentDay;
    static QRecursiveMutex m_mutex;
    static quint8 m_mask;
    static QString m_pattern;
    static QtMessageHandler m_chain;

private:
    LogMessageHandler() = delete;

    // The show/hide/level filter shared by the file log and the console, each with its own
    // repeat table and sweep time.
    static bool accepts(QtMsgType type, const QString& message, QMap<quint32, quint32>& repeats, quint32& lastSweep);
    static bool isRepeated(const QString& message, QMap<quint32, quint32>& repeats, quint32& lastSweep);
    static bool levelPasses(QtMsgType type);
    static void applyLevelList(const QStringList& levels);
    // Recomputes what mayLog() answers; under the mutex or before the handler is installed.
    static void updateDroppedTypes();
    static QString headerLine(const QDateTime& now, const QString& keyword, const QString& banner);
    static bool openLogFile(const QDateTime& now);
    static void closeOnQuota(quint64 writtenSinceCheck, bool dayQuota);
    static quint32 monotonicNow();
    static QDateTime utcNow();
};
