/*
 * Keeps one Controller for each host and port that serves channels of the current user context,
 * and presents them to the GUI as a single object. The configuration decides the set: start reads
 * the existing entries, onConfigValueChanged applies later changes, and a lost configuration
 * connection empties the set until a reconnect rebuilds it. Requests go to the controllers that
 * match by channel or media type, or to all of them. Answers return as Controller signals, which
 * are passed on directly or are first merged, filtered or noted here. Lasting queries are
 * remembered, so that controllers created later receive them once their session is up.
 */
#include "intercom/Interface.h"

#include "widgets/controller.h"
#include "widgets/workstationhelpers.h"

#include "HostLookup.h"
#include "InterfaceHostManager.h"
#include "TextHelpers.h"
#include "UserContext.h"

#include <utility>

namespace {

const QString kOrigin = QStringLiteral("ZOL_MG_Origin");
// Splits an event's text into its three fields; onEventList drops text that does not give exactly
// three.
const QChar kEventSeparator(7);
constexpr int kSignalStateDelayMs = 100;

// One configuration subtree that lists channels, with the kind of media its controllers are
// created for.
struct Subtree
{
    const char* name;
    bool voice;
    bool video;
};

// A controller created from a row with both flags false still gets the requests sent to all, but
// is passed over for signal lists, PTZ queries and overlay text.
const Subtree kSubtrees[] = {
    { "ActiveRtChannels", true, false },
    { "ActiveAnnouncementChannels", true, false },
    { "ActiveVideoChannels", false, true },
    { "ActiveAVChannels", false, true },
    { "ActiveTestChannels", false, false },
};

// The match is exact and case-sensitive. The result points into the static table, or is null for a
// subtree that is not followed here.
const Subtree* findSubtree(const QString& name)
{
    for (const Subtree& subtree : kSubtrees)
        if (name == QLatin1String(subtree.name))
            return &subtree;
    return nullptr;
}

// The low 16 bits of the decimal value; text that is no number gives 0.
quint16 portOf(const QString& value)
{
    // The cast wraps: "65536" becomes 0, which addController rejects just as it does text that is
    // no number.
    return quint16(value.toInt(nullptr, 10));
}

} // namespace

Interface::Interface(QObject* parent)
    : QObject(parent)
    , m_config(QString())
{
    m_delayedUpdateTimer.setSingleShot(true);
    start();
    connect(&m_delayedUpdateTimer, &QTimer::timeout, this, &Interface::onDelayedUpdateEwSignalState);
}

Interface::~Interface()
{
    // Controllers first: none may report into a half-destroyed object.
    m_controllers.clear();
}

// Also runs on each reconnect, so it begins with stop: without that the signals would be connected
// twice and every configuration change would be applied twice.
void Interface::start()
{
    stop();
    connect(&m_config, &ConfigKey::connectionToServerChanged, this, &Interface::onConfigConnectionChanged);
    connect(&m_config, &ConfigKey::valueChanged, this, &Interface::onConfigValueChanged);
    // The context name is the second part of every path read here, so only this context's channels
    // are found.
    const QString context = *UserContext::getInstance();
    for (const Subtree& subtree : kSubtrees)
        init(m_config.getSubKey(QLatin1String(subtree.name) + QLatin1Char('/') + context), subtree.voice,
            subtree.video);
}

void Interface::stop()
{
    m_controllers.clear();
    disconnect(&m_config, &ConfigKey::connectionToServerChanged, this, &Interface::onConfigConnectionChanged);
    disconnect(&m_config, &ConfigKey::valueChanged, this, &Interface::onConfigValueChanged);
}

// Unlike stop, leaves the configuration signals connected; the one that reports the reconnect has
// to get through for start to run again.
void Interface::clear()
{
    qDebug("%s", ZOL_CODE_POSITION);
    m_controllers.clear();
}

