/*
 * Keeps one stream's sound sources in step with the configuration tree, the mute rules and the
 * operator's ear routing. In live mode the constructor reads the tree once, then configuration
 * signals add, replace or drop sound controllers; in playback mode the owner hands in mixer
 * channel ids instead. Mutes and volume factors go to both kinds of source, and the last mute
 * reason and the factors are remembered because later decisions and later controllers depend on
 * them. Play, pause and standby just record and announce a state.
 */
#include "streams/AudioPlayer.h"

#include "streams/SoundController.h"

#include "widgets/singlechannel.h"
#include "widgets/sumchannel.h"
#include "widgets/workstationhelpers.h"
#include "widgets/workstationmixer.h"

#include "mixer/Mixer.h"

#include "NTPTimestamp.h"
#include "UserContext.h"

#include <QRegularExpression>
#include <QStringList>

namespace workstation {

namespace {

// A value stored beside the host entries that is not a host, so both the initial read and the
// change handler skip it.
const QString kOriginValue = QStringLiteral("ZOL_MG_Origin");
// Session id of a controller that has no usable session yet; one such controller holds back the
// playing state.
const QString kInvalidSession = QStringLiteral("invalid");

// The channel subtrees of the configuration, in the order the live sources are connected.
struct ChannelTree
{
    const char* subtree;
    Controller::ChannelType type;
};
// Read in both directions: connectLiveSources walks it to connect, channelTypeOf looks up the type
// for a changed path.
const ChannelTree kChannelTrees[] = {
    { "ActiveRtChannels", Controller::VOICE_RADIO_CHANNEL },
    { "ActiveAnnouncementChannels", Controller::ANNOUNCEMENT_CHANNEL },
    { "ActiveAVChannels", Controller::VIDEO_AUDIO_CHANNEL },
};

// The channel type of a subtree name, -1 for none of them.
int channelTypeOf(const QString& subtree)
{
    for (const ChannelTree& tree : kChannelTrees)
        if (subtree == QLatin1String(tree.subtree))
            return tree.type;
    return -1;
}

::Mixer* mixer()
{
    return Mixer::getInstance();
}

const char* trueFalse(bool value)
{
    return value ? "true" : "false";
}

} // namespace

AudioPlayer::AudioPlayer(const QString& name, const QString& stream, const QString& group, int mode,
    const QString& presentationId, bool followsSingleView, QObject* parent)
    : QObject(parent)
    , m_mode(mode)
    , m_name(name)
    , m_stream(stream)
    , m_group(group)
    , m_presentationId(presentationId)
    , m_followsSingleView(followsSingleView)
{
    // No receiver can be connected yet, so an owner learns this first state from currentState, not
    // from the signal.
    setState(1);
    if (m_mode != LiveMode)
        return;
    m_configKey = std::make_unique<ConfigKey>(QString());
    connect(m_configKey.get(), &ConfigKey::connectionToServerChanged, this,
        &AudioPlayer::onConfigConnectionChanged);
    connect(m_configKey.get(), &ConfigKey::valueChanged, this, &AudioPlayer::onConfigValueChanged);
    connectLiveSources();
}

AudioPlayer::~AudioPlayer()
{
    // The order matters: mixer channels go first, then the configuration key, so that no change
    // signal can add a controller while the remaining ones are released.
    stop(true);
    m_configKey.reset();
    dropLiveControllers();
}

void AudioPlayer::setState(int state)
{
    m_state = state;
    emit streamStateChanged(m_stream, m_state);
}

void AudioPlayer::play(int speed)
{
    Q_UNUSED(speed)
    setState(3);
}

void AudioPlayer::play()
{
    play(100);
}

void AudioPlayer::pause()
{
    setState(2);
}

void AudioPlayer::standBy()
{
    setState(1);
}

// Sets the state without emitting streamStateChanged, unlike pause or standBy. Live controllers
// stay connected; with false the mixer channels stay too.
void AudioPlayer::stop(bool removeChannels)
{
    if (removeChannels) {
        for (quint64 id : qAsConst(m_channelIds))
            mixer()->removeRtpChannel(id);
        // Still counted, never touched again: the Mixer may give a removed id to a new channel.
        m_removedChannels += m_channelIds.size();
        m_channelIds.clear();
    }
    m_state = 1;
}

void AudioPlayer::restart() { }

void AudioPlayer::addChannel(quint64 id)
{
    m_channelIds.append(id);
}

// Removed channels count as well: after stop(true) on two channels the list is empty but the
// counter is 2, so currentState still gives 1 (standby), not 0 (no source).
bool AudioPlayer::hasNoChannels() const
{
    return m_channelIds.isEmpty() && m_removedChannels == 0 && m_controllers.isEmpty();
}

bool AudioPlayer::isMuted() const
{
    return !hasNoChannels() && m_muteReason != ReasonUnspecified;
}

int AudioPlayer::currentState() const
{
    return hasNoChannels() ? 0 : m_state;
}

void AudioPlayer::connectLiveSources()
{
    for (const ChannelTree& tree : kChannelTrees)
        connectChannelTree(QLatin1String(tree.subtree), tree.type);
}

void AudioPlayer::connectChannelTree(const QString& subtree, int channelType)
{
    QList<ConfigKey> keys;
    // The path is subtree, slash, current user; its subkeys are channels, and connectToHost drops
    // those with another name.
    ConfigKey(subtree + QLatin1Char('/') + *UserContext::getInstance()).getSubKeys(&keys);
    for (ConfigKey& key : keys)
        connectToHost(&key, channelType);
}

void AudioPlayer::connectToHost(ConfigKey* channelKey, int channelType)
{
    if (channelKey->getName() != m_name)
        return;
    QStringList hosts;
    channelKey->getValueNames(&hosts);
    for (const QString& host : qAsConst(hosts)) {
        if (host == kOriginValue)
            continue;
        // The value's name is the host and its content the port; text that is no number, or one
        // above 65535, becomes 0.
        const quint16 port = channelKey->getValue(host).toUShort();
        qDebug("%s connectToHost %s %s:%u type %d", ZOL_CODE_POSITION, qUtf8Printable(m_name),
            qUtf8Printable(host), unsigned(port), channelType);
        addLiveSoundController(m_name, host, port, channelType);
    }
}

void AudioPlayer::addLiveSoundController(
    const QString& name, const QString& host, quint16 port, int channelType)
{
    const QString addressTypeKey
        = channelType == Controller::ANNOUNCEMENT_CHANNEL || channelType == Controller::VIDEO_AUDIO_CHANNEL
        ? QStringLiteral("ZOL_Interface/videoAddressType")
        : QStringLiteral("ZOL_Interface/radioAddressType");
    QSharedPointer<SoundController> controller(new SoundController(
        name, host, port, Controller::ChannelType(channelType), addressTypeKey, m_presentationId));
    connect(controller.data(), &Controller::sessionComplete, this, &AudioPlayer::onSessionComplete);
    connect(controller.data(), &Controller::connected, this, &AudioPlayer::onControllerConnected);
    // A multi-hash, because one host can serve the same name under several channel types.
    m_controllers.insert(host, controller);
    // Replays the factors set so far, since a controller created after adjustVolumeFactor would
    // otherwise miss them.
    for (auto it = m_volumeFactors.cbegin(); it != m_volumeFactors.cend(); ++it)
        controller->adjustVolumeFactor(it.key(), it.value());
}

void AudioPlayer::removeLiveSoundControllers(const QString& host, int channelType)
{
    // Entries with equal keys are adjacent, so the walk ends at the first other host; erase
    // returns the next entry, which keeps the iterator valid.
    for (auto it = m_controllers.find(host); it != m_controllers.end() && it.key() == host;) {
        const QString& clientId = it.value()->clientId();
        // Compares the part after the last slash: "x/y/tower" yields "tower", and an id without a
        // slash is compared whole.
        if (clientId.mid(clientId.lastIndexOf(QLatin1Char('/')) + 1) == m_name
            && it.value()->channelType() == channelType)
            it = m_controllers.erase(it);
        else
            ++it;
    }
}

void AudioPlayer::dropLiveControllers()
{
    m_controllers.clear();
}

void AudioPlayer::onConfigValueChanged(
    const QString& name, const QString& value, ConfigKey::VALUE_CHANGE_TYPE type)
{
    // Expects subtree/user/channel/host, for example "ActiveRtChannels/Default/tower/hostA"; paths
    // of any other depth are ignored.
    const QStringList parts = name.split(QLatin1Char('/'));
    if (parts.size() != 4)
        return;
    const int channelType = channelTypeOf(parts.at(0));
    const QString& host = parts.at(3);
    if (channelType < 0 || host == kOriginValue || parts.at(1) != *UserContext::getInstance()
        || parts.at(2) != m_name)
        return;
    switch (type) {
    case ConfigKey::VALUE_NEW:
    case ConfigKey::VALUE_CHANGED:
        // The port is fixed when a controller is built, so a change means replacing it. Removing
        // first also avoids a second controller if a new value was already read from the tree.
        removeLiveSoundControllers(host, channelType);
        addLiveSoundController(m_name, host, value.toUShort(), channelType);
        break;
    case ConfigKey::VALUE_DELETED:
        removeLiveSoundControllers(host, channelType);
        break;
    default:
        break;
    }
}

void AudioPlayer::onConfigConnectionChanged(bool connected)
{
    qDebug("%s %s %s", ZOL_CODE_POSITION, qUtf8Printable(m_stream), connected ? "online" : "offline");
    if (!connected) {
        setState(0);
        dropLiveControllers();
    } else if (m_mode == LiveMode) {
        // Rebuilds from the tree, as going offline dropped the controllers. The state stays 0
        // until the sessions complete or a caller sets another.
        connectLiveSources();
    }
}

void AudioPlayer::onSessionComplete()
{
    // Runs for each finished session, but playing is announced once no controller is left with an
    // invalid one.
    for (const QSharedPointer<SoundController>& controller : qAsConst(m_controllers))
        if (controller->sessionId() == kInvalidSession)
            return;
    setState(3);
}

void AudioPlayer::onControllerConnected()
{
    // Applies the ear routing to the new connection when the stream is open; the unspecified
    // reason is handled as a show request.
    mute(isMuted(), ReasonUnspecified);
}

void AudioPlayer::mute(bool mute, MuteReason reason)
{
    if (reason == ReasonUnspecified)
        reason = ReasonShow;
    qDebug("%s __MUTE %s mute %s reason %d", ZOL_CODE_POSITION, qUtf8Printable(m_stream), trueFalse(mute),
        int(reason));
    // Returning here keeps the stored reason. Otherwise a show mute would overwrite ReasonUser,
    // and the next show unmute would open a stream the user had silenced.
    if (mute && reason == ReasonShow && m_openSides == 0) {
        qDebug("%s __MUTE %s: Already muted by user", ZOL_CODE_POSITION, qUtf8Printable(m_stream));
        return;
    }
    if (!mute && reason == ReasonShow && (m_muteReason == ReasonUser || m_muteReason == ReasonStream)) {
        qDebug("%s __MUTE %s: muted by user - ignore unmute by show", ZOL_CODE_POSITION,
            qUtf8Printable(m_stream));
        return;
    }
    const SingleChannel* single = SingleChannel::getInstance();
    // Any one of these uses confines the stream to the sum channel's side, leaving the other ear
    // free.
    const bool singleEar
        = single->radioSingleUsed || single->announcementSingleUsed || single->intercomConferenceActive;
    const channel_t side = channel_t(SumChannel::getInstance()->side);
    const channel_t other = side == LEFT_CHANNEL ? RIGHT_CHANNEL : LEFT_CHANNEL;
    for (const QSharedPointer<SoundController>& controller : qAsConst(m_controllers)) {
        if (mute) {
            controller->mute(BOTH_CHANNELS, true);
        } else if (singleEar) {
            controller->mute(other, true);
            controller->mute(side, false);
        } else {
            controller->mute(BOTH_CHANNELS, false);
        }
    }
    // Example: a single-ear unmute with the sum on the left stores LEFT_CHANNEL, a normal one
    // BOTH_CHANNELS, and a mute 0, which the show check above tests.
    if (!m_controllers.isEmpty())
        m_openSides = mute ? 0 : singleEar ? side : BOTH_CHANNELS;
    for (quint64 id : qAsConst(m_channelIds)) {
        if (mute) {
            mixer()->mute(id, BOTH_CHANNELS);
        } else if (singleEar) {
            mixer()->mute(id, other);
            mixer()->unmute(id, side);
        } else {
            mixer()->unmute(id, BOTH_CHANNELS);
        }
    }
    // Read back by isMuted and by the next show unmute. The signal follows every request that gets
    // this far, even a repeated one; ignored requests emit nothing.
    m_muteReason = mute ? reason : ReasonUnspecified;
    emit muteStateChanged(mute);
}

void AudioPlayer::adjustVolumeFactor(double volumeFactor, int separateVolumeIndex)
{
    for (const QSharedPointer<SoundController>& controller : qAsConst(m_controllers))
        controller->adjustVolumeFactor(separateVolumeIndex, volumeFactor);
    m_volumeFactors[separateVolumeIndex] = volumeFactor;
    for (quint64 id : qAsConst(m_channelIds))
        mixer()->adjustVolumeFactor(id, volumeFactor, separateVolumeIndex);
}

void AudioPlayer::getStreamRange(double* begin, double* end)
{
    const QString info = mixer()->getStreamInfo(m_group);
    if (!parseStreamInfo(info, begin, end))
        qWarning("%s StreamInfo has wrong format! %s", ZOL_CODE_POSITION, qUtf8Printable(info));
}

bool AudioPlayer::parseStreamInfo(const QString& info, double* begin, double* end)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("([0-9]+)\\-([0-9]+)")));
    const QRegularExpressionMatch match = pattern.match(info);
    if (!match.hasMatch())
        return false;
    // The pattern limits the characters, not the size: 99999999999999999999 matches but exceeds 64
    // bits, so the conversion flags decide. Both outputs are written after both checks, never just
    // one.
    bool beginOk = false;
    bool endOk = false;
    const quint64 rawBegin = match.captured(1).toULongLong(&beginOk);
    const quint64 rawEnd = match.captured(2).toULongLong(&endOk);
    // Digits beyond 64 bits are no time either.
    if (!beginOk || !endOk)
        return false;
    *begin = NTPTimestamp::fromRawHostByteOrder(rawBegin).toUnixTime();
    *end = NTPTimestamp::fromRawHostByteOrder(rawEnd).toUnixTime();
    return true;
}

} // namespace workstation
