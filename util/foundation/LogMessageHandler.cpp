/*
 * Filters Qt's messages and writes them to one file per UTC day, deleting old files and closing a
 * file that grows too fast. install() reads the settings, opens the file and makes handler() Qt's
 * message handler. handler() then filters a message, changes file when the date has moved on,
 * writes through writeToLogFile(), which enforces the quotas, and passes the message to the
 * chained handler. It shares filters, file and counters with the setters under m_mutex. mayLog()
 * reads just an atomic mask, so a change of level, Show or installed state must be followed by
 * updateDroppedTypes().
 */
#include "LogMessageHandler.h"

#include "Configuration.h"
#include "DateTimeExt.h"
#include "LogMessageHandlerHook_p.h"
#include "LogSettings_p.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QSettings>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <sys/syscall.h>
#include <unistd.h>

quint64 LogMessageHandler::m_dayMaxBandwidth = 0;
// The interval is in milliseconds and the sizes are in bytes; install() replaces these defaults by
// the configured values and derives m_dayMaxBandwidth from them.
quint64 LogMessageHandler::m_bandwidthCheckInterval = 900000;
quint64 LogMessageHandler::m_maxLoggingBandwidth = 512000;
quint64 LogMessageHandler::m_checkFileSize = 20971520;
quint32 LogMessageHandler::m_defaultDays = 30;
quint32 LogMessageHandler::m_maxDays = 30;
quint64 LogMessageHandler::m_lastCheckFileSize = 0;
// Zero means that no bandwidth window has been opened for the current file.
quint32 LogMessageHandler::m_lastCheckTS = 0;
quint64 LogMessageHandler::m_currentFileSize = 0;
QString LogMessageHandler::m_levelList;
// The C pair belongs to the console handler and the F pair to the file handler, so a message seen
// by one does not count as a repeat in the other.
quint32 LogMessageHandler::m_lastCompleteCyclicalCheckC = 0;
QMap<quint32, quint32> LogMessageHandler::m_hideCyclicalC;
quint32 LogMessageHandler::m_lastCompleteCyclicalCheckF = 0;
QMap<quint32, quint32> LogMessageHandler::m_hideCyclicalF;
QRegExp LogMessageHandler::m_hide;
QRegExp LogMessageHandler::m_show;
int LogMessageHandler::m_currentDay = 0;
// Must be recursive: handler() holds it while writeToLogFile() and logRotate() lock it again, and
// a qWarning() from a setter re-enters handler() on the same thread.
QRecursiveMutex LogMessageHandler::m_mutex;
quint8 LogMessageHandler::m_mask = 0;
QString LogMessageHandler::m_pattern = QStringLiteral("[%1]: %2: %3\r\n");
QtMessageHandler LogMessageHandler::m_chain = nullptr;