// Below the given key each subkey is a channel, and each of its values is named after a host and
// holds that host's port.
void Interface::init(const ConfigKey& key, bool voice, bool video)
{
    qDebug("%s", ZOL_CODE_POSITION);
    QList<ConfigKey> channels;
    key.getSubKeys(&channels);
    for (const ConfigKey& channelKey : channels) {
        const QString channel = channelKey.getName();
        qDebug("%s %s", ZOL_CODE_POSITION, qUtf8Printable(channel));
        QStringList hosts;
        channelKey.getValueNames(&hosts);
        for (const QString& host : hosts) {
            // This value sits among the hosts but names none, so it must not become a controller.
            if (host == kOrigin)
                continue;
            qDebug("%s %s", ZOL_CODE_POSITION, qUtf8Printable(host));
            addController(channel, host, portOf(channelKey.getValue(host)), voice, video);
            registerHost(host);
        }
    }
}

// Starts a lookup in the background; onHostFound registers the host when the answer comes.
void Interface::registerHost(const QString& host)
{
    // A name that does not resolve would hold the GUI thread for the resolver's whole timeout.
    const int lookupId = ZOL_Util::lookupHost(host, this, SLOT(onHostFound(QHostInfo)));
    // The answer is matched by its lookup id, so the name is kept under that id until then.
    if (lookupId != 0)
        m_hostLookups.insert(lookupId, host);
}

void Interface::onHostFound(const QHostInfo& info)
{
    // take also removes the entry, so each lookup is handled once; an id that is not known gives
    // an empty name and is ignored.
    const QString host = m_hostLookups.take(info.lookupId());
    if (host.isEmpty())
        return;
    if (info.addresses().isEmpty()) {
        qWarning("%s %s does not resolve: %s", ZOL_CODE_POSITION, qUtf8Printable(host),
            qUtf8Printable(info.errorString()));
        return;
    }
    // The answer is in the lookup cache now, so the registration does not wait for a resolver.
    InterfaceHostManager::getInstance()->addHost(host);
}

// The caller owns the returned object. Signals that need no work go straight to this class's own
// signals, while those that touch the stored queries or lists pass through a slot.
Controller* Interface::createController(const QString& channel, const QString& host, quint16 port)
{
    auto* controller = new Controller(channel, host, port, false, Controller::OTHER_CHANNEL);
    // setPriority reaches only the controllers that exist at the time, so a new one takes the
    // stored value here.
    controller->m_priority = qint8(m_priority);
    connect(controller, &Controller::ewSelected, this, &Interface::ewSelected);
    connect(controller, QOverload<>::of(&Controller::ewReleased), this, QOverload<>::of(&Interface::ewReleased));
    connect(controller, QOverload<QString, QString>::of(&Controller::ewReleased), this,
        QOverload<const QString&, const QString&>::of(&Interface::ewReleased));
    connect(controller, &Controller::ewSignalList, this, &Interface::ewSignalList);
    connect(controller, &Controller::updateEwSignalState, this, &Interface::onUpdateEwSignalState);
    connect(controller, &Controller::ewError, this, &Interface::ewError);
    connect(controller, &Controller::sessionInitDone, this, &Interface::onSessionInitDone);
    connect(controller, &Controller::sessionFailed, this, &Interface::onSessionFailed);
    connect(controller, &Controller::channelActivityChanged, this, &Interface::channelActivityChanged);
    connect(controller, &Controller::eventList, this, QOverload<const QStringList&>::of(&Interface::onEventList));
    connect(controller, &Controller::ptzPositionUpdate, this, &Interface::onAbsolutePtzPosition);
    connect(controller, &Controller::recordInfo, this, &Interface::recordInfo);
    connect(controller, &Controller::deviceControlInfo, this, &Interface::deviceControlInfo);
    return controller;
}

