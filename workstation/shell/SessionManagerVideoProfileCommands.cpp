// The video profile, dialog profile and time-zone commands: they build the records of the video
// dialogs and the main audio window from their arguments and hand them on whole, or not at all.
#include "shell/SessionManager.h"

#include "shell/AudioDialogProfile.h"
#include "shell/RcpListGrammar.h"
#include "shell/RcpReplies.h"
#include "shell/VideoDialogProfile.h"
#include "shell/VideoGroup.h"

#include "widgets/timezone.h"

#include <QColor>
#include <QRegularExpression>

#include <limits>
#include <memory>
#include <optional>

namespace workstation {

namespace {

// Reads profile arguments in argument order; the first bad one decides the reply and every read
// after it gives nothing. "*" leaves a field absent.
class ProfileArgumentReader
{
public:
    // The reader keeps a reference, so the argument vector must outlive it; the commands below use
    // it as a local for the length of one call.
    explicit ProfileArgumentReader(const std::vector<QString>& args)
        : m_args(args)
    {
    }

    // 402 or 401 for the first bad argument; empty when every one was read.
    const QString& error() const { return m_error; }

    // Both bounds are inclusive. Text that is no decimal integer sets badArguments, a number
    // outside the bounds sets outOfRange; with a minimum of 1, "0" is out of range and "abc" is a
    // bad argument.
    std::optional<int> integer(size_t index, int minimum = std::numeric_limits<int>::min(), int maximum = std::numeric_limits<int>::max())
    {
        // An earlier error ends the read before the argument is looked at, so a later bad argument
        // can't replace the first reply.
        if (!m_error.isEmpty() || absent(index))
            return std::nullopt;
        bool ok = false;
        const int value = m_args[index].toInt(&ok);
        if (!ok)
            m_error = rcp::badArguments;
        else if (value < minimum || value > maximum)
            m_error = rcp::outOfRange;
        // m_error was empty on entry, so if it is set here this very argument failed.
        return m_error.isEmpty() ? std::optional<int>(value) : std::nullopt;
    }

    std::optional<bool> flag(size_t index)
    {
        // The range 0 to 1 does the checking: "2" ends as outOfRange, while "*" gives no value and
        // no error.
        const std::optional<int> value = integer(index, 0, 1);
        return value ? std::optional<bool>(*value == 1) : std::nullopt;
    }

    // Never refused: a text that names no colour is carried as an invalid colour.
    std::optional<QColor> colour(size_t index)
    {
        if (!m_error.isEmpty() || absent(index))
            return std::nullopt;
        QColor colour;
        colour.setNamedColor(m_args[index]);
        return colour;
    }

    std::optional<QString> text(size_t index)
    {
        // An empty text counts as given and is returned as such; only "*" means absent.
        if (!m_error.isEmpty() || absent(index))
            return std::nullopt;
        return m_args[index];
    }

private:
    // The index isn't checked against the size, so the caller must hold enough arguments for each
    // index it reads.
    bool absent(size_t index) const { return m_args[index] == QLatin1String("*"); }

