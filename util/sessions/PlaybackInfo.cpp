/*
 * Keeps a map of list sessions in step with the configuration tree of announced servers, and
 * passes their states and stream lists on under the map key. init() stores context and selection,
 * then createPlaybackSessions() rebuilds the map by marking entries stale, restarting the wanted
 * ones and removing the rest. Later value changes adjust single entries, and both paths end in
 * startSession() and removeSession(). With a selection the keys are its items as written; without
 * one a key is session name, '@' and controller in lower case, and both paths must build it alike
 * to find an entry again.
 */
#include "PlaybackInfo.h"

#include "Configuration.h"
#include "NTPRange.h"
#include "PlaybackSession.h"

#include <QSettings>

#include <memory>

namespace {

// A value of this name can stand beside the controllers of a server session. It counts as no
// server, so the tree scan and the handling of new values pass it over.
const QString kOriginValue = QStringLiteral("ZOL_MG_Origin");
const quint16 kDefaultPrivatePlaybackPort = 4271;

// "name@controller" split in two; false for any other shape.
bool splitItem(const QString& item, QString* name, QString* controller)
{
    const QStringList parts = item.split(QLatin1Char('@'));
    if (parts.size() != 2)
        return false;
    *name = parts[0];
    *controller = parts[1];
    return true;
}

// The name is compared with case and the controller without, and the controller must be the bare
// host: "LOCAL@LocalHost" passes, "local@localhost" and "LOCAL@localhost:1" do not.
bool isPrivateServerItem(const QString& item)
{
    QString name, controller;
    if (!splitItem(item, &name, &controller) || name != QLatin1String("LOCAL"))
        return false;
    const QString host = controller.toLower();
    return host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1");
}

quint16 portOf(const QString& value)
{
    // toUShort() gives 0 for text that is no number or lies above 65535, such as "70000".
    // PlaybackSession::init() refuses port 0, so such an entry stays in the map without a
    // connection.
    return value.toUShort();
}

} // namespace

PlaybackInfo::PlaybackInfo()
    : m_key(QStringLiteral("ActivePlaybackSessions"))
{
    qRegisterMetaType<NTPRange>("NTPRange");
    qRegisterMetaType<QList<NTPRange>>("QList<NTPRange>");
}

PlaybackInfo::~PlaybackInfo()
{
    // Blocked first, so that the removals in shutdown() report nothing from an object that is
    // going away.
    blockSignals(true);
    shutdown();
}

void PlaybackInfo::init(const QString& context, const QString& selection)
{
    m_context = context;
    m_selection = selection;
    // A repeated init() keeps the existing connections; a second pair would run both slots twice
    // for one change.
    if (!m_signalsConnected) {
        connect(&m_key, &ConfigKey::connectionToServerChanged, this, &PlaybackInfo::onConfigAvailable);
        connect(&m_key, &ConfigKey::valueChanged, this, &PlaybackInfo::activePlaybackServerSessionsChanged);
        m_signalsConnected = true;
    }
    createPlaybackSessions();
}

void PlaybackInfo::createPlaybackSessions()
{
    // Mark and sweep: startSession() clears the mark, and entries that still bear it at the end
    // are removed.
    for (auto& entry : m_sessions)
        entry.second.stale = true;

    const QList<ServerValue> servers = serverValues();
    if (m_selection.isEmpty()) {
        for (const ServerValue& server : servers) {
            // Controller "HostA:2" of session "S1" gives the key "S1@hosta:2" and the host
            // "hosta".
            startSession(server.session + QLatin1Char('@') + server.controller.toLower(),
                m_context + QLatin1Char('/') + server.session,
                getHostNameFromControllerDesc(server.controller).toLower(), server.port);
        }
    } else {
        const QStringList items = m_selection.split(QLatin1Char('+'));
        for (const QString& item : items) {
            // The private server need not be announced: its port comes from the local settings
            // file, so its session starts even when the tree is empty.
            QString name, controller;
            if (isPrivateServerItem(item) && splitItem(item, &name, &controller))
                startSession(item, m_context + QStringLiteral("/LOCAL"),
                    getHostNameFromControllerDesc(controller), privatePlaybackPort());
        }
        for (const ServerValue& server : servers)
            startMatchingItems(server.session, server.controller, QString(), server.port, false);
        // Reports selected items that have no session as down. An item whose session is merely
        // stale is still found here; its false state comes from the shutdown in removeSession()
        // below.
        for (const QString& item : items) {
            if (m_sessions.find(item) == m_sessions.end())
                emit serverSessionState(item, false);
        }
    }

    // The keys are collected first because removeSession() erases from the map, which would
    // invalidate the iterator of a loop running over it.
    QStringList stale;
    for (const auto& entry : m_sessions) {
        if (entry.second.stale)
            stale.append(entry.first);
    }
    for (const QString& key : stale)
        removeSession(key);
}