// Channels on the same host and port share one controller; only the first of them creates it.
void Interface::addController(const QString& channel, const QString& host, quint16 port, bool voice, bool video)
{
    qDebug("%s %s %s %u", ZOL_CODE_POSITION, qUtf8Printable(channel), qUtf8Printable(host), unsigned(port));
    // Tested before m_controllers[host], which would otherwise leave an empty entry for the host.
    if (port == 0) {
        qWarning("%s port 0 is invalid", ZOL_CODE_POSITION);
        return;
    }
    QMap<quint16, ControllerInfo>& ports = m_controllers[host];
    auto entry = ports.find(port);
    if (entry == ports.end()) {
        ControllerInfo info;
        info.controller.reset(createController(channel, host, port));
        info.voiceChannels = voice;
        info.videoChannels = video;
        info.channels = QStringList { channel };
        // A new controller has no session yet. If a mode-2 query is in force, it is marked as owed
        // and sent from onSessionInitDone.
        info.owesEwStateQuery = m_followEwStates;
        info.owesEventQuery = m_followEvents;
        ports.insert(port, info);
        return;
    }
    entry->channels.append(channel);
    // The shared controller may have its session already, so no sessionInitDone need follow for
    // this channel; waiting PTZ queries are sent now.
    if (entry->videoChannels)
        sendPtzQueries();
}

// The port serves only the debug line. A controller goes when its last channel does: with A and B
// on one port, removing A keeps it and removing B destroys it.
void Interface::removeController(const QString& channel, const QString& host, quint16 port)
{
    qDebug("%s %s %u", ZOL_CODE_POSITION, qUtf8Printable(host), unsigned(port));
    const auto query = m_ptzQueries.find(channel);
    // Marks the position as outstanding again, so a lasting query is repeated when the channel
    // comes back, perhaps on another host.
    if (query != m_ptzQueries.end())
        query->positionReceived = false;
    const auto hostEntry = m_controllers.find(host);
    if (hostEntry == m_controllers.end())
        return;
    // Every port of the host: the deleted value may have named another port than the one serving.
    for (auto it = hostEntry->begin(); it != hostEntry->end();) {
        it->channels.removeAll(channel);
        it = it->channels.isEmpty() ? hostEntry->erase(it) : std::next(it);
    }
    if (hostEntry->isEmpty())
        m_controllers.erase(hostEntry);
}

// The name has the form subtree/context/channel/host and the value is the port. Names of another
// depth, another context or another subtree are ignored.
void Interface::onConfigValueChanged(const QString& name, const QString& value, ConfigKey::VALUE_CHANGE_TYPE type)
{
    const QStringList parts = name.split(QLatin1Char('/'));
    if (parts.size() != 4)
        return;
    const Subtree* subtree = findSubtree(parts[0]);
    if (!subtree || parts[1] != *UserContext::getInstance() || parts[3] == kOrigin)
        return;
    const QString& channel = parts[2];
    const QString& host = parts[3];
    const quint16 port = portOf(value);
    switch (type) {
    case ConfigKey::VALUE_NEW:
        addController(channel, host, port, subtree->voice, subtree->video);
        break;
    case ConfigKey::VALUE_CHANGED:
        // Removal has to come first: it takes the channel off every port of the host, so in the
        // other order it would undo the addition.
        removeController(channel, host, port);
        addController(channel, host, port, subtree->voice, subtree->video);
        break;
    case ConfigKey::VALUE_DELETED:
        removeController(channel, host, port);
        break;
    default:
        break;
    }
}

// Going online rebuilds everything from the configuration, as changes made during the outage were
// not reported.
void Interface::onConfigConnectionChanged(bool connected)
{
    qDebug("%s %s", ZOL_CODE_POSITION, connected ? "online" : "offline");
    if (connected)
        start();
    else
        clear();
}

void Interface::setPriority(int priority)
{
    // Kept for controllers created later; the loop serves the present ones. Each controller stores
    // it as a signed 8-bit number.
    m_priority = priority;
    for (auto& ports : m_controllers)
        for (ControllerInfo& info : ports)
            info.controller->m_priority = qint8(priority);
}

// Asks only the first voice controller found that carries the channel; its answer arrives through
// the ewSignalList signal.
void Interface::getEwSignalList(const QString& channel)
{
    for (const auto& ports : qAsConst(m_controllers)) {
        for (const ControllerInfo& info : ports) {
            if (info.voiceChannels && info.channels.contains(channel)) {
                info.controller->getEwSignalList();
                return;
            }
        }
    }
    // With nobody to ask, an empty list is sent so that the requester still gets an answer.
    emit ewSignalList(QStringList());
}

