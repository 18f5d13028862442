// The commands that the dispatcher checks itself before it hands them on: camera positions, the
// EW signal list, query, choice and release, the event query, the import in a video dialog and the
// deletion of a local recording.
#include "shell/SessionManager.h"

#include "shell/RcpNames.h"
#include "shell/RcpReplies.h"

#include "import/ImportChannel.h"
#include "widgets/workstationhelpers.h"

#include "UserContext.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

namespace workstation {

namespace {

const QString kImportPath = QStringLiteral("General/importPath");
const QString kDevices = QStringLiteral("DatabaseCache/device_config");

// The client names a directory to scan: only an existing one, named by its absolute path, and
// handed on as its canonical path (no "..", no links).
bool importDirectory(const QString& path, QString* canonical)
{
    const QFileInfo info(path);
    if (!QDir::isAbsolutePath(path) || !info.isDir())
        return false;
    *canonical = info.canonicalFilePath();
    return !canonical->isEmpty();
}

// The event filter is matched in the GUI thread against every event name the controllers report.
// What bounds it: its length; the library's own limits on nesting and compiled size, which refuse
// the filter here; and limits on one match at the head of the pattern, which can only lower the
// library's (a match that reaches them takes nothing).
constexpr int kMaxEventFilterLength = 1024;
const QString kEventMatchLimits = QStringLiteral("(*LIMIT_MATCH=100000)(*LIMIT_DEPTH=10000)(*LIMIT_HEAP=4096)");

// "402 BAD ARGUMENTS" for a filter that is too long or does not compile; empty when *filter holds
// it, anchored at both ends.
QString compileEventFilter(const QString& text, QRegularExpression* filter)
{
    if (text.size() > kMaxEventFilterLength)
        return rcp::badArguments;
    filter->setPattern(kEventMatchLimits + QRegularExpression::anchoredPattern(text));
    if (!filter->isValid()) {
        qWarning("%s event filter refused: %s at %d", ZOL_CODE_POSITION, qUtf8Printable(filter->errorString()),
            filter->patternErrorOffset());
        return rcp::badArguments;
    }
    return QString();
}

} // namespace

bool SessionManager::accepted(const QString& refusal)
{
    if (refusal.isEmpty() && !userProfileSet()) {
        sendMessage(rcp::notStateValid);
        return false;
    }
    sendMessage(refusal.isEmpty() ? rcp::ok : refusal);
    return refusal.isEmpty();
}

void SessionManager::queryAbsolutePtzCommand(const std::vector<QString>& args)
{
    int mode = 0;
    if (accepted(rcp::checkMode(args[1], 2, &mode)))
        m_interface.queryAbsolutePtz(args[0], mode);
}

void SessionManager::deleteLocalStreamCommand(const std::vector<QString>& args)
{
    // The name becomes a path on the private record server.
    if (!rcp::isPathElement(args[0])) {
        sendMessage(rcp::badArguments);
        return;
    }
    // No profile needed; the answer tells whether the request went out.
    sendMessage(m_localDeleter.deleteLocalStream(args[0]) ? rcp::ok : rcp::notAllowed);
}

void SessionManager::chooseImportCommand(const std::vector<QString>& args)
{
    const QString requested = args[1].isEmpty()
        ? getSettings()->value(kImportPath, QString::fromLocal8Bit(qgetenv("HOME"))).toString()
        : args[1];
    // Text that is no number counts as 0.
    const int recursive = args[2].isEmpty() ? 0 : args[2].toInt();
    QString path;
    QString refusal;
    // The permission before the path: a host without it learns nothing about the directories.
    if (recursive != 0 && recursive != 1) {
        refusal = rcp::outOfRange;
    } else if (!findImportChannel(ConfigKey(kDevices), *UserContext::getInstance())) {
        refusal = rcp::notAllowed;
    } else if (!importDirectory(requested, &path)) {
        qWarning("%s import refused: \"%s\" is no absolute path of a directory", ZOL_CODE_POSITION,
            qUtf8Printable(requested));
        refusal = rcp::badArguments;
    }
    if (accepted(refusal))
        m_streamManager.chooseImport(args[0], path, recursive == 1);
}

void SessionManager::releaseImportCommand(const std::vector<QString>& args)
{
    if (accepted(QString()))
        m_streamManager.releaseImport(args[0]);
}

void SessionManager::getEloKaListCommand(const std::vector<QString>& args)
{
    // No profile needed.
    sendMessage(rcp::ok);
    if (args.empty())
        m_interface.getEwSignalList();
    else
        m_interface.getEwSignalList(args[0].trimmed());
}

void SessionManager::queryEloKaCommand(const std::vector<QString>& args)
{
    int mode = 0;
    if (accepted(rcp::checkMode(args[0], 2, &mode)))
        m_interface.queryEwSignals(mode);
}

void SessionManager::chooseEloKaCommand(const std::vector<QString>& args)
{
    int mode = 0;
    if (accepted(args.size() == 3 ? rcp::checkMode(args[2], 1, &mode) : QString()))
        m_chooseEwInterface.choose(args[1].trimmed(), args[0].trimmed(), mode);
}

void SessionManager::releaseEloKaCommand(const std::vector<QString>& args)
{
    if (accepted(QString()))
        m_interface.releaseEwSignals(args[0].trimmed());
}

void SessionManager::queryEventStateCommand(const std::vector<QString>& args)
{
    QRegularExpression filter;
    QString refusal = compileEventFilter(args[0], &filter);
    int mode = 0;
    if (refusal.isEmpty())
        refusal = rcp::checkMode(args[1], 2, &mode);
    if (accepted(refusal))
        m_interface.queryEventState(filter, mode);
}

} // namespace workstation