void PlaybackInfo::getStreamList(QStringList& list) const
{
    for (const auto& entry : m_sessions) {
        QStringList streams;
        if (!entry.second.session->getStreamList(streams))
            continue;
        for (const QString& id : streams) {
            if (!list.contains(id))
                list.append(id);
        }
    }
}

bool PlaybackInfo::getPlaybackSessionParams(const QString& streamId, QString& streamName,
    QString& substreamId, QString& sessionName, QString& host, quint16& port) const
{
    const PlaybackSession* chosen = nullptr;
    for (const auto& entry : m_sessions) {
        const PlaybackSession* session = entry.second.session;
        QStringList streams;
        if (!session->getStreamList(streams) || !streams.contains(streamId))
            continue;
        // -1: the server never said how busy it is.
        if (session->getPlaybackUsage() == -1)
            continue;
        // Strictly less, so on a tie the earlier key in map order stays: usages 30, 10 and 10
        // choose the second session.
        if (!chosen || session->getPlaybackUsage() < chosen->getPlaybackUsage())
            chosen = session;
    }
    if (!chosen)
        return false;
    // The id is split before any output is written, so a false return leaves the caller's
    // variables as they were.
    const QStringList parts = streamId.split(QLatin1Char('/'));
    if (parts.size() != 2)
        return false;
    streamName = parts[0];
    substreamId = parts[1];
    sessionName = chosen->getSessionName();
    host = chosen->getServerHost();
    port = chosen->getServerPort();
    return true;
}

void PlaybackInfo::shutdown()
{
    while (!m_sessions.empty())
        removeSession(m_sessions.begin()->first);
    m_key.disconnect(this);
}

QString PlaybackInfo::getHostNameFromControllerDesc(const QString& desc)
{
    // "hosta:2" gives "hosta"; text without a colon is returned whole.
    const int colon = desc.indexOf(QLatin1Char(':'));
    return colon < 0 ? desc : desc.left(colon);
}

void PlaybackInfo::onConfigAvailable(bool connected)
{
    // Losing the configuration connection leaves the sessions running. Its return rebuilds the
    // map, since changes may have gone unnoticed meanwhile.
    if (connected)
        createPlaybackSessions();
}

void PlaybackInfo::activePlaybackServerSessionsChanged(
    const QString& valueName, const QString& value, ConfigKey::VALUE_CHANGE_TYPE vct)
{
    // The three parts are context, server session and controller; names of another depth or
    // another context are ignored.
    const QStringList parts = valueName.split(QLatin1Char('/'));
    if (parts.size() != 3 || parts[0] != m_context)
        return;
    const QString& s = parts[1];
    const QString& v = parts[2];
    const QString sessionName = m_context + QLatin1Char('/') + s;

    switch (vct) {
    case ConfigKey::VALUE_NEW:
        if (v == kOriginValue)
            return;
        if (m_selection.isEmpty()) {
            startSession(s + QLatin1Char('@') + v.toLower(), sessionName,
                getHostNameFromControllerDesc(v).toLower(), portOf(value));
            return;
        }
        startMatchingItems(s, v, sessionName, portOf(value), false);
        return;
    case ConfigKey::VALUE_CHANGED:
        // Without a selection a new port waits for the next rebuild.
        startMatchingItems(s, v, sessionName, portOf(value), true);
        return;
    case ConfigKey::VALUE_DELETED:
        if (m_selection.isEmpty()) {
            removeSession(s + QLatin1Char('@') + v.toLower());
            return;
        }
        for (const QString& item : matchingItems(s, v))
            removeSession(item);
        return;
    default:
        return;
    }
}

void PlaybackInfo::onServerSessionStateChanged(bool bState)
{
    const QString key = keyOfSender();
    if (!key.isNull())
        emit serverSessionState(key, bState);
}

void PlaybackInfo::onStreamListReceived(const QStringList& streamList)
{
    const QString key = keyOfSender();
    if (!key.isNull())
        emit onStreamList(key, streamList);
}

