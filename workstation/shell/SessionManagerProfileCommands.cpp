// The profile, volume and filter commands: they load and delete the operator's profiles, switch
// the user context and set up the headset. None of them needs a user profile.
#include "shell/SessionManager.h"

#include "shell/PlaybackDirectories.h"
#include "shell/ProfileArguments.h"
#include "shell/RcpNames.h"
#include "shell/RcpListGrammar.h"
#include "shell/RcpReplies.h"

#include "widgets/sumchannel.h"
#include "widgets/workstationhelpers.h"

#include "ConnectionExtensions.h"
#include "PlaybackInfo.h"
#include "UserContext.h"

#include <QRegularExpression>

#include <algorithm>
#include <initializer_list>

namespace workstation {

namespace {

// These names pick the set of known channels that sendInvalidNames compares a profile with.
const QString kRadioChannels = QStringLiteral("ActiveRtChannels");
const QString kAnnouncementChannels = QStringLiteral("ActiveAnnouncementChannels");

// The target is overwritten even on failure, with 0, so callers test the result before they use
// the value.
bool isNumber(const QString& text, int* value)
{
    bool ok = false;
    *value = text.toInt(&ok);
    return ok;
}

bool isDecimal(const QString& text, double* value)
{
    bool ok = false;
    *value = text.toDouble(&ok);
    return ok;
}

// The output device (argument 0) and the value of another argument, read together: 402 when
// either is no number, 401 for a device other than the headset (1) or a value outside the range.
QString readDeviceValue(const std::vector<QString>& args, size_t index, int minimum, int maximum, int* value)
{
    // Both arguments are read without a size test, so callers check the count first.
    int device = 0;
    const bool deviceRead = isNumber(args[0], &device);
    if (!isNumber(args[index], value) || !deviceRead)
        return rcp::badArguments;
    // Both limits are allowed values: with -100 to 100, "100" passes and "101" does not. An empty
    // result means that the value may be used.
    if (device != 1 || *value < minimum || *value > maximum)
        return rcp::outOfRange;
    return QString();
}

// The language of a user profile becomes part of translation file names: a locale name only.
bool isLocaleName(const QString& text)
{
    // The anchors take in the whole text, and \z, unlike $, refuses a closing line break. "de" and
    // "de_DE" pass, "de-DE" and "../de" do not.
    static const QRegularExpression locale(QStringLiteral("\\A[A-Za-z]{2,3}(_[A-Za-z]{2})?\\z"));
    return locale.match(text).hasMatch();
}

// An empty text counts as a match, so a client may leave an extension blank. Case is ignored here
// but not changed: "LI" passes and is stored as "LI".
bool isOneOf(const QString& text, std::initializer_list<const char*> words)
{
    if (text.isEmpty())
        return true;
    for (const char* word : words) {
        if (text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The quotes are part of each entry, as sendInvalidNames compares whole strings with the known
// names. Empty names are dropped, and a name given twice is reported once.
QSet<QString> quoted(const QStringList& names)
{
    QSet<QString> set;
    for (const QString& name : names) {
        if (!name.isEmpty())
            set.insert(QLatin1Char('"') + name + QLatin1Char('"'));
    }
    return set;
}

} // namespace

// Taking the known names away leaves those to report. The callers send their ok beforehand, so an
// unknown name is a notice and does not reject the profile.
void SessionManager::sendInvalidNames(const QSet<QString>& names, const QString& subtree)
{
    for (const QString& line : rcp::invalidNameReport(names - rcp::knownChannelNames(subtree)))
        sendMessage(line);
}

// The asterisk addresses all video profiles at once, and the states returned for them are sent to
// the clients.
void SessionManager::deleteVideoProfiles()
{
    sendDialogStates(m_streamManager.deleteVideoProfile(QStringLiteral("*")));
}

// All seven arguments are checked before anything shared is touched. A refused command sends one
// error line and leaves the former profile in force.
void SessionManager::setUserProfile(const std::vector<QString>& args)
{
    if (args.size() != 7) {
        sendMessage(rcp::badArguments);
        return;
    }
    // The identity names the operator's presence entry among those of every workstation.
    if (!rcp::isPathElement(args[0])) {
        sendMessage(rcp::badArguments);
        return;
    }
    UserProfileData profile;
    int language = 0;
    // A number is tried first: 1 gives de_DE, 2 gives en_US, and 3 is out of range. Other text
    // must be a locale name, so "fr_FR" is taken as it stands and "german" is a bad argument.
    if (isNumber(args[1], &language)) {
        if (language != 1 && language != 2) {
            sendMessage(rcp::outOfRange);
            return;
        }
        profile.language = language == 1 ? QStringLiteral("de_DE") : QStringLiteral("en_US");
    } else if (isLocaleName(args[1])) {
        profile.language = args[1];
    } else {
        sendMessage(rcp::badArguments);
        return;
    }
    int announcementPriority = 0;
    int radioPriority = 0;
    if (!isNumber(args[2], &announcementPriority) || !isNumber(args[3], &radioPriority)) {
        sendMessage(rcp::badArguments);
        return;
    }
    // The priorities are read as int and narrowed to quint8 only after this test; otherwise 256
    // would silently turn into 0.
    if (announcementPriority < 0 || announcementPriority > 255 || radioPriority < 0 || radioPriority > 255) {
        sendMessage(rcp::outOfRange);
        return;
    }
    // A theme other than 0 or 1 is answered as a bad argument, not as out of range like the
    // priorities.
    if (!isNumber(args[6], &profile.theme) || (profile.theme != 0 && profile.theme != 1)
        || !isOneOf(args[4], { "li", "gl", "fl" }) || !isOneOf(args[5], { "li", "gb", "fb" })) {
        sendMessage(rcp::badArguments);
        return;
    }
    profile.identity = args[0];
    profile.announcementPriority = quint8(announcementPriority);
    profile.radioPriority = quint8(radioPriority);
    profile.liveExtension = args[4];
    profile.bestEffortExtension = args[5];

    // This object is shared by the whole program. It is filled before the profile is set and the
    // interface started, so both already find the new extensions and language.
    ConnectionExtensions* extensions = ConnectionExtensions::getInstance();
    extensions->m_liveExtension = profile.liveExtension;
    extensions->m_playbackExtension = profile.bestEffortExtension;
    extensions->m_language = profile.language;
    qDebug("%s extensions \"%s\" \"%s\", context %s, language %s", ZOL_CODE_POSITION,
        qUtf8Printable(profile.liveExtension), qUtf8Printable(profile.bestEffortExtension),
        qUtf8Printable(*UserContext::getInstance()), qUtf8Printable(profile.language));
    // The reply goes out before the profile takes effect, so any lines that follow from it reach
    // the client after the ok.
    sendMessage(rcp::ok);
    m_profileContext.setUserProfile(profile);
    m_interface.start();
    m_interface.setPriority(int(qint8(profile.radioPriority)));
    m_chooseEwInterface.setPriority(char(profile.radioPriority));
    qDebug("%s %s", ZOL_CODE_POSITION, qUtf8Printable(profile.identity));
}

void SessionManager::switchContext(const std::vector<QString>& args)
{
    // The user context names configuration keys and goes into server lines.
    const QString& context = args[0];
    if (!rcp::isPathElement(context)) {
        sendMessage(rcp::badArguments);
        return;
    }
    sendMessage(rcp::ok);
    // The video profiles and the profile context are closed while the old context name is still in
    // place; overwriting it first would run this clean-up under the new name.
    deleteVideoProfiles();
    m_profileContext.close();
    *UserContext::getInstance() = context;
    PlaybackInfo* directories = getPlaybackInfo();
    // Entry 1 is always set to the local default directory, and entry 0 follows the new context.
    directories[1].init(QStringLiteral("Default"), QStringLiteral("LOCAL@localhost"));
    directories[0].init(context, QString());
    // Started only now, when the new context name and directories are in place.
    m_interface.start();
}

void SessionManager::deleteAllProfiles(const std::vector<QString>&)
{
    // No reply line of its own: supervisors count the 218 lines.
    deleteVideoProfiles();
    // The window returns to its default state before the dialogs are created again. The interface
    // is stopped last and stays so until setUserProfile or switchContext starts it.
    m_mainWindow.restoreDefaultState();
    m_streamManager.createDialogs();
    m_profileContext.close();
    m_interface.stop();
}

// Takes two forms: one argument only sets the status text, five set a whole radio profile. Any
// other count is refused.
void SessionManager::setRtProfile(const std::vector<QString>& args)
{
    if (args.size() == 1) {
        m_profileContext.setStatusText(args[0]);
        sendMessage(rcp::ok);
        return;
    }
    if (args.size() != 5) {
        sendMessage(rcp::badArguments);
        return;
    }
    QList<ChannelName> names;
    std::vector<ChannelState> states;
    int side = 0;
    // Everything is checked before anything is stored, the sum ear included.
    QString error = rcp::readRadioChannels(args[1], &names);
    if (error.isEmpty())
        error = rcp::readRadioIdentities(args[2], names, &states);
    // The sum assignment in argument 4 is read before the states in argument 3, because
    // readStateList needs the side. It also needs the states that readRadioIdentities has filled
    // in. Each step runs only while there is no error, so the client gets the first one found.
    if (error.isEmpty())
        error = rcp::readSumAssignment(args[4], &side);
    if (error.isEmpty())
        error = rcp::readStateList(args[3], side, &states);
    if (!error.isEmpty()) {
        sendMessage(error);
        return;
    }
    // The side is shared with the announcement profile, so the profile set last decides it. It is
    // stored before the window takes over the channels, which can then rely on it.
    SumChannel::getInstance()->side = side;
    m_mainWindow.setRtProfile(names, states, args[0]);
    m_profileContext.setRtProfile();
    sendMessage(rcp::ok);
    QStringList channelNames;
    for (const ChannelName& name : qAsConst(names))
        channelNames.append(name.name);
    // Sent after the ok, with the profile already applied: channels with unknown names are
    // reported but not removed.
    sendInvalidNames(quoted(channelNames), kRadioChannels);
}

// Replies before deleting, while deleteAnnouncementProfile deletes first. This decides whether
// lines caused by the deletion follow or precede the ok.
void SessionManager::deleteRtProfile(const std::vector<QString>&)
{
    sendMessage(rcp::ok);
    m_profileContext.deleteRtProfile();
}

// Works like setRtProfile but without a leading name, so each argument sits one place earlier:
// groups, identities, states, sum assignment.
void SessionManager::setAnnouncementProfile(const std::vector<QString>& args)
{
    if (args.size() != 4) {
        sendMessage(rcp::badArguments);
        return;
    }
    AnnouncementState profile;
    int side = 0;
    QString error = rcp::readAnnouncementGroups(args[0], &profile.groups);
    if (error.isEmpty())
        error = rcp::readAnnouncementIdentities(args[1], profile.groups, &profile.states);
    // As in setRtProfile, the side has to be known before the state list can be read.
    if (error.isEmpty())
        error = rcp::readSumAssignment(args[3], &side);
    if (error.isEmpty())
        error = rcp::readStateList(args[2], side, &profile.states);
    if (!error.isEmpty()) {
        sendMessage(error);
        return;
    }
    SumChannel::getInstance()->side = side;
    sendMessage(rcp::ok);
    // A group's own name is no channel name.
    QStringList entryNames;
    for (const AnnouncementGroup& group : qAsConst(profile.groups)) {
        for (const ChannelName& entry : group.channels) {
            if (entry.name != group.name.name)
                entryNames.append(entry.name);
        }
    }
    // Here the unknown names are reported before the window gets the profile; the profile is then
    // set with all its entries.
    sendInvalidNames(quoted(entryNames), kAnnouncementChannels);
    m_mainWindow.setAnnProfile(profile);
    m_profileContext.setAnnProfile();
}

void SessionManager::deleteAnnouncementProfile(const std::vector<QString>&)
{
    m_profileContext.deleteAnnProfile();
    sendMessage(rcp::ok);
}

// Nothing is applied until all eleven arguments have passed, so a refused command leaves the
// headset as it was. Arguments 1 and 2 are volume and balance, 3 and 4 the microphone, 5 to 7 the
// notch filter, and 8 to 10 the filter switches.
void SessionManager::setAudioProfile(const std::vector<QString>& args)
{
    if (args.size() != 11) {
        sendMessage(rcp::badArguments);
        return;
    }
    int volume = 0;
    int balance = 0;
    int frequency = 0;
    int bandwidth = 0;
    double amplification = 0;
    QString error =
        readDeviceValue(args, 1, m_mainWindow.getMinimumMasterVolume(), m_mainWindow.getMaximumMasterVolume(), &volume);
    if (error.isEmpty())
        error = readDeviceValue(args, 2, -100, 100, &balance);
    // Both values must be numbers before either range is looked at: a bandwidth of 90 with an
    // amplification of "x" is a bad argument, and 90 with "0.5" is out of range.
    if (error.isEmpty()) {
        if (!isNumber(args[6], &bandwidth) || !isDecimal(args[7], &amplification))
            error = rcp::badArguments;
        else if (bandwidth < 100 || bandwidth > 300 || amplification < 0 || amplification > 1)
            error = rcp::outOfRange;
    }
    if (error.isEmpty())
        error = readDeviceValue(args, 5, 300, 3400, &frequency);
    // The switches stand for lowpass, highpass and notch, in that order. 1 1 0 passes, while 2 0 0
    // and 1 1 1 are out of range, since all three filters may not be on together.
    int filters[3] = {};
    if (error.isEmpty()) {
        if (!isNumber(args[8], &filters[0]) || !isNumber(args[9], &filters[1]) || !isNumber(args[10], &filters[2]))
            error = rcp::badArguments;
        else if (std::any_of(std::begin(filters), std::end(filters), [](int f) { return f != 0 && f != 1; })
            || (filters[0] == 1 && filters[1] == 1 && filters[2] == 1))
            error = rcp::outOfRange;
    }
    if (error.isEmpty()) {
        // Checked only: nothing applies the microphone amplifications.
        double analog = 0;
        double digital = 0;
        if (!isDecimal(args[3], &analog) || !isDecimal(args[4], &digital))
            error = rcp::badArguments;
        else if (analog < -22.5 || analog > 0 || digital < -84 || digital > 24)
            error = rcp::outOfRange;
    }
    if (!error.isEmpty()) {
        sendMessage(error);
        return;
    }
    // Sent before the values are applied, so any change reports they cause come after the reply.
    sendMessage(rcp::ok);
    m_mainWindow.setVolume(volume);
    m_mainWindow.setBalance(balance);
    // The notch filter gets its frequency, bandwidth and amplification before it is switched on
    // below.
    m_mainWindow.setupNotchFilter(frequency, bandwidth, amplification);
    m_mainWindow.toggleLowpassFilter(filters[0] == 1);
    m_mainWindow.toggleHighpassFilter(filters[1] == 1);
    m_mainWindow.toggleNotchFilter(filters[2] == 1);
}

// Common path of the commands that set one headset value; the member pointer names the setter, and
// the limits come from the caller.
void SessionManager::setHeadsetValue(const std::vector<QString>& args, int minimum, int maximum,
    void (ZolWorkstation::*apply)(int))
{
    int value = 0;
    // The count is tested first because readDeviceValue reads args[1] unchecked.
    const QString error = args.size() != 2 ? rcp::badArguments : readDeviceValue(args, 1, minimum, maximum, &value);
    if (!error.isEmpty()) {
        sendMessage(error);
        return;
    }
    sendMessage(rcp::ok);
    (m_mainWindow.*apply)(value);
}

// The limits are asked from the window on each command, so they are not repeated here.
void SessionManager::setVolume(const std::vector<QString>& args)
{
    setHeadsetValue(args, m_mainWindow.getMinimumMasterVolume(), m_mainWindow.getMaximumMasterVolume(),
        &ZolWorkstation::setVolume);
}

// The range is the one setAudioProfile uses for the balance; the two should change together.
void SessionManager::setBalance(const std::vector<QString>& args)
{
    setHeadsetValue(args, -100, 100, &ZolWorkstation::setBalance);
}

// Keeps the limits setAudioProfile has for the frequency: 300 and 3400 are accepted, 299 is out of
// range.
void SessionManager::setNotchFilterFreq(const std::vector<QString>& args)
{
    setHeadsetValue(args, 300, 3400, &ZolWorkstation::setFrequency);
}

// The mask may name several filters at once: 5 is 4 + 1 and addresses two of them. Mask 7 with
// state 0 is allowed, with state 1 it is refused.
void SessionManager::setFilterState(const std::vector<QString>& args)
{
    int device = 0;
    int mask = 0;
    int state = 0;
    // The size test must stay in front, as it keeps the reads of args[0] to args[2] within the
    // list.
    if (args.size() != 3 || !isNumber(args[0], &device) || !isNumber(args[1], &mask) || !isNumber(args[2], &state)) {
        sendMessage(rcp::badArguments);
        return;
    }
    // All three filters on at once is not allowed.
    if (device != 1 || mask < 1 || mask > 7 || (state != 0 && state != 1) || (mask == 7 && state == 1)) {
        sendMessage(rcp::outOfRange);
        return;
    }
    sendMessage(rcp::ok);
    m_mainWindow.setFilterState(mask, state == 1);
}

} // namespace workstation