namespace {

constexpr int kLineBufferSize = 4096;
constexpr qint64 kMsPerDay = Q_INT64_C(86400000);
const char kCyclicalPrefix[] = "!CYCLICAL:";
const char kZolVersion[] = "1.0";
const char kMask[] = "********";

// Supported ranges of the quota keys; larger values are taken as the largest supported one.
constexpr int kMaxCheckFileSizeMiB = 2047;
constexpr int kMaxLoggingBandwidthKiB = 2097151;
// Each maximum keeps the product with its unit below 2^31: 35791 * 60000 = 2147460000, against
// 2147483648.
constexpr int kMaxCheckIntervalMinutes = 35791;

// One buffer serves all threads, so it may be filled only with m_mutex held, as handler() does.
char s_lineBuffer[kLineBufferSize];

// Message text can come from peers: its control characters are written visibly escaped, so that
// one message stays one line and cannot pass for lines of its own. Tabs stay as they are.
QByteArray escapedControls(QByteArray text)
{
    const auto isControl = [](char c) {
        // Where char is signed, bytes from 0x80 up are negative; without the cast they would
        // compare below 0x20 and non-ASCII text would be escaped.
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7F;
    };
    // Text without control characters is returned as it came, with no second buffer built.
    if (std::none_of(text.cbegin(), text.cend(), isControl))
        return text;
    static const char digits[] = "0123456789abcdef";
    QByteArray out;
    out.reserve(text.size() + 16);
    for (const char c : qAsConst(text)) {
        if (!isControl(c)) {
            out += c;
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            const auto u = static_cast<unsigned char>(c);
            out += "\\x";
            // High digit first: byte 0x1B gives digits[1] and digits[11], written as \x1b.
            out += digits[u >> 4];
            out += digits[u & 0x0F];
        }
    }
    return out;
}
bool s_installed = false;
// Bit n set: messages of type n are dropped whatever their text.
std::atomic<quint32> s_droppedTypes{0};
QString s_application;
QFile s_logFile;
// Full UTC date of the open file: a file idle for exactly a month must not be reused.
QDate s_currentDate;

// Null selects the system clock. The pointers are atomic because logging threads may read them
// while setClocks() stores new ones.
std::atomic<LogMessageHandler::MonotonicClock> s_monotonicClock{nullptr};
std::atomic<LogMessageHandler::UtcClock> s_utcClock{nullptr};

LogMessageHandlerHook::Installed s_installedHook = nullptr;
LogMessageHandlerHook::Removed s_removedHook = nullptr;

unsigned currentThreadId()
{
    // The kernel's thread id, not the pthread handle; handler() prints it in hexadecimal, so
    // thread 4660 appears as 0x00001234.
    return unsigned(syscall(SYS_gettid));
}

QString timeText(const QDateTime& utc)
{
    return DateTimeExt::isoText(utc);
}

// Log file names are built from the application name and rotation matches files by it, so it
// must not carry path separators, wildcards or a leading dot.
bool isUsableApplicationName(const QString& name)
{
    if (name.startsWith(QLatin1Char('.')))
        return false;
    for (const QChar c : name) {
        // Comparing code units against ASCII ranges also rejects letters outside ASCII, which
        // QChar::isLetter would accept.
        const ushort u = c.unicode();
        const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_'
            || u == '.' || u == '-';
        if (!ok)
            return false;
    }
    return true;
}

// A quota key in its unit: missing, non-numeric or below 1 gives the default.
quint64 readQuotaValue(QSettings& settings, const char* key, int maximum, quint64 unit, quint64 defaultValue)
{
    bool ok = false;
    const int value = settings.value(QLatin1String(key)).toInt(&ok);
    if (!ok || value < 1)
        return defaultValue;
    // A CheckFileSize of 50 gives 50 * 1048576 = 52428800 bytes; 5000 is first cut to 2047.
    return quint64(qMin(value, maximum)) * unit;
}

// Writes to days only on success. setDays() relies on this, as it passes m_maxDays itself. " 14 "
// gives 14, while "0" and "x" are refused.
bool parseDays(const QString& text, quint32* days)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok || value < 1)
        return false;
    *days = quint32(value);
    return true;
}

QString startBanner(const QString& path)
{
    // The two-argument arg() fills both places in one pass, so a percent sequence inside the path
    // is not taken for a placeholder.
    return QStringLiteral("********************************** Logfile %1 of ZOL Application: %2 "
                          "***************************************")
        .arg(path, s_application);
}

QString continueBanner(const QString& path)
{
    QString product = QCoreApplication::applicationVersion();
    if (product.isEmpty())
        product = QStringLiteral("-");
    return QStringLiteral("********************************** Logfile %1 of ZOL Application: %2 ProductVersion: %3 "
                          "ZOLVersion: %4 ***************************************")
        .arg(path, s_application, product, QLatin1String(kZolVersion));
}

const char* levelWord(QtMsgType type)
{
    // Switches on int because ReportLevel is no enumerator of QtMsgType. The words are padded to
    // eight characters to keep the text aligned; a null result, as for info messages, means no
    // line in the file.
    switch (int(type)) {
    case QtDebugMsg:
        return "DEBUG   ";
    case QtWarningMsg:
        return "WARNING ";
    case QtCriticalMsg:
        return "CRITICAL";
    case QtFatalMsg:
        return "FATAL   ";
    case LogMessageHandler::ReportLevel:
        return "REPORT  ";
    default:
        return nullptr;
    }
}

} // namespace

quint32 LogMessageHandler::monotonicNow()
{
    // Loaded once into a local, so that a concurrent setClocks() cannot turn the pointer null
    // between the test and the call.
    const MonotonicClock clock = s_monotonicClock.load();
    return clock ? clock() : DateTimeExt::getMonotonicTimeMs();
}