    const std::vector<QString>& m_args;
    QString m_error;
};

// Turns an optional into the pointer form of AudioDialogProfile, where null stands for an absent
// field; the value is copied into its own allocation.
template <typename T>
std::shared_ptr<const T> shared(const std::optional<T>& value)
{
    return value ? std::make_shared<const T>(*value) : nullptr;
}

} // namespace

// Sends one message per state, in list order; an empty list sends nothing.
void SessionManager::sendDialogStates(const QStringList& states)
{
    for (const QString& state : states)
        sendMessage(QStringLiteral("218 ") + state + QStringLiteral(" VIDEODIALOGSTATE"));
}

void SessionManager::setVideoProfileCommand(const std::vector<QString>& args)
{
    // The whole item must match: a mute digit, then braces. The greedy middle runs to the last
    // closing brace, so nested groups stay inside the content: "1{Gate:x}" gives "1" and "Gate:x".
    static const QRegularExpression entryPattern(QRegularExpression::anchoredPattern(QStringLiteral("\\s*([10])\\s*\\{(.*)\\}\\s*")));
    QList<VideoGroup> groups;
    QStringList checked;
    for (const QString& item : rcp::splitBraceGroups(args[1])) {
        const QRegularExpressionMatch match = entryPattern.match(item);
        if (!match.hasMatch()) {
            sendMessage(rcp::badArguments);
            return;
        }
        const bool mute = match.captured(1) == QLatin1String("1");
        const QString content = match.captured(2);
        // Without a colon the content is one stream id. It becomes the group's name, and the
        // constructor files the unique id under it.
        if (!content.contains(QLatin1Char(':'))) {
            groups.append(VideoGroup(content, {}, mute));
            checked.append(content);
            continue;
        }
        const QStringList pieces = content.split(QLatin1Char(':'));
        QStringList streams;
        // Drops the first and last character, the braces around the id: "{cam1}" becomes "cam1".
        for (const QString& inner : rcp::splitBraceGroups(pieces.at(1)))
            streams.append(inner.mid(1, inner.size() - 2));
        // A refusal here, or for a malformed item above, leaves the stored profile untouched, as
        // groups are handed over only after the loop.
        if (rcp::mixesLiveAndRecorded(streams)) {
            sendMessage(rcp::badArguments);
            return;
        }
        VideoGroup group(pieces.at(0), streams, mute);
        // Only stream ids get unique ids: a group without streams has none.
        if (streams.isEmpty())
            group.uniqueIds.clear();
        groups.append(group);
        checked += streams;
    }
    // Names are not checked before this point: an unknown one doesn't stop the profile, it is only
    // reported after the ok reply.
    m_streamManager.setVideoProfile(args[0], groups);
    sendMessage(rcp::ok);
    const QSet<QString> known = rcp::knownChannelNames(QStringLiteral("ActiveVideoChannels"))
        + rcp::knownChannelNames(QStringLiteral("ActiveAVChannels"));
    // A set, so a name used in several groups is reported once.
    QSet<QString> invalid;
    for (const QString& name : qAsConst(checked)) {
        // The known names are compared in their quoted form, so the quotes are added before the
        // lookup.
        const QString quotedName = QLatin1Char('"') + name + QLatin1Char('"');
        if (!known.contains(quotedName))
            invalid.insert(quotedName);
    }
    for (const QString& line : rcp::invalidNameReport(invalid))
        sendMessage(line);
}

void SessionManager::deleteVideoProfileCommand(const std::vector<QString>& args)
{
    // The dialog states go out before the ok reply here, whereas deleteVideoDialogProfileCommand
    // replies first.
    sendDialogStates(m_streamManager.deleteVideoProfile(args[0]));
    sendMessage(rcp::ok);
}

void SessionManager::setVideoDialogProfileCommand(const std::vector<QString>& args)
{
    // The reads below must stay in argument order, since the first failure decides the reply: with
    // "-1" for x and "abc" for the width, x gives outOfRange and the width is never parsed.
    ProfileArgumentReader read(args);
    VideoDialogProfile profile;
    profile.dialog_id = args[0];
    profile.display_number = read.integer(1, 0);
    profile.x = read.integer(2, 0);
    profile.y = read.integer(3, 0);
    // Width and height start at 1, while positions and the display number may be 0.
    profile.width = read.integer(4, 1);
    profile.height = read.integer(5, 1);
    profile.dialog_background_color = read.colour(6);
    profile.video_background_color = read.colour(7);
    profile.video_standby_color = read.colour(8);
    profile.ptz_color = read.colour(9);
    profile.live_frame_color = read.colour(10);
    profile.live_text_color = read.colour(11);
    profile.playback_frame_color = read.colour(12);
    profile.playback_text_color = read.colour(13);
    profile.import_frame_color = read.colour(14);
    profile.import_text_color = read.colour(15);
    profile.visible = read.flag(16);
    profile.title = read.text(17);
    profile.status_visible = read.flag(18);
    profile.window_decoration = read.flag(19);
    profile.time_format = read.integer(20);
    // The error is final only after the last read, so it has to be fetched here and not earlier.
    replyThenAct(read.error(), [&] { m_streamManager.setDialogProfile(profile); });
}

void SessionManager::deleteVideoDialogProfileCommand(const std::vector<QString>& args)
{
    sendMessage(rcp::ok);
    sendDialogStates(m_streamManager.deleteDialog(args[0]));
}

void SessionManager::setTimeZoneCommand(const std::vector<QString>& args)
{
    bool ok = false;
    const int offset = args[1].toInt(&ok);
    // The emptiness test also protects at(0) below. Both arguments are checked before the shared
    // TimeZone instance changes.
    if (!ok || args[0].isEmpty()) {
        sendMessage(rcp::badArguments);
        return;
    }
    TimeZone* zone = TimeZone::getInstance();
    // Only the first character is kept, in upper case: "cet" is stored as "C".
    zone->zone = args[0].at(0).toUpper();
    zone->offsetSeconds = offset;
    // The call carries no values, so the shared instance is filled in first.
    m_streamManager.setTimeZone();
    sendMessage(rcp::ok);
}

void SessionManager::setAudioDialogProfileCommand(const std::vector<QString>& args)
{
    // No dialog id leads the arguments here, so the indices start at 0, one lower than in the
    // video dialog's command for the same geometry fields.
    ProfileArgumentReader read(args);
    AudioDialogProfile profile;
    profile.display_number = shared(read.integer(0, 0));
    profile.x = shared(read.integer(1, 0));
    profile.y = shared(read.integer(2, 0));
    profile.width = shared(read.integer(3, 1));
    profile.height = shared(read.integer(4, 1));
    profile.request_color = shared(read.colour(5));
    profile.send_color = shared(read.colour(6));
    profile.request_denied_color = shared(read.colour(7));
    profile.activity_color = shared(read.colour(8));
    profile.ew_color = shared(read.colour(9));
    profile.override_color = shared(read.colour(10));
    profile.incoming_intercom_color = shared(read.colour(11));
    profile.visible = shared(read.flag(12));
    profile.title = shared(read.text(13));
    profile.window_decoration = shared(read.flag(14));
    replyThenAct(read.error(), [&] { m_mainWindow.setAudioDialogProfile(profile); });
}

} // namespace workstation