void PlaybackInfo::startSession(
    const QString& key, const QString& sessionName, const QString& host, quint16 port)
{
    auto it = m_sessions.find(key);
    if (it == m_sessions.end()) {
        _PLAYBACK_SESSION entry;
        entry.key = key;
        entry.session = new PlaybackSession();
        // Connected before init(), so that the first state change is already passed on.
        connect(entry.session, &PlaybackSession::playbackSessionState, this,
            &PlaybackInfo::onServerSessionStateChanged);
        connect(entry.session, &PlaybackSession::onStreamList, this, &PlaybackInfo::onStreamListReceived);
        it = m_sessions.emplace(key, entry).first;
    } else {
        // init() returns early for unchanged parameters and silences its own shutdown. This
        // explicit one clears the parameters, which forces a new connection, and lets listeners
        // see the state go false.
        it->second.session->shutdown();
    }
    it->second.stale = false;
    // The empty stream name makes this a list session, which asks the server for its streams
    // instead of opening one.
    it->second.session->init(sessionName, QString(), QString(), host, port);
}

void PlaybackInfo::removeSession(const QString& key)
{
    // An unknown key is no error: a deleted value may belong to a server that has no session here.
    auto it = m_sessions.find(key);
    if (it == m_sessions.end())
        return;
    // Its last state change still reaches the directory's users.
    it->second.session->shutdown();
    delete it->second.session;
    // Erased last, because keyOfSender() must still find the entry while shutdown() reports the
    // final state.
    m_sessions.erase(key);
}

void PlaybackInfo::startMatchingItems(const QString& serverSession, const QString& controller,
    const QString& sessionName, quint16 port, bool existingOnly)
{
    for (const QString& item : matchingItems(serverSession, controller)) {
        // A changed port restarts sessions that exist but creates none.
        if (existingOnly && m_sessions.find(item) == m_sessions.end())
            continue;
        QString name, host;
        splitItem(item, &name, &host);
        // Change messages pass the announced session name. A rebuild passes an empty one, and the
        // item's own spelling is used.
        startSession(item, sessionName.isEmpty() ? m_context + QLatin1Char('/') + name : sessionName,
            getHostNameFromControllerDesc(host), port);
    }
}

QList<PlaybackInfo::ServerValue> PlaybackInfo::serverValues() const
{
    QList<ServerValue> servers;
    QList<ConfigKey> serverSessions;
    // The subkeys are server sessions; a value inside one is named after the controller and holds
    // its port.
    ConfigKey(m_key.getAbsolutePath() + QLatin1Char('/') + m_context).getSubKeys(&serverSessions);
    for (const ConfigKey& s : serverSessions) {
        QStringList controllers;
        s.getValueNames(&controllers);
        for (const QString& v : controllers) {
            if (v != kOriginValue)
                servers.append(ServerValue { s.getName(), v, portOf(s.getValue(v)) });
        }
    }
    return servers;
}

QString PlaybackInfo::keyOfSender() const
{
    // sender() is valid only while a slot runs for a signal, so this must be called from such a
    // slot. A null result means that the sender has no entry.
    const QObject* from = sender();
    for (const auto& entry : m_sessions) {
        if (entry.second.session == from)
            return entry.first;
    }
    return QString();
}

// Items come back in the selection's spelling because that is their map key: "s1@HOSTA:2" is
// returned for session "S1" on "hosta:2". The controller must match in full, including what
// follows the colon.
QStringList PlaybackInfo::matchingItems(const QString& serverSession, const QString& controller) const
{
    QStringList matching;
    if (m_selection.isEmpty())
        return matching;
    for (const QString& item : m_selection.split(QLatin1Char('+'))) {
        QString name, host;
        if (splitItem(item, &name, &host) && name.compare(serverSession, Qt::CaseInsensitive) == 0
            && host.compare(controller, Qt::CaseInsensitive) == 0)
            matching.append(item);
    }
    return matching;
}

quint16 PlaybackInfo::privatePlaybackPort()
{
    std::unique_ptr<QSettings> settings(
        Configuration::getConfigurationFile(QStringLiteral("ZOL_Server.conf")));
    // A missing entry reads as 0, which selects the default port.
    const quint16 port = quint16(settings->value(QStringLiteral("PLAYBACK/OperatorTCPPort"), 0).toUInt());
    return port != 0 ? port : kDefaultPrivatePlaybackPort;
}