QDateTime LogMessageHandler::utcNow()
{
    const UtcClock clock = s_utcClock.load();
    return clock ? clock().toUTC() : QDateTime::currentDateTimeUtc();
}

// Only stores the pointers: the installed hook runs from install(), so it has to be set before
// that. Either may be null.
void LogMessageHandlerHook::set(Installed installed, Removed removed)
{
    s_installedHook = installed;
    s_removedHook = removed;
}

void LogMessageHandler::setClocks(MonotonicClock monotonicMs, UtcClock utcNow)
{
    s_monotonicClock = monotonicMs;
    s_utcClock = utcNow;
}

bool LogMessageHandler::install(const QString& application, QtMessageHandler chain, unsigned defaultDays,
    bool liveControl)
{
    // A second call changes nothing: application name, chain and settings of the first one stay in
    // force.
    if (s_installed)
        return true;

    if (!isUsableApplicationName(application)) {
        std::fprintf(stderr, "LogMessageHandler::install: Invalid application name for a logfile: \"%s\"\n",
            application.toUtf8().constData());
        std::fflush(stderr);
        // On failure the chained handler becomes Qt's handler directly, so messages still reach it
        // without a file. The failed open below does the same.
        qInstallMessageHandler(chain);
        return false;
    }

    s_application = application;
    m_maxDays = defaultDays;

    std::unique_ptr<QSettings> settings = LogSettings::open(application);

    const QString daysKey = QStringLiteral("Logging/Days");
    if (settings->contains(daysKey)) {
        const QString daysText = settings->value(daysKey).toString();
        quint32 days = 0;
        if (parseDays(daysText, &days))
            m_maxDays = days;
        else
            qWarning() << "LogMessageHandler::install: Invalid number of days, keeping" << defaultDays << ":" << daysText;
    }
    // Taken after the settings are read, so getDefaultDays() reports the configured count when
    // there is a valid one. Later setDays() calls change m_maxDays alone.
    m_defaultDays = m_maxDays;

    m_show = QRegExp(settings->value(QStringLiteral("Logging/Show")).toString(), Qt::CaseSensitive, QRegExp::RegExp);
    m_hide = QRegExp(settings->value(QStringLiteral("Logging/Hide")).toString(), Qt::CaseSensitive, QRegExp::RegExp);

    const QStringList levels = LogSettings::levels(*settings);
    m_levelList = levels.join(QLatin1Char(','));
    applyLevelList(levels);

    m_checkFileSize = readQuotaValue(*settings, "Logging/CheckFileSize", kMaxCheckFileSizeMiB, 1048576, 20971520);
    m_bandwidthCheckInterval =
        readQuotaValue(*settings, "Logging/BandwidthCheckInterval", kMaxCheckIntervalMinutes, 60000, 900000);
    m_maxLoggingBandwidth =
        readQuotaValue(*settings, "Logging/MaxLoggingBandwidth", kMaxLoggingBandwidthKiB, 1024, 512000);
    settings.reset();

    // Day quota: the allowance per interval times the intervals in a day, plus the size that is
    // free of checks. The defaults give 512000 * (1440 / 15) + 20971520 = 70123520 bytes.
    m_dayMaxBandwidth = m_maxLoggingBandwidth * (1440 / (m_bandwidthCheckInterval / 60000)) + m_checkFileSize;

    // Read once, so that file name, s_currentDate and rotation agree even when midnight passes
    // during the install.
    const QDateTime now = utcNow();
    s_logFile.setFileName(filename(now));
    QDir().mkpath(Configuration::getLogDirectory());
    // Append keeps what an earlier run wrote on the same day. QFile does not create directories,
    // hence the mkpath() before it.
    if (!s_logFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        std::fprintf(stderr, "Error opening logfile: %s %d\n", s_logFile.fileName().toUtf8().constData(),
            int(s_logFile.error()));
        std::fflush(stderr);
        qInstallMessageHandler(chain);
        return false;
    }

    // Counts bytes written since the open, not the size of the file on disk, so lines of an
    // earlier run do not use up the quota.
    m_currentFileSize = 0;
    m_lastCheckTS = 0;
    m_lastCheckFileSize = 0;
    m_currentDay = now.date().day();
    s_currentDate = now.date();
    logRotate(now);
    writeToLogFile(headerLine(now, QStringLiteral("APPSTART"), startBanner(s_logFile.fileName())).toUtf8().constData());
    // Set before the handler goes live, because another thread may log as soon as Qt knows it. The
    // APPSTART line is already written by then and precedes this run's messages.
    m_chain = chain;
    qInstallMessageHandler(&LogMessageHandler::handler);
    if (s_installedHook)
        s_installedHook(liveControl);
    s_installed = true;
    // Has to follow s_installed, which it reads; until this call mayLog() answers true for every
    // type.
    updateDroppedTypes();
    return true;
}

