// The stream, script and overlay commands: each checks its arguments in order, then the user
// profile, answers "200 OK" and only then calls the part that does the work, so the lines that
// part sends follow the reply.
#include "shell/SessionManager.h"

#include "shell/PlaybackDirectories.h"
#include "shell/RcpListGrammar.h"
#include "shell/RcpNames.h"
#include "shell/RcpReplies.h"
#include "shell/VideoGroup.h"
#include "streams/ScriptHandler.h"
#include "streams/StreamSource.h"

#include "widgets/workstationhelpers.h"

#include "PlaybackInfo.h"

#include <QMap>
#include <QRegularExpression>
#include <QSet>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <utility>

namespace workstation {

namespace {

// Compared with the trimmed device name, letter case included. It switches on stricter rules
// below: fewer stream verbs, central recordings as sources, no script POSA.
const QString kLocalRecord = QStringLiteral("LOCAL_RECORD");
const QString kAllScripts = QStringLiteral("*");
const QString kAudioVideo = QStringLiteral("AUDIO_VIDEO");
// START, SPEED and SPED without a speed: the group keeps its own.
constexpr int kNoSpeed = std::numeric_limits<int>::max();

// Takes a whole decimal integer: "12a" fails, and so does "3000000000", which does not fit an int.
// *value is written on failure too, as 0, so callers go by the result.
bool readInteger(const QString& text, int* value)
{
    bool ok = false;
    *value = text.toInt(&ok);
    return ok;
}

bool readDecimal(const QString& text, double* value)
{
    bool ok = false;
    *value = text.toDouble(&ok);
    return ok;
}

// An integer flag: 402 when it is none, 401 when it is neither 0 nor 1; empty when read.
QString readFlag(const QString& text, int* value)
{
    if (!readInteger(text, value))
        return rcp::badArguments;
    return *value == 0 || *value == 1 ? QString() : rcp::outOfRange;
}

// The one argument of a sub-command: 402 for another count.
QString oneValue(const std::vector<QString>& values, QString* value)
{
    if (values.size() != 1)
        return rcp::badArguments;
    *value = values.front();
    return QString();
}

// None (kNoSpeed) or one integer whose magnitude is a speed the groups play.
QString readSpeed(const std::vector<QString>& values, int* speed)
{
    if (values.size() > 1)
        return rcp::badArguments;
    // No value is a valid request, told apart by kNoSpeed. A client cannot send that number
    // itself, since it is not in the speed set below.
    if (values.empty()) {
        *speed = kNoSpeed;
        return QString();
    }
    if (!readInteger(values.front(), speed))
        return rcp::badArguments;
    // The sign is dropped for the check but kept in *speed: "-50" is looked up as 50 and passes as
    // -50, while "30" is out of range.
    static const QSet<int> speeds = { 20, 25, 33, 50, 100, 200, 300, 400, 500 };
    return speeds.contains(std::abs(*speed)) ? QString() : rcp::outOfRange;
}

// A recording of the central servers, the only material the local record copies.
bool isCentralRecording(const QString& stream)
{
    // The mark may stand anywhere and text may follow it: "news(S)" and "news(s)/video:1" match,
    // "news(L)" does not.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("(.*)\\(([sS])\\).*")));
    return pattern.match(stream).hasMatch();
}

// A recording of the private local record server.
bool isPrivateRecording(const QString& stream)
{
    QString bare;
    // The bare name is needed only to call the parser; the source it returns decides.
    return parseStreamSource(stream, &bare) == SourceLocal;
}

// Expects the word in upper case, as streamControlCommand makes it. A verb missing here is refused
// for the local record before its values are looked at.
bool isLocalRecordVerb(const QString& word)
{
    static const QSet<QString> verbs = { "INFO", "START", "STOP", "PAUSE", "POSA", "POSU", "PINT", "MODE" };
    return verbs.contains(word);
}

// These verbs are not interpreted here: streamControlCommand passes the word and its values on as
// one text.
bool isCameraVerb(const QString& word)
{
    static const QSet<QString> verbs = { "ZOOM", "MOVE", "FOCUS", "IRIS", "SETPRESET", "GETPRESETS", "DELETEPRESET" };
    return verbs.contains(word);
}

} // namespace

// Arguments are stream, mute flag and device. The steps are written out instead of using
// replyThenAct because the release of the device's scripts must fall between the argument checks
// and the profile check. A command with bad arguments thus leaves running scripts alone.
void SessionManager::chooseStreamCommand(const std::vector<QString>& args)
{
    int mute = 0;
    const QString error = readFlag(args[1], &mute);
    if (!error.isEmpty()) {
        sendMessage(error);
        return;
    }
    const QString device = args[2].trimmed();
    const QString stream = args[0].trimmed();
    if (device == kLocalRecord && !isCentralRecording(stream)) {
        sendMessage(rcp::notAllowed);
        return;
    }
    // A copy for the local record and a recording of the private server are named on that server.
    if ((device == kLocalRecord || isPrivateRecording(stream)) && !rcp::isRecordingName(stream)) {
        sendMessage(rcp::badArguments);
        return;
    }
    // Released also when the command is then refused.
    ScriptHandler::getInstance()->releaseScript(kAllScripts, device, true);
    if (!userProfileSet()) {
        sendMessage(rcp::notStateValid);
        return;
    }
    sendMessage(rcp::ok);
    m_streamManager.chooseStream(device, stream, mute == 1, true, false, false);
}

// An argument error wins over a missing profile, and act runs only after "200 OK" was sent. It
// runs before this method returns, so callers may capture their own locals by reference. When
// error is empty, act must hold a function, as calling an empty std::function throws.
void SessionManager::replyThenAct(const QString& error, const std::function<void()>& act)
{
    if (!error.isEmpty()) {
        sendMessage(error);
        return;
    }
    if (!userProfileSet()) {
        sendMessage(rcp::notStateValid);
        return;
    }
    sendMessage(rcp::ok);
    act();
}

void SessionManager::releaseStreamCommand(const std::vector<QString>& args)
{
    // The client names the stream first and the device second; the stream manager takes them the
    // other way round.
    replyThenAct(QString(), [&] { m_streamManager.releaseStream(args[1].trimmed(), args[0].trimmed()); });
}

// The mute flag is checked before the items, and everything is parsed into the group before the
// device's scripts are released. As in chooseStreamCommand, that release comes before the profile
// check, so replyThenAct does not fit here.
void SessionManager::chooseStreamOverviewCommand(const std::vector<QString>& args)
{
    const QStringList items = rcp::splitBraceGroups(args[0]);
    int mute = 0;
    const QString error = readFlag(args[1], &mute);
    if (!error.isEmpty()) {
        sendMessage(error);
        return;
    }
    // An item is one brace group without a closing brace inside, with blanks allowed around it: "{
    // cam1 }" yields "cam1". A single item of another form refuses the whole command.
    static const QRegularExpression itemPattern(QRegularExpression::anchoredPattern(QStringLiteral("\\s*\\{([^\\}]*)\\}\\s*")));
    QStringList streams;
    for (const QString& item : items) {
        const QRegularExpressionMatch match = itemPattern.match(item);
        if (!match.hasMatch()) {
            sendMessage(rcp::badArguments);
            return;
        }
        streams.append(match.captured(1).trimmed());
    }
    if (rcp::mixesLiveAndRecorded(streams)) {
        sendMessage(rcp::badArguments);
        return;
    }
    const VideoGroup group(QStringLiteral("ChooseStreamOverview"), streams, mute == 1);
    const QString device = args[2].trimmed();
    ScriptHandler::getInstance()->releaseScript(kAllScripts, device, true);
    if (!userProfileSet()) {
        sendMessage(rcp::notStateValid);
        return;
    }
    sendMessage(rcp::ok);
    m_streamManager.chooseStreamOverview(device, group);
}

// Arguments are stream, device, verb and then the verb's values. Each known verb only fills in
// error and act; nothing reaches the stream manager until replyThenAct at the end has sent the
// reply. A branch may set act even when it found an error, because act is then not called.
void SessionManager::streamControlCommand(const std::vector<QString>& args)
{
    if (args.size() < 3) {
        sendMessage(rcp::badArguments);
        return;
    }
    const QString device = args[1].trimmed();
    const QString stream = args[0].trimmed();
    const QString word = args[2].trimmed().toUpper();
    // The size check above guarantees three arguments, so begin() + 3 is at most end() and the
    // list is empty for a verb without values.
    const std::vector<QString> values(args.begin() + 3, args.end());
    // This comes before the values are parsed: VOLF on the local record is answered as not allowed
    // even when its factor is malformed.
    if (device == kLocalRecord && !isLocalRecordVerb(word)) {
        sendMessage(rcp::notAllowed);
        return;
    }

    StreamManager& streams = m_streamManager;
    QString error;
    // The lambdas take device, stream and streams by reference, as these live until the end of the
    // method. Values parsed inside a branch must be captured by copy: their scope has ended by the
    // time replyThenAct calls act.
    std::function<void()> act;
    // INFO, PAUSE, STOP, STFW and STRW do not look at further values, so extra ones are ignored
    // rather than refused.
    if (word == QLatin1String("INFO")) {
        act = [&] { streams.sendInfo(device, stream); };
    } else if (word == QLatin1String("START")) {
        int speed = 0;
        error = readSpeed(values, &speed);
        act = [&, speed] { streams.play(device, stream, speed); };
    } else if (word == QLatin1String("SPEED") || word == QLatin1String("SPED")) {
        int speed = 0;
        error = readSpeed(values, &speed);
        act = [&, speed] { streams.setSpeed(device, stream, speed); };
    } else if (word == QLatin1String("PAUSE")) {
        act = [&] { streams.pause(device, stream); };
    } else if (word == QLatin1String("STOP")) {
        act = [&] { streams.stop(device, stream); };
    } else if (word == QLatin1String("STFW")) {
        act = [&] { streams.forwardSingleStep(device, stream); };
    } else if (word == QLatin1String("STRW")) {
        act = [&] { streams.rewindSingleStep(device, stream); };
    } else if (word == QLatin1String("POSA") || word == QLatin1String("POSR")) {
        QString text;
        double seconds = 0;
        error = oneValue(values, &text);
        if (error.isEmpty() && !readDecimal(text, &seconds))
            error = rcp::badArguments;
        // Both verbs share the parsing above and differ only in the call; POSR takes the seconds
        // as an offset.
        if (word == QLatin1String("POSA"))
            act = [&, seconds] { streams.positionAbsolute(device, stream, seconds); };
        else
            act = [&, seconds] { streams.positionRelative(device, stream, seconds); };
    } else if (word == QLatin1String("MODE")) {
        // The values come as from, to, mode. The mode is read as a decimal and cut to its whole
        // part, so "1.9" counts as 1 and "-0.5" as 0. The range must not be empty: from 10 to 10
        // is out of range.
        double from = 0;
        double to = 0;
        double mode = 0;
        if (values.size() != 3 || !readDecimal(values[0], &from) || !readDecimal(values[1], &to)
            || !readDecimal(values[2], &mode))
            error = rcp::badArguments;
        // Comparisons fail for not-a-number: such a range is out of range too.
        else if (!(std::trunc(mode) == 0 || std::trunc(mode) == 1) || !(to > from))
            error = rcp::outOfRange;
        // Converted only when the checks passed, since casting a double that does not fit an int
        // is undefined behaviour.
        const int truncated = error.isEmpty() ? int(mode) : 0;
        act = [&, truncated, from, to] { streams.setMode(device, stream, truncated, from, to); };
    } else if (word == QLatin1String("PINT") || word == QLatin1String("MUTE")) {
        QString text;
        int on = 0;
        error = oneValue(values, &text);
        // The flag is read only when there was exactly one value; otherwise the error of oneValue
        // would be overwritten.
        if (error.isEmpty())
            error = readFlag(text, &on);
        if (word == QLatin1String("PINT"))
            act = [&, on] { streams.pint(device, stream, on); };
        else
            act = [&, on] { streams.mute(device, stream, on); };
    } else if (word == QLatin1String("POSU")) {
        QString text;
        int ms = 0;
        // Zero is accepted as a special case beside 10 to 1000: "0" and "10" pass, "5" and "1001"
        // are out of range, "x" is a bad argument.
        error = oneValue(values, &text);
        if (error.isEmpty() && !readInteger(text, &ms))
            error = rcp::badArguments;
        else if (error.isEmpty() && ms != 0 && (ms < 10 || ms > 1000))
            error = rcp::outOfRange;
        act = [&, ms] { streams.setPositionUpdateInterval(device, stream, ms); };
    } else if (word == QLatin1String("VOLF")) {
        QString text;
        double factor = 0;
        // The factor has no upper bound. The negated comparison refuses negative numbers and
        // not-a-number together.
        error = oneValue(values, &text);
        if (error.isEmpty() && !readDecimal(text, &factor))
            error = rcp::badArguments;
        else if (error.isEmpty() && !(factor >= 0))
            error = rcp::outOfRange;
        act = [&, factor] { streams.adjustVolumeFactor(device, stream, factor); };
    } else if (word == QLatin1String("STO") || word == QLatin1String("HTO")) {
        QString name;
        // The template name is used as received, without trimming, and must already be known to
        // the overlay templates; an unknown one is a bad argument.
        error = oneValue(values, &name);
        if (error.isEmpty() && !m_overlayTemplates.hasTemplate(name))
            error = rcp::badArguments;
        if (word == QLatin1String("STO"))
            act = [&, name] { streams.showTextOverlay(device, name, stream); };
        else
            act = [&, name] { streams.hideTextOverlay(device, name, stream); };
    } else if (isCameraVerb(word)) {
        // The word keeps the client's letter case: the camera's server reads it.
        QStringList control{ args[2] };
        // The values are joined first and then attached to the verb: "Zoom", "1", "2" becomes
        // "Zoom 1 2". Without values an empty string is attached, so the text ends with a blank
        // after the verb.
        control.append(QStringList(values.begin(), values.end()).join(QLatin1Char(' ')));
        const QString text = control.join(QLatin1Char(' '));
        act = [&, text] { streams.adjustCamera(device, stream, text); };
    } else {
        // act stays empty here, which is fine because replyThenAct returns on the error before
        // calling it.
        error = rcp::notAllowed;
    }
    replyThenAct(error, act);
}

// Needs no user profile, and the list is the answer: its heading line is sent instead of a
// separate rcp::ok. Text that is no number is reported before a number outside the choices.
void SessionManager::getStreamListCommand(const std::vector<QString>& args)
{
    int kind = 0;
    int source = 0;
    if (!readInteger(args[0], &kind) || !readInteger(args[1], &source)) {
        sendMessage(rcp::badArguments);
        return;
    }
    // The source is one of three single choices, not a sum of flags: 3 is refused.
    if ((kind != 1 && kind != 2) || (source != 1 && source != 2 && source != 4)) {
        sendMessage(rcp::outOfRange);
        return;
    }
    const bool video = kind == 2;
    QStringList lines{ rcp::streamList };
    if (source == 1) {
        // The known channel names come quoted already.
        const QSet<QString> names = video
            ? rcp::knownChannelNames(QStringLiteral("ActiveVideoChannels")) + rcp::knownChannelNames(QStringLiteral("ActiveAVChannels"))
            : rcp::knownChannelNames(QStringLiteral("ActiveRtChannels"))
                + rcp::knownChannelNames(QStringLiteral("ActiveAnnouncementChannels"));
        // The names come from a set, so a channel found in both lists appears once, and the order
        // of these lines is not defined.
        for (const QString& name : names)
            lines.append(QStringLiteral("%1 1 %2").arg(kind).arg(name));
    } else {
        QStringList entries;
        // Source 2 reads the directory of the central servers and source 4 that of the local one,
        // the same two entries the time-line queries use.
        getPlaybackInfo()[source == 2 ? 0 : 1].getStreamList(entries);
        // An entry names one track: "News / Video: 3" gives the name "News" and the kind "video".
        // The number may be missing and is not used.
        static const QRegularExpression entryPattern(
            QRegularExpression::anchoredPattern(QStringLiteral("([^\\/]+)\\/\\s*(audio|video)\\s*:\\s*(\\d*)\\s*")),
            QRegularExpression::CaseInsensitiveOption);
        // Per name: whether it has video, and whether it has only audio.
        QMap<QString, QSet<QString>> kinds;
        // Tracks are gathered per recording: "news/video:1" and "news/audio:1" leave one name with
        // both kinds. A malformed entry is logged and skipped without spoiling the rest.
        for (const QString& entry : qAsConst(entries)) {
            const QRegularExpressionMatch match = entryPattern.match(entry);
            if (!match.hasMatch()) {
                qWarning("%s PLaybackStream format is broken: %s", ZOL_CODE_POSITION, qUtf8Printable(entry));
                continue;
            }
            kinds[match.captured(1).trimmed()].insert(match.captured(2).trimmed().toLower());
        }
        const QString suffix = source == 2 ? QStringLiteral("(S)") : QStringLiteral("(L)");
        QStringList names;
        for (auto it = kinds.cbegin(); it != kinds.cend(); ++it) {
            // A recording with picture and sound is listed under video only; the audio list holds
            // those that have nothing but audio.
            const bool listed = video ? it->contains(QStringLiteral("video"))
                                      : *it == QSet<QString>{ QStringLiteral("audio") };
            if (listed)
                names.append(it.key() + suffix);
        }
        // The map's order does not survive the suffix: "a" sorts before "a b", but "a b(S)" sorts
        // before "a(S)" because a blank precedes a parenthesis.
        names.sort();
        // The second field is 2 for both recorded sources; the suffix in the quoted name tells
        // them apart.
        for (const QString& name : qAsConst(names))
            lines.append(QStringLiteral("%1 2 \"%2\"").arg(kind).arg(name));
    }
    lines.append(rcp::endOfList);
    sendLines(lines);
}

void SessionManager::setStreamOverlayTextCommand(const std::vector<QString>& args)
{
    int encoding = 0;
    const QString error = readFlag(args[2], &encoding);
    if (!error.isEmpty()) {
        sendMessage(error);
        return;
    }
    const QByteArray text = args[3].toUtf8();
    // The overlay text is handed on as base64 either way. Flag 1 means the client encoded it
    // already; with 0 its UTF-8 bytes are encoded here, "Hi" becoming "SGk=".
    const QByteArray base64 = encoding == 1 ? text : text.toBase64();
    replyThenAct(QString(), [&] { m_interface.setOverlayText(args[0], args[1], base64); });
}

void SessionManager::defineStreamNameMappingCommand(const std::vector<QString>& args)
{
    if (args.size() < 2 || args[0].compare(kAudioVideo, Qt::CaseInsensitive) != 0) {
        sendMessage(rcp::badArguments);
        return;
    }
    // Pairs are collected first and defined in one call, so a malformed pair anywhere in the
    // command leaves the present mapping as it was. Each argument must hold exactly two groups, as
    // in "{stream} {name}".
    std::vector<std::pair<QString, QString>> pairs;
    for (size_t i = 1; i < args.size(); ++i) {
        const QStringList items = rcp::splitBraceGroups(args[i]);
        QString stream;
        QString name;
        if (items.size() != 2 || !rcp::braceContent(items[0], &stream) || !rcp::braceContent(items[1], &name)) {
            sendMessage(rcp::badArguments);
            return;
        }
        pairs.emplace_back(stream, name);
    }
    m_streamMapping.defineMapping(pairs);
    sendMessage(rcp::ok);
}

// Like the definition, this needs no user profile. It clears the whole mapping, not single names.
void SessionManager::resetStreamNameMappingCommand(const std::vector<QString>& args)
{
    if (args[0].compare(kAudioVideo, Qt::CaseInsensitive) != 0) {
        sendMessage(rcp::badArguments);
        return;
    }
    m_streamMapping.clear();
    sendMessage(rcp::ok);
}

// The argument count is tested first because the later checks index up to args[3]. Whether the
// device can hold the script is asked only when its recordings are acceptable.
void SessionManager::setScriptCommand(const std::vector<QString>& args)
{
    ScriptHandler* handler = ScriptHandler::getInstance();
    QString error;
    // The recordings a script names on the private server (all of them for the local record) are
    // checked like stream ids.
    if (args.size() < 4 || !rcp::scriptNamesRecordings(args[3], args[2].trimmed() == kLocalRecord))
        error = rcp::badArguments;
    else if (!handler->canLoad(args[0].trimmed(), args[2].trimmed()))
        error = rcp::outOfRange; // the scripts an output device can hold
    // The script text as received: its lines are the script's lines.
    replyThenAct(error, [&] { handler->setScript(args[0].trimmed(), args[2].trimmed(), args[3]); });
}

void SessionManager::releaseScriptCommand(const std::vector<QString>& args)
{
    replyThenAct(QString(),
        [&] { ScriptHandler::getInstance()->releaseScript(args[0].trimmed(), args[1].trimmed(), true); });
}

// Built like streamControlCommand: a branch prepares error and act, and replyThenAct answers and
// runs it. Arguments are script, device, word and, for Start and POSA, exactly one value.
void SessionManager::scriptControlCommand(const std::vector<QString>& args)
{
    if (args.size() < 3) {
        sendMessage(rcp::badArguments);
        return;
    }
    const QString script = args[0].trimmed();
    const QString device = args[1].trimmed();
    const QString& word = args[2];
    const auto is = [&word](const char* name) { return word.compare(QLatin1String(name), Qt::CaseInsensitive) == 0; };
    ScriptHandler* handler = ScriptHandler::getInstance();
    QString error;
    std::function<void()> act;
    if (is("Info")) {
        act = [&] { handler->info(script, device); };
    } else if (is("Pause")) {
        act = [&] { handler->pause(script, device); };
    } else if (is("Stop")) {
        act = [&] { handler->stop(script, device); };
    } else if (is("Start")) {
        int interval = 0;
        // The interval follows the rule of POSU: 0, or 10 to 1000.
        if (args.size() != 4 || !readInteger(args[3], &interval))
            error = rcp::badArguments;
        else if (interval != 0 && (interval < 10 || interval > 1000))
            error = rcp::outOfRange;
        act = [&, interval] { handler->start(script, device, interval); };
    } else if (is("POSA")) {
        double seconds = 0;
        // A malformed position is reported before the device is considered: on the local record
        // "x" is a bad argument, while "5" is not allowed.
        if (args.size() != 4 || !readDecimal(args[3], &seconds))
            error = rcp::badArguments;
        else if (device == kLocalRecord)
            error = rcp::notAllowed;
        act = [&, seconds] { handler->setPosition(script, device, seconds); };
    } else {
        error = rcp::notAllowed;
    }
    replyThenAct(error, act);
}

} // namespace workstation