void Interface::getEwSignalList()
{
    for (const auto& ports : qAsConst(m_controllers)) {
        for (const ControllerInfo& info : ports) {
            if (info.voiceChannels) {
                info.controller->getEwSignalList();
                return;
            }
        }
    }
    emit ewSignalList(QStringList());
}

void Interface::queryEwSignals(int mode)
{
    qDebug("%s %d", ZOL_CODE_POSITION, mode);
    m_signalStateList.clear();
    // Only mode 2 lasts: controllers added later then owe the query.
    m_followEwStates = mode == 2;
    for (auto& ports : m_controllers) {
        for (ControllerInfo& info : ports) {
            info.owesEwStateQuery = false;
            info.controller->queryEwSignalState(mode);
        }
    }
    // Answers at once with the rows already known. The stored list was just cleared, so an empty
    // result would count as unchanged and be held back without the force flag.
    if (mode != 0)
        sendSignalStateList(true);
}

// Restarts the delay on each update, so a burst gives one list. Updates at 0, 60 and 120 ms lead
// to a single list at 220 ms.
void Interface::onUpdateEwSignalState()
{
    m_delayedUpdateTimer.stop();
    m_delayedUpdateTimer.start(kSignalStateDelayMs);
}

void Interface::onDelayedUpdateEwSignalState()
{
    qDebug("%s", ZOL_CODE_POSITION);
    sendSignalStateList(false);
}

// Gathers the rows of all controllers into one list and emits it when it differs from the last one
// sent, or when forced.
void Interface::sendSignalStateList(bool force)
{
    qDebug("%s", ZOL_CODE_POSITION);
    QStringList list;
    for (const auto& ports : qAsConst(m_controllers))
        for (const ControllerInfo& info : ports)
            for (const Controller::Signal& row : qAsConst(info.controller->m_signalList))
                list.append(
                    QStringLiteral("\"%1\" \"%2\" %3 %4").arg(row.command, row.stream, row.second, row.third));
    if (list != m_signalStateList) {
        m_signalStateList = list;
        emit ewSignalStateList(list);
    } else if (force) {
        emit ewSignalStateList(list);
    }
}

void Interface::releaseEwSignals(const QString& channel)
{
    qDebug("%s %s", ZOL_CODE_POSITION, qUtf8Printable(channel));
    // Signals are released by a stream name made of the context and the channel, such as ctx/cam1.
    const QString stream = *UserContext::getInstance() + QLatin1Char('/') + channel;
    for (const auto& ports : qAsConst(m_controllers))
        for (const ControllerInfo& info : ports)
            if (info.channels.contains(channel))
                info.controller->releaseEwSignal(stream);
}

void Interface::queryEventState(const QRegularExpression& filter, int mode)
{
    // Mode 0 leaves this at 0, which makes onEventList drop whatever still arrives.
    m_eventQueryCount = mode;
    m_eventFilter = filter;
    m_followEvents = mode == 2;
    for (auto& ports : m_controllers) {
        for (ControllerInfo& info : ports) {
            info.owesEventQuery = false;
            info.controller->queryEventState(mode);
            if (mode == 2)
                ++m_eventQueryCount;
        }
    }
    if (mode != 0)
        emit eventList(QStringList());
}

// An empty string becomes a list with one empty event, which is dropped; it does not count as an
// empty list.
void Interface::onEventList(const QString& events)
{
    onEventList(QStringList { events });
}

void Interface::onEventList(const QStringList& events)
{
    if (m_eventQueryCount <= 0)
        return;
    QStringList taken;
    for (const QString& event : events) {
        const QStringList parts = event.split(kEventSeparator);
        // Only the first field is tested, and a match anywhere in it is enough unless the
        // expression is anchored.
        if (parts.size() == 3 && m_eventFilter.match(parts[0]).hasMatch())
            taken.append(QStringLiteral("\"%1\" \"%2\" \"%3\"").arg(parts[0], parts[1], parts[2]));
    }
    // An empty list from a controller is passed on as it is, but a list whose events were all
    // filtered out is not, so the receiver cannot mistake it for an empty one.
    if (events.isEmpty() || !taken.isEmpty())
        emit eventList(taken);
}