void LogMessageHandler::remove()
{
    // The hook runs first, while the log is still open and installed.
    if (s_removedHook)
        s_removedHook();
    s_logFile.close();
    s_installed = false;
    m_currentFileSize = 0;
    m_lastCheckTS = 0;
    m_lastCheckFileSize = 0;
    m_chain = nullptr;
    // Null restores Qt's default handler, not the one that was chained.
    qInstallMessageHandler(nullptr);
    // With s_installed false this clears the mask, so mayLog() is true again for every type.
    updateDroppedTypes();
}

bool LogMessageHandler::isInstalled()
{
    return s_installed;
}

bool LogMessageHandler::mayLog(QtMsgType type)
{
    const unsigned bit = unsigned(type);
    // The range test comes first because shifting a 32-bit value by 32 or more is undefined;
    // ReportLevel, 255, therefore always counts as loggable.
    return bit >= 32 || ((s_droppedTypes.load(std::memory_order_relaxed) >> bit) & 1u) == 0;
}

void LogMessageHandler::updateDroppedTypes()
{
    quint32 dropped = 0;
    // With a Show pattern set, a message of any type might match, so nothing can be ruled out by
    // type. Hide needs no look: it can only drop more.
    if (s_installed && m_show.pattern().isEmpty()) {
        for (const QtMsgType type : {QtDebugMsg, QtInfoMsg, QtWarningMsg, QtCriticalMsg, QtFatalMsg}) {
            if (!levelPasses(type))
                dropped |= 1u << unsigned(type);
        }
    }
    s_droppedTypes.store(dropped, std::memory_order_relaxed);
}

QString LogMessageHandler::filename(QDateTime t)
{
    // logRotate() recognises files by exactly this shape, such as app_host_20240131.log, so the
    // two must be changed together.
    const QString name = QStringLiteral("%1_%2_%3.log")
                             .arg(s_application, QHostInfo::localHostName(),
                                 DateTimeExt::dayText(t.toUTC().date()));
    return QDir::toNativeSeparators(Configuration::getLogDirectory() + QLatin1Char('/') + name);
}

QString LogMessageHandler::headerLine(const QDateTime& now, const QString& keyword, const QString& banner)
{
    return m_pattern.arg(timeText(now), keyword, banner);
}

void LogMessageHandler::logRotate(QDateTime now)
{
    QMutexLocker locker(&m_mutex);
    const QString logDirectory = Configuration::getLogDirectory();
    // Exact prefix, eight digits, ".log": files of other programs and hosts never qualify.
    const QString prefix = QStringLiteral("%1_%2_").arg(s_application, QHostInfo::localHostName());
    // Eight date digits plus the four characters of ".log".
    const int nameLength = prefix.size() + 8 + 4;
    const QStringList names = QDir(logDirectory).entryList(QDir::Files);
    for (const QString& name : names) {
        if (name.size() != nameLength || !name.startsWith(prefix) || !name.endsWith(QLatin1String(".log")))
            continue;
        const QString digits = name.mid(prefix.size(), 8);
        bool allDigits = true;
        for (const QChar c : digits)
            allDigits = allDigits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        if (!allDigits)
            continue;
        // Eight digits can still be no date, as in 20240231; such a file is left alone.
        const QDate date(digits.leftRef(4).toInt(), digits.midRef(4, 2).toInt(), digits.midRef(6, 2).toInt());
        if (!date.isValid())
            continue;
        const qint64 age = DateTimeExt::DiffMSecs(QDateTime(date, QTime(0, 0), Qt::UTC), now);
        // Whole days since the file's UTC midnight. With 30 days to keep, a file of 1 March goes
        // from 31 March 00:00 on. The current day's file has age 0 and stays as long as m_maxDays
        // is at least 1.
        if (age / kMsPerDay >= qint64(m_maxDays))
            QFile::remove(logDirectory + QLatin1Char('/') + name);
    }
}

