/*
 * Prints the messages that pass the shared filter to standard error in colour, and aborts after an
 * accepted fatal one. It filters by the same patterns and levels as the file log but keeps its own
 * repeat table.
 */
#include "LogMessageHandler.h"

#include <cstdio>
#include <cstdlib>

namespace {

struct ConsoleStyle
{
    const char* format;
    const char* colour; // after the escape character
};

// The five printed types; anything else prints nothing.
const ConsoleStyle* consoleStyle(QtMsgType type)
{
    static const ConsoleStyle debug{"%sDebug: %s%s\n", "[0;37m"};
    static const ConsoleStyle warning{"%sWarning: %s%s\n", "[1;33m"};
    static const ConsoleStyle critical{"%sCritical: %s%s\n", "[1;31m"};
    static const ConsoleStyle fatal{"%sFatal: %s%s\n", "[0;31m"};
    static const ConsoleStyle report{"%sReport: %s%s\n", "[0;37m"};
    switch (int(type)) {
    case QtDebugMsg:
        return &debug;
    case QtWarningMsg:
        return &warning;
    case QtCriticalMsg:
        return &critical;
    case QtFatalMsg:
        return &fatal;
    case LogMessageHandler::ReportLevel:
        return &report;
    default:
        return nullptr;
    }
}

QByteArray escapeSequence(const char* text)
{
    // Character 27 is ESC, which turns "[1;33m" into a terminal colour sequence.
    return (QChar(27) + QLatin1String(text)).toLocal8Bit();
}

} // namespace

void LogMessageHandler::consoleColorMessageHandler(QtMsgType type, const QMessageLogContext& context,
    const QString& message)
{
    // When chained behind handler(), this runs with m_mutex held, which then guards the repeat
    // table.
    if (!accepts(type, message, m_hideCyclicalC, m_lastCompleteCyclicalCheckC))
        return;
    if (const ConsoleStyle* style = consoleStyle(type)) {
        // The message is an argument, never the format, so percent signs in it print unchanged.
        // The last sequence sets the colour for what follows.
        std::fprintf(stderr, style->format, escapeSequence(style->colour).constData(),
            message.toLocal8Bit().constData(), escapeSequence("[0;37m").constData());
    }
    if (type == QtFatalMsg)
        std::abort();
    outputDebugStringHandler(type, context, message);
}

void LogMessageHandler::outputDebugStringHandler(QtMsgType, const QMessageLogContext&, const QString&)
{
}