void Interface::queryAbsolutePtz(const QString& stream, int mode)
{
    qDebug("%s %d", ZOL_CODE_POSITION, mode);
    if (mode == 0) {
        m_ptzQueries.remove(stream);
        return;
    }
    // Replaces an earlier query for the stream and forgets that its position had arrived, so the
    // new one is sent.
    m_ptzQueries.insert(stream, PtzQuery { mode, false });
    sendPtzQueries();
}

// Sends each query whose position is still missing to every video controller that carries its
// stream. It can be called repeatedly: answered queries are skipped.
void Interface::sendPtzQueries()
{
    for (auto query = m_ptzQueries.begin(); query != m_ptzQueries.end();) {
        if (!query->positionReceived) {
            for (const auto& ports : qAsConst(m_controllers))
                for (const ControllerInfo& info : ports)
                    if (info.videoChannels && info.channels.contains(query.key()))
                        info.controller->queryAbsolutePtz(query.key(), query->mode);
        }
        // A mode-1 query is dropped after this one pass, while others stay for later sessions.
        // erase returns the next entry, since the erased iterator can no longer be advanced.
        query = query->mode == 1 ? m_ptzQueries.erase(query) : std::next(query);
    }
}

// The pointer leads into the map and holds only until controllers are added or removed. Null means
// that the sender is not, or no longer, in the set.
Interface::ControllerInfo* Interface::infoOf(const QObject* controller)
{
    for (auto& ports : m_controllers)
        for (ControllerInfo& info : ports)
            if (info.controller.get() == controller)
                return &info;
    return nullptr;
}

void Interface::onSessionInitDone()
{
    // From its first session on the controller repeats a mode-2 query by itself.
    if (ControllerInfo* info = infoOf(sender())) {
        // The exchange clears the mark while reading it, so the query is sent for the first
        // session only.
        if (std::exchange(info->owesEwStateQuery, false))
            info->controller->queryEwSignalState(2);
        if (std::exchange(info->owesEventQuery, false))
            info->controller->queryEventState(2);
    }
    sendPtzQueries();
}

void Interface::onSessionFailed()
{
    qWarning("%s", ZOL_CODE_POSITION);
}

void Interface::onAbsolutePtzPosition(const QString& ptzPos)
{
    QStringList fields;
    parseSubStrings(ptzPos, &fields, getWhitespaceChars(), true);
    // A position report has four fields with the stream name first; text of another shape is
    // dropped.
    if (fields.size() != 4)
        return;
    const auto query = m_ptzQueries.find(fields.first());
    if (query != m_ptzQueries.end())
        query->positionReceived = true;
    // Sent on even without a stored query, because a mode-1 query is already gone when its answer
    // arrives.
    emit ptzPositionUpdate(ptzPos);
}

// Goes to every controller, whatever its channels, so each one receives the stream name with the
// command.
void Interface::controlRecord(const QString& stream, const QString& command)
{
    for (const auto& ports : qAsConst(m_controllers))
        for (const ControllerInfo& info : ports)
            info.controller->controlRecord(stream, command);
}

void Interface::controlDevice(const QString& device, const QString& command)
{
    for (const auto& ports : qAsConst(m_controllers))
        for (const ControllerInfo& info : ports)
            info.controller->controlDevice(device, command);
}

// True means that at least one video controller carrying the stream was called; it does not tell
// whether the text was shown.
bool Interface::setOverlayText(const QString& stream, const QString& text, const QByteArray& data)
{
    bool called = false;
    for (const auto& ports : qAsConst(m_controllers)) {
        for (const ControllerInfo& info : ports) {
            if (info.videoChannels && info.channels.contains(stream)) {
                info.controller->setOverlayText(stream, text, data);
                called = true;
            }
        }
    }
    return called;
}