bool LogMessageHandler::levelPasses(QtMsgType type)
{
    // Reports ignore the level mask, though a Hide pattern can still drop them in accepts().
    if (int(type) == ReportLevel)
        return true;
    const unsigned bit = unsigned(type);
    // m_mask has one bit for each type value, so "warning,critical" gives binary 110 and passes
    // types 1 and 2.
    return bit < 8 && ((m_mask >> bit) & 1u) != 0;
}

// Hides a message that comes again within the limit given in the Hide text: "!CYCLICAL:5000" means
// 5000 ms. The table maps a hash of the text to the time it was last seen.
bool LogMessageHandler::isRepeated(const QString& message, QMap<quint32, quint32>& repeats, quint32& lastSweep)
{
    const quint32 limit = m_hide.pattern().mid(int(sizeof(kCyclicalPrefix) - 1)).toUInt();
    const quint32 hash = quint32(qHash(message, 0));
    const quint32 now = monotonicNow();

    bool hidden = false;
    auto it = repeats.find(hash);
    if (it == repeats.end()) {
        repeats.insert(hash, now);
    } else {
        // Unsigned subtraction stays right when the 32-bit clock wraps: from 4294967000 to 704 is
        // 1000 ms.
        const quint32 elapsed = now - it.value();
        // Hidden repeats renew the time too. With a limit of 5000, a message at 1000 is logged,
        // those at 5000 and 9000 are hidden, and one at 15000 is logged again.
        it.value() = now;
        hidden = elapsed <= limit;
    }

    // Sweeps at most about twice per limit to keep the table small. Entries older than the limit
    // would hide nothing any more, so erasing them does not change the result.
    if (lastSweep == 0 || now - lastSweep > limit / 2) {
        lastSweep = now;
        for (auto entry = repeats.begin(); entry != repeats.end();) {
            if (now - entry.value() > limit)
                entry = repeats.erase(entry);
            else
                ++entry;
        }
    }
    return hidden;
}

bool LogMessageHandler::accepts(QtMsgType type, const QString& message, QMap<quint32, quint32>& repeats,
    quint32& lastSweep)
{
    // Show beats Hide, and Hide beats the level. A message that Show does not match is not dropped
    // for that; it goes on to the other two tests.
    const QString hidePattern = m_hide.pattern();
    if (m_show.pattern().isEmpty() && hidePattern.isEmpty())
        return levelPasses(type);

    bool hidden = false;
    if (!hidePattern.isEmpty()) {
        // Evaluated before Show on purpose of the repeat table: a message that Show lets through
        // still has its time recorded.
        if (hidePattern.startsWith(QLatin1String(kCyclicalPrefix)))
            hidden = isRepeated(message, repeats, lastSweep);
        else
            hidden = m_hide.exactMatch(message);
    }
    if (!m_show.pattern().isEmpty() && m_show.exactMatch(message))
        return true;
    if (hidden)
        return false;
    return levelPasses(type);
}

bool LogMessageHandler::openLogFile(const QDateTime& now)
{
    // The file must be closed before its name can change. The counters restart with it, which also
    // ends a closure by quota.
    s_logFile.close();
    m_currentFileSize = 0;
    m_lastCheckTS = 0;
    m_lastCheckFileSize = 0;
    s_logFile.setFileName(filename(now));
    if (!s_logFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return false;
    // Reached only after a successful open. On failure s_currentDate keeps the old day, so the
    // next accepted message tries again.
    m_currentDay = now.date().day();
    s_currentDate = now.date();
    logRotate(now);
    // Needs the counters already reset, since this line goes through the quota check as well.
    writeToLogFile(
        headerLine(now, QStringLiteral("CONTINUE"), continueBanner(s_logFile.fileName())).toUtf8().constData());
    return true;
}

void LogMessageHandler::handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    QMutexLocker locker(&m_mutex);
    if (!accepts(type, message, m_hideCyclicalF, m_lastCompleteCyclicalCheckF))
        return;

    const QDateTime now = utcNow();
    // The full date is compared, so a closed file is opened again only when the UTC day changes.
    if (now.date() != s_currentDate && !openLogFile(now))
        return;

    if (const char* word = levelWord(type)) {
        const QDate date = now.date();
        const QTime time = now.time();
        char stamp[32];
        std::snprintf(stamp, sizeof(stamp), "%04u-%02u-%02uT%02u:%02u:%02u.%03u", unsigned(date.year()),
            unsigned(date.month()), unsigned(date.day()), unsigned(time.hour()), unsigned(time.minute()),
            unsigned(time.second()), unsigned(time.msec()));
        std::snprintf(s_lineBuffer, sizeof(s_lineBuffer), "[%s][0x%08x]: %s: %s\r\n", stamp, currentThreadId(), word,
            escapedControls(message.toLocal8Bit()).constData());
        writeToLogFile(s_lineBuffer);
    }

    if (type == QtFatalMsg) {
        // The chained handler sees a fatal message before the process ends. It runs under m_mutex
        // in both branches.
        if (m_chain)
            m_chain(type, context, message);
        std::abort();
    }
    if (m_chain)
        m_chain(type, context, message);
}

