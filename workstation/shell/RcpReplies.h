#pragma once

#include <QString>
#include <QStringList>

// The constant lines of the remote-control protocol, built once when the program loads, and the
// one way to fill their placeholders.
namespace workstation::rcp {

extern const QString greeting;
extern const QString ok;
extern const QString sumChannelState;
extern const QString radioChoiceState;
extern const QString radioChannelState;
extern const QString commandList;
extern const QString ewSignalList;
extern const QString invalidNameList;
extern const QString streamList;
extern const QString ewQueryList;
extern const QString ewState;
extern const QString eventList;
extern const QString ptzPosition;
extern const QString serverError;
extern const QString timelineList;
extern const QString timelineUpdate;
extern const QString endOfList;
extern const QString outOfRange;
extern const QString badArguments;
extern const QString notAllowed;
extern const QString notImplemented;
extern const QString notStateValid;
extern const QString keepAlive;
extern const QString radioVolumeUser;
extern const QString announcementVolumeUser;

// A mode argument: "402 BAD ARGUMENTS" when it is no number, "401 ARGUMENT OUT OF RANGE" outside
// 0 to maximum, an empty text when it is good (the mode in *mode).
QString checkMode(const QString& text, int maximum, int* mode);

// The lines of the help reply's command list.
extern const QStringList helpText;

inline QString argumentText(const QString& text) { return text; }
inline QString argumentText(int number) { return QString::number(number); }
inline QString argumentText(unsigned number) { return QString::number(number); }

// Fills %1, %2, ... in one pass: an argument that itself holds "%2" stays as it is (chained
// QString::arg calls would substitute inside it).
template <typename... Args>
QString fill(const QString& format, const Args&... args)
{
    return format.arg(argumentText(args)...);
}

} // namespace workstation::rcp