void LogMessageHandler::report(const QString& message)
{
    // Qt drops every type it does not know when the context names the default category, so the
    // report level travels under a category of its own.
    const QMessageLogContext context(nullptr, 0, nullptr, "zol.report");
    // Goes through Qt rather than straight to the file, so Hide and the chained handler apply to
    // reports too.
    qt_message_output(QtMsgType(ReportLevel), context, message);
}

void LogMessageHandler::writeToLogFile(const char* line)
{
    QMutexLocker locker(&m_mutex);
    // After closeOnQuota() the file is closed, and lines are dropped here until openLogFile()
    // starts the next day's file.
    if (!s_logFile.isOpen() || !s_logFile.isWritable())
        return;
    const qint64 written = s_logFile.write(line, qint64(std::strlen(line)));
    s_logFile.flush();
    if (written <= 0)
        return;

    m_currentFileSize += quint64(written);
    if (m_currentFileSize <= m_checkFileSize)
        return;

    const quint32 now = monotonicNow();
    // The first write beyond m_checkFileSize only opens the measuring window; the limits apply
    // from the next write on.
    if (m_lastCheckTS == 0) {
        m_lastCheckTS = now;
        m_lastCheckFileSize = m_currentFileSize;
        return;
    }
    // Tested ahead of the interval, so the day quota takes effect at once and not just at the end
    // of a window.
    if (m_currentFileSize > m_dayMaxBandwidth) {
        closeOnQuota(0, true);
        return;
    }
    const quint32 elapsed = now - m_lastCheckTS;
    if (elapsed <= m_bandwidthCheckInterval)
        return;
    const quint64 sinceCheck = m_currentFileSize - m_lastCheckFileSize;
    // At the default 512000 bytes per 15 minutes, 400000 bytes in a finished window start a new
    // one, while 600000 close the file.
    if (sinceCheck <= m_maxLoggingBandwidth) {
        m_lastCheckTS = now;
        m_lastCheckFileSize = m_currentFileSize;
        return;
    }
    closeOnQuota(sinceCheck, false);
}

void LogMessageHandler::closeOnQuota(quint64 writtenSinceCheck, bool dayQuota)
{
    const QDateTime now = utcNow();
    const QString marks = QStringLiteral("!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!");
    QString reason;
    // arg() replaces every occurrence of the lowest placeholder, so one call puts the marks at
    // both ends.
    if (dayQuota)
        reason = QStringLiteral("%1 Logfile exceeds allowed day quota from %2 kB %1").arg(marks).arg(m_dayMaxBandwidth / 1024);
    else
        reason = QStringLiteral("%1 Logfile exceeds allowed bandwith of %2 kB per %3 minutes with %4 kB/Min %1")
                     .arg(marks)
                     .arg(m_maxLoggingBandwidth / 1024)
                     .arg(m_bandwidthCheckInterval / 60000)
                     .arg(writtenSinceCheck / 1024);
    const QString close = QStringLiteral("%1   C L O S E   ON   E R R O R   %1").arg(marks);
    const QString keyword = QStringLiteral("ERROR");
    // Written directly to the file: writeToLogFile() would find the quota still exceeded and call
    // this method again without end.
    s_logFile.write(headerLine(now, keyword, reason).toUtf8());
    s_logFile.write(headerLine(now, keyword, close).toUtf8());
    s_logFile.flush();
    s_logFile.close();
}

void LogMessageHandler::applyLevelList(const QStringList& levels)
{
    // Starts from nothing, so the list replaces the earlier levels. Unknown words add no bit, and
    // an empty list leaves only reports passing.
    m_mask = 0;
    for (const QString& level : levels) {
        const QString word = level.toLower();
        if (word == QLatin1String("fatal"))
            m_mask |= 1u << 3;
        else if (word == QLatin1String("critical"))
            m_mask |= 1u << 2;
        else if (word == QLatin1String("warning"))
            m_mask |= 1u << 1;
        else if (word == QLatin1String("debug"))
            m_mask |= 1u << 0;
        else
            qWarning() << "LogMessageHandler::install: Invalid log level" << level;
    }
}

void LogMessageHandler::setLevel(const QString& levels)
{
    QMutexLocker locker(&m_mutex);
    // Kept as given, so getLevel() returns the caller's text, unknown words included.
    m_levelList = levels;
    applyLevelList(levels.split(QLatin1Char(',')));
    updateDroppedTypes();
}

void LogMessageHandler::setShow(const QString& pattern)
{
    QMutexLocker locker(&m_mutex);
    // Applied with exactMatch(): the pattern must cover the whole message, so finding a word
    // inside it takes ".*word.*".
    m_show = QRegExp(pattern, Qt::CaseSensitive, QRegExp::RegExp);
    updateDroppedTypes();
}

void LogMessageHandler::setHide(const QString& pattern)
{
    QMutexLocker locker(&m_mutex);
    // No updateDroppedTypes() here, because mayLog() does not depend on Hide.
    m_hide = QRegExp(pattern, Qt::CaseSensitive, QRegExp::RegExp);
}

void LogMessageHandler::setDays(const QString& days)
{
    QMutexLocker locker(&m_mutex);
    // Falling back to one day here would delete every file but today's at the next rotation.
    if (!parseDays(days, &m_maxDays))
        qWarning() << "LogMessageHandler::setDays: Invalid number of days, keeping" << m_maxDays << ":" << days;
}

// The getters lock as well, since a setter on another thread may be replacing the string being
// copied.
QString LogMessageHandler::getLevel()
{
    QMutexLocker locker(&m_mutex);
    return m_levelList;
}

QString LogMessageHandler::getShow()
{
    QMutexLocker locker(&m_mutex);
    return m_show.pattern();
}

QString LogMessageHandler::getHide()
{
    QMutexLocker locker(&m_mutex);
    return m_hide.pattern();
}

QString LogMessageHandler::getDays()
{
    QMutexLocker locker(&m_mutex);
    return QString::number(m_maxDays);
}

QString LogMessageHandler::getDefaultDays()
{
    QMutexLocker locker(&m_mutex);
    return QString::number(m_defaultDays);
}

// Returns the application name given to install(); it is kept after remove().
QString LogMessageHandler::getDomain()
{
    QMutexLocker locker(&m_mutex);
    return s_application;
}

bool LogMessageHandler::isSecretName(const QString& name)
{
    return name.contains(QLatin1String("password"), Qt::CaseInsensitive)
        || name.contains(QLatin1String("passwd"), Qt::CaseInsensitive)
        || name.contains(QLatin1String("secret"), Qt::CaseInsensitive);
}

QString LogMessageHandler::loggableValue(const QString& name, const QString& value)
{
    // The mask has a fixed length, so it does not tell how long the value is.
    return isSecretName(name) ? QLatin1String(kMask) : value;
}

QByteArray LogMessageHandler::loggableCommand(const QByteArray& line)
{
    const QByteArray trimmed = line.trimmed();
    int end = 0;
    // isspace() is undefined for negative values other than EOF, hence the cast for bytes above
    // 0x7F.
    while (end < trimmed.size() && !std::isspace(static_cast<unsigned char>(trimmed.at(end))))
        ++end;
    // A single word has no arguments to mask and is returned untouched. Otherwise "setpassword
    // abc" becomes "setpassword ********".
    if (end == trimmed.size() || !isSecretName(QString::fromUtf8(trimmed.left(end))))
        return line;
    return trimmed.left(end) + ' ' + kMask;
}
