/*
 * Fans one stream of data units out to several recording connections and merges their
 * acknowledgements into one report per unit. The provider's directory and its later changes decide
 * which connections exist, and only those listed in m_sessions are served. A unit gets a rising
 * transaction id, goes to the connections in id order and, with queuing on, waits in m_pending
 * with the set of connections that still owe an acknowledgement. Connection signals drive the
 * rest: ready or writable resumes sending from the queue, an acknowledgement shortens it, and
 * either can tell the owner that there is room again. init must come first, since it sets the
 * targets and asks the provider for the directory.
 */
#include "MulRecSession.h"

#include "ActiveRecordSessionProvider.h"
#include "RecordControlCommand.h"
#include "RecordedUnitMessage.h"
#include "RecordingDefinition.h"
#include "RecordingSession.h"
#include "SharedBufferPool.h"
#include "TextHelpers.h"

#include <QHostInfo>
#include <QStringList>

namespace {
// Units are drawn from the own pool only while the queue is short, so that a long queue does
// not grow the pool.
constexpr int kPooledPendingUnits = 10;
} // namespace

MulRecSession::MulRecSession()
    : m_pool(new SharedBufferPool)
{
}

// Own signals are blocked before the connections go down, because their closing state reports
// would otherwise reach listeners from an object that is being destroyed. The pool is released
// last, after the queued buffers are gone.
MulRecSession::~MulRecSession()
{
    blockSignals(true);
    shutdown();
    m_pool->release();
}

// Can be called again at any time. The pending limit and the remembered command take effect on
// each call, while connections and queue are rebuilt only when the context, targets or stream ids
// differ.
void MulRecSession::init(const QString& context, const QString& recordingDefinition,
    const QString& streamName, const QString& subStreamId, int maxPendingSeconds)
{
    m_maxPendingSeconds = maxPendingSeconds;
    // The cast comes before the multiplication so that a large number of seconds cannot overflow
    // int. A limit of 5 gives a span of 5000 ms; 0 or a negative value turns queuing off and
    // leaves the span unused.
    m_maxPendingSpan = maxPendingSeconds >= 1
        ? NTPTimestamp::fromMilliseconds(quint64(maxPendingSeconds) * 1000)
        : NTPTimestamp();

    const RecordingDefinition definition = RecordingDefinition::parse(recordingDefinition);
    // Stored ahead of the early return, so a definition that differs only in its command is picked
    // up without reconnecting. It is not sent here: a connection gets it when it next becomes
    // ready.
    m_lastRecordControl = definition.command;

    if (context == m_context && definition.targets == m_recordingTargets && streamName == m_streamName
        && subStreamId == m_subStreamId)
        return;

    // Must run before the assignments below, because it clears the same members. It also drops the
    // old provider connections; without that, the connects below would deliver every directory
    // signal twice.
    shutdown();
    m_context = context;
    m_recordingTargets = definition.targets;
    m_streamName = streamName;
    m_subStreamId = subStreamId;
    qDebug("MulRecSession::init: %s/%s-> [%s]", qPrintable(m_streamName), qPrintable(m_subStreamId),
        qPrintable(m_recordingTargets));

    if (ActiveRecordSessionProvider* provider = ActiveRecordSessionProvider::instance()) {
        connect(provider, &ActiveRecordSessionProvider::available, this, &MulRecSession::onConfigAvailable);
        connect(provider, &ActiveRecordSessionProvider::changed, this,
            &MulRecSession::activeRecordSessionsChanged);
    } else {
        qCritical("MulRecSession::init(): no session provider");
    }
    // The id is stored before the request goes out so that onConfigAvailable can tell this answer
    // from those meant for other clients of the same signal.
    m_providerRequestId = ActiveRecordSessionProvider::getUniqueRequestId();
    ActiveRecordSessionProvider::requestAvailable(m_providerRequestId);
    m_canSendWanted = true;
}

// Without queuing, one connection with room is enough, and with no connections the answer is
// false. With queuing, the state of the connections does not matter, only the time span held in
// the queue.
bool MulRecSession::canSend() const
{
    if (!queuing()) {
        for (const _RECORDING_SESSION& entry : m_sessions)
            if (entry.session->canSend())
                return true;
        return false;
    }
    // Also keeps first() and last() away from an empty map, and lets a second unit in whatever the
    // limit is.
    if (m_pending.size() <= 1)
        return true;
    // Measured between the begin times of the oldest and newest queued units, not by the clock.
    // With a limit of 5 s, begins of 10 s and 14 s still leave room; once a unit beginning at 15 s
    // is queued, the difference is 5 s and the next unit is refused.
    return m_pending.last().begin - m_pending.first().begin < m_maxPendingSpan;
}

bool MulRecSession::recordData(
    const QString& sdp, const NTPTimestamp& begin, const NTPTimestamp& end, const char* data, int length)
{
    // Setting the flag on a refusal is what makes emitCanSendIfWanted announce the next moment
    // with room; a caller that waits for the signal depends on it.
    if (!canSend()) {
        m_canSendWanted = true;
        qDebug("***************MulRecSession::recordData return FALSE because canSend is false");
        return false;
    }

    SharedPoolBuffer buffer;
    // Queue lengths 0 to 9 use the shared pool. From 10 on the unit gets a pool of its own,
    // released at once although the buffer is still used below, so the buffer itself has to keep
    // its pool alive.
    if (m_pending.size() < kPooledPendingUnits) {
        buffer = m_pool->getBuffer();
    } else {
        SharedBufferPool* once = new SharedBufferPool;
        buffer = once->getBuffer();
        once->release();
    }
    // The counter advances only at the end, when the unit was taken. A refused unit therefore
    // leaves no gap, and the next one uses the same id.
    const quint64 tid = m_nextTransactionId;
    if (!RecordedUnitMessage::write(buffer.getVariableBuffer(), tid, sdp, begin, end, data, length)) {
        m_canSendWanted = true;
        return false;
    }

    bool taken = false;
    // The size check stands before the insertion into m_pending. A unit that no connection can
    // send would stop catchUp at the same place on every pass and hold back all units behind it.
    if (queuing()) {
        // A queued unit must be one that a connection can ever take.
        if (buffer.getBufferSize() > RecordingSession::kSendFifoSize - RecordingSession::kFrameHeaderSize) {
            qWarning(
                "MulRecSession::recordData: unit of %d bytes refused, larger than the send FIFO of %d bytes",
                buffer.getBufferSize(), RecordingSession::kSendFifoSize);
            m_canSendWanted = true;
            return false;
        }
        // Being queued counts as taken, even with no connection at all: createConnection later
        // marks the waiting units for the connection it adds.
        _PENDING_DATA_ENTRY& unit = m_pending[tid];
        unit.payload = buffer;
        unit.begin = begin;
        taken = true;
        // The connection is entered as owing an acknowledgement before any check can skip it. If
        // it is full, behind or fails to send, the unit stays marked for it and catchUp delivers
        // it later, which is why the result of sendUnit is not needed here.
        for (const _RECORDING_SESSION& entry : qAsConst(m_sessions)) {
            RecordingSession* session = entry.session;
            unit.unacknowledged.insert(session);
            if (!session->canSend()) {
                qDebug(
                    "***************MulRecSession::recordData(): socket buffer (still) filled up, tid = %llu",
                    tid);
                continue;
            }
            // Keeps the ids rising on each connection. Suppose units 5 and 6 wait because the
            // buffer was full, and room appears just as 7 arrives: sending 7 now would set the
            // last sent id to 7, and catchUp would then skip 5 and 6 as already sent.
            if (hasOlderUnsent(session, tid)) {
                qDebug("***************MulRecSession::recordData(): SKIPPED lastSentId = %llu, tid = %llu",
                    session->getLastSendId(), tid);
                continue;
            }
            qDebug("***************MulRecSession::recordData(): RECORDING lastSentId = %llu, tid = %llu",
                session->getLastSendId(), tid);
            sendUnit(session, tid, unit);
        }
    } else {
        _PENDING_DATA_ENTRY unit;
        unit.payload = buffer;
        unit.begin = begin;
        for (const _RECORDING_SESSION& entry : qAsConst(m_sessions)) {
            qDebug("***************MulRecSession::recordData(): RECORDING lastSentId = %llu, tid = %llu",
                entry.session->getLastSendId(), tid);
            // sendUnit stands on the left of the || so that it runs for every connection. The
            // other way round, the first success would keep the remaining connections from getting
            // the unit.
            taken = sendUnit(entry.session, tid, unit) || taken;
        }
    }

    if (!taken) {
        // Nobody will acknowledge it: the caller must not wait for it.
        qWarning("MulRecSession::recordData: no connection took the unit of tid = %llu", tid);
        m_canSendWanted = true;
        return false;
    }
    ++m_nextTransactionId;
    return true;
}

bool MulRecSession::hasOlderUnsent(RecordingSession* session, quint64 tid) const
{
    // Not "last sent id + 1 != tid": a connection that came (back) with nothing left to catch up on
    // has a last sent id of 0 and must still take the next unit.
    const quint64 lastSent = session->getLastSendId();
    // Keys are sorted, so the search can end at tid. Units up to the last sent id only wait for
    // their acknowledgement and do not count: with 3, 4 and 7 queued, a last sent id of 4 and tid
    // 7, the result is false.
    for (auto it = m_pending.cbegin(); it != m_pending.cend() && it.key() < tid; ++it)
        if (it.key() > lastSent && it->unacknowledged.contains(session))
            return true;
    return false;
}

// On success the begin time is filed under the id, for onRecordingReceivedAck to report. Several
// connections sending the same unit write the same entry, so it exists once however many take it.
bool MulRecSession::sendUnit(RecordingSession* session, quint64 tid, const _PENDING_DATA_ENTRY& unit)
{
    if (!session->recordData(unit.payload.getBuffer(), unit.payload.getBufferSize(), tid))
        return false;
    // A unit is reported stored once, also when a connection catching up sends it again.
    if (!unit.acknowledged)
        m_ackMap.insert(tid, unit.begin.toHostByteOrder());
    return true;
}

// Walks the queue from the oldest id and sends what this connection has not yet acknowledged or
// been sent. It stops at the first sign of a full buffer; slotCanSend calls it again when there is
// room.
void MulRecSession::catchUp(RecordingSession* session, const char* operation)
{
    for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it) {
        if (!it->unacknowledged.contains(session))
            continue;
        const quint64 tid = it.key();
        if (!session->canSend()) {
            qDebug("***************MulRecSession::%s(): socket buffer (still) filled up, tid = %llu",
                operation, tid);
            return;
        }
        // Already sent over this connection and waiting for its acknowledgement; sending it again
        // would duplicate the unit.
        if (tid <= session->getLastSendId()) {
            qDebug("***************MulRecSession::%s(): SKIPPED lastSentId = %llu, tid = %llu", operation,
                session->getLastSendId(), tid);
            continue;
        }
        qDebug("***************MulRecSession::%s(): RECORDING lastSentId = %llu, tid = %llu", operation,
            session->getLastSendId(), tid);
        // Going on after a failure would raise the last sent id past this unit, and it would then
        // be skipped for as long as that connection lasts.
        if (!sendUnit(session, tid, *it))
            return;
    }
}

void MulRecSession::emitCanSendIfWanted()
{
    // The flag is cleared before the signal, because a slot may call recordData directly and be
    // refused, which sets the flag again. Clearing it afterwards would lose that wish.
    if (m_canSendWanted && canSend()) {
        m_canSendWanted = false;
        emit recordingCanSend();
    }
}

// Doubles as the ownership test of the slots: a null string means that the sender is not, or no
// longer, listed, and the slots for state, room and control messages then return without acting.
QString MulRecSession::targetOf(QObject* sender) const
{
    for (const _RECORDING_SESSION& entry : m_sessions)
        if (entry.session == sender)
            return entry.target;
    return QString();
}

void MulRecSession::onConfigAvailable(bool connected, qulonglong requestId)
{
    // An id of 0 means that no request is open, so it never matches. A lost configuration
    // connection (false, 0) is ignored and leaves the recording connections running. The id is
    // used up here, so a repeated answer would not restart them.
    if ((requestId != 0 && requestId == m_providerRequestId) || connected) {
        m_providerRequestId = 0;
        createRecordSessions();
    }
}

void MulRecSession::createConnection(
    const QString& target, const QString& sessionName, const QString& host, quint16 port)
{
    RecordingSession* session = new RecordingSession;
    // A new connection owes the whole queue, including units that others have already stored.
    // Marking comes before init, so the units are in place when the connection reports ready.
    for (_PENDING_DATA_ENTRY& unit : m_pending)
        unit.unacknowledged.insert(session);
    connect(session, &RecordingSession::recordingDeviceState, this,
        &MulRecSession::onRecordingDeviceStateChanged);
    connect(
        session, &RecordingSession::recordingControlMessage, this, &MulRecSession::onRecordingControlMessage);
    connect(session, &RecordingSession::recordingReceivedAck, this, &MulRecSession::onRecordingReceivedAck);
    connect(session, &RecordingSession::sigCanSend, this, &MulRecSession::slotCanSend);
    // Listed before init, since targetOf must find the connection as soon as it emits a signal.
    _RECORDING_SESSION& entry = m_sessions[target];
    entry.obsolete = false;
    entry.target = target;
    entry.session = session;
    session->init(m_context + QLatin1Char('/') + sessionName, m_streamName, m_subStreamId, host, port);
}

// The RecordingSession object stays the same, so the units it has not acknowledged remain marked
// for it and are sent by catchUp once it is ready again.
void MulRecSession::restartConnection(
    RecordingSession* session, const QString& sessionName, const QString& host, quint16 port)
{
    session->shutdown();
    session->init(m_context + QLatin1Char('/') + sessionName, m_streamName, m_subStreamId, host, port);
}

void MulRecSession::removeConnection(const QString& target)
{
    auto it = m_sessions.find(target);
    if (it == m_sessions.end())
        return;
    RecordingSession* session = it->session;
    // Units that lose their last connection stay queued for one that comes (back), unless another
    // connection has stored them already.
    for (auto unit = m_pending.begin(); unit != m_pending.end();) {
        // With unit 7 stored by A and still owed by B, removing B erases it. If nobody has stored
        // it, it stays queued with an empty set.
        unit->unacknowledged.remove(session);
        if (unit->unacknowledged.isEmpty() && unit->acknowledged)
            unit = m_pending.erase(unit);
        else
            ++unit;
    }
    // The order matters: the closing state report needs the signal connection and the list entry,
    // so both go afterwards. Deletion is deferred because this can run inside a slot called by the
    // session itself.
    session->shutdown();
    session->disconnect(this);
    session->deleteLater();
    // Looked up again rather than using the earlier iterator, because the shutdown can run
    // listeners that touch the map. The target must not be a reference into the entry being
    // erased; the callers pass strings from their own lists.
    m_sessions.erase(m_sessions.find(target));
}

// Brings the connections in line with the directory by mark and sweep: all are marked obsolete,
// those matched by a record are unmarked, and the rest are removed. Empty targets thus remove
// every connection.
void MulRecSession::createRecordSessions()
{
    for (_RECORDING_SESSION& entry : m_sessions)
        entry.obsolete = true;

    if (!m_recordingTargets.isEmpty()) {
        const QStringList targets = m_recordingTargets.split(QLatin1Char('+'));
        QList<ActiveRecordSession> records;
        ActiveRecordSessionProvider::getRecordingSessions(m_context, &records);
        const QString localHostName = QHostInfo::localHostName();
        for (const ActiveRecordSession& record : qAsConst(records)) {
            for (const QString& target : targets) {
                QString sessionName;
                QString host;
                if (!RecordingDefinition::splitTarget(target, &sessionName, &host)
                    || sessionName != record.sessionName)
                    continue;
                // A target of A@localhost also matches a record announced under this machine's own
                // name, in any letter case. The connection is then made to the host as written in
                // the target, with the port from the record.
                const bool hostMatches = host.compare(record.host, Qt::CaseInsensitive) == 0
                    || (host == QLatin1String("localhost")
                        && record.host.compare(localHostName, Qt::CaseInsensitive) == 0);
                if (!hostMatches)
                    continue;
                auto existing = m_sessions.find(target);
                if (existing == m_sessions.end()) {
                    qDebug(
                        "MulRecSession::createRecordSessions: Going to use recording session \"%s\" on tcp "
                        "contoller address %s:%hu for stream %s",
                        qPrintable(sessionName), qPrintable(record.host), record.port,
                        qPrintable(m_streamName));
                    createConnection(target, sessionName, host, record.port);
                } else {
                    qDebug(
                        "MulRecSession: Reinit recording session \"%s\" on tcp contoller address %s:%hu for "
                        "stream %s",
                        qPrintable(sessionName), qPrintable(record.host), record.port,
                        qPrintable(m_streamName));
                    // A match restarts the connection even if its port is the same, so a rebuilt
                    // directory always leads to fresh connections.
                    existing->obsolete = false;
                    restartConnection(existing->session, sessionName, host, record.port);
                }
            }
        }
        // Targets without a connection are reported as not ready, so the owner hears of them too.
        // Obsolete connections are still listed at this point and report through their own
        // shutdown.
        for (const QString& target : targets)
            if (!m_sessions.contains(target))
                emit recordingSessionState(target, false);
    }

    // Collected first, because removeConnection erases from the map that this loop walks.
    QStringList obsolete;
    for (const _RECORDING_SESSION& entry : qAsConst(m_sessions))
        if (entry.obsolete)
            obsolete.append(entry.target);
    for (const QString& target : qAsConst(obsolete)) {
        qDebug("MulRecSession: Shutdown recording session \"%s\" for stream %s", qPrintable(target),
            qPrintable(m_streamName));
        removeConnection(target);
    }
}

// Applies a single directory change without touching the connections of other targets. Changes of
// another context are logged and then dropped.
void MulRecSession::activeRecordSessionsChanged(
    QString valueName, QString value, ConfigKey::VALUE_CHANGE_TYPE vct)
{
    if (vct == ConfigKey::VALUE_UNCHANGED)
        return;
    // For example, "ctx/A/pc7" gives context ctx, session A and host pc7. A name with another
    // number of parts is replaced by three empty strings, so that at() below stays in range.
    QStringList parts = valueName.split(QLatin1Char('/'));
    if (parts.size() != 3)
        parts = QStringList { QString(), QString(), QString() };
    const QString& context = parts.at(0);
    const QString& sessionName = parts.at(1);
    const QString& host = parts.at(2);

    switch (vct) {
    case ConfigKey::VALUE_NEW:
        qDebug(
            "MulRecSession: Record-Session '%s' for context '%s' is reachable on tcp contoller address %s:%s",
            qPrintable(sessionName), qPrintable(context), qPrintable(host), qPrintable(value));
        break;
    case ConfigKey::VALUE_DELETED:
        qDebug("MulRecSession: Record-Session '%s' for context '%s' is deleted on tcp contoller address %s",
            qPrintable(sessionName), qPrintable(context), qPrintable(host));
        break;
    default:
        qDebug(
            "MulRecSession: Record-Session '%s' for context '%s' is changed on tcp contoller address %s:%s",
            qPrintable(sessionName), qPrintable(context), qPrintable(host), qPrintable(value));
        break;
    }
    if (context != m_context || m_recordingTargets.isEmpty())
        return;

    // A bad port is refused and the connection kept as it was; a deletion needs none.
    quint16 port = 0;
    if (vct != ConfigKey::VALUE_DELETED && !parsePort(value, &port)) {
        qWarning("MulRecSession: port \"%s\" of recording session \"%s\" on %s refused",
            qPrintable(value), qPrintable(sessionName), qPrintable(host));
        return;
    }
    const QStringList targets = m_recordingTargets.split(QLatin1Char('+'));
    for (const QString& target : targets) {
        QString targetSession;
        QString targetHost;
        if (!RecordingDefinition::splitTarget(target, &targetSession, &targetHost)
            || targetSession != sessionName || targetHost.compare(host, Qt::CaseInsensitive) != 0)
            continue;
        auto existing = m_sessions.find(target);
        switch (vct) {
        case ConfigKey::VALUE_NEW:
            qDebug("MulRecSession: Going to use recording session \"%s\" on tcp contoller address %s:%s for "
                   "stream %s",
                qPrintable(sessionName), qPrintable(host), qPrintable(value), qPrintable(m_streamName));
            // A target may already have its connection, for instance from createRecordSessions. It
            // is restarted on the announced port, since a second object under the same key would
            // push the first out of the map.
            if (existing == m_sessions.end()) {
                createConnection(target, targetSession, targetHost, port);
            } else {
                restartConnection(existing->session, targetSession, targetHost, port);
            }
            break;
        case ConfigKey::VALUE_CHANGED:
            qDebug(
                "MulRecSession: Reinit recording session \"%s\" on tcp contoller address %s:%s for stream %s",
                qPrintable(sessionName), qPrintable(host), qPrintable(value), qPrintable(m_streamName));
            if (existing != m_sessions.end()) {
                restartConnection(existing->session, targetSession, targetHost, port);
            }
            break;
        case ConfigKey::VALUE_DELETED:
            qDebug("MulRecSession: Shutdown recording session \"%s\" on tcp contoller address %s:%s for "
                   "stream %s",
                qPrintable(sessionName), qPrintable(host), qPrintable(value), qPrintable(m_streamName));
            // Does nothing if the target has no connection. Units not stored anywhere stay queued
            // for a later one.
            removeConnection(target);
            break;
        default:
            break;
        }
    }
}

void MulRecSession::onRecordingDeviceStateChanged(bool bState)
{
    qDebug("***************MulRecSession::onRecordingDeviceStateChanged (bState = %s)",
        bState ? "true" : "false");
    RecordingSession* session = qobject_cast<RecordingSession*>(sender());
    const QString target = targetOf(session);
    if (target.isNull())
        return;
    // The remembered command goes out ahead of the queued units, and listeners hear of the ready
    // state only after both.
    if (bState) {
        if (!m_lastRecordControl.isEmpty())
            session->recordControl(m_lastRecordControl);
        catchUp(session, "onRecordingDeviceStateChanged");
    }
    emit recordingSessionState(target, bState);
    emitCanSendIfWanted();
}

void MulRecSession::slotCanSend()
{
    qDebug("***************MulRecSession::slotCanSend()");
    RecordingSession* session = qobject_cast<RecordingSession*>(sender());
    if (targetOf(session).isNull())
        return;
    catchUp(session, "slotCanSend");
    emitCanSendIfWanted();
}

// Suppose A and B both got unit 7. The first acknowledgement finds the entry in m_ackMap, removes
// it and reports the begin time; the second finds none and reports nothing, but empties the set
// and so removes the unit from the queue.
void MulRecSession::onRecordingReceivedAck(qulonglong tid)
{
    RecordingSession* session = qobject_cast<RecordingSession*>(sender());
    const bool own = !targetOf(session).isNull();
    auto pending = m_pending.find(tid);
    auto acked = m_ackMap.find(tid);
    if (acked != m_ackMap.end()) {
        const quint64 begin = acked.value();
        m_ackMap.erase(acked);
        // Marked before the signal, so that a resend started by a listener does not file the unit
        // for a second report.
        if (own && pending != m_pending.end())
            pending->acknowledged = true;
        emit recordingReceivedAck(begin);
    }
    if (queuing()) {
        qDebug("***************MulRecSession::onRecordingReceivedAck (tid = %llu)", tid);
        // Searched again because listeners of the signal above may have changed the queue, for
        // example by recording another unit or calling shutdown, which would leave the old
        // iterator invalid.
        pending = m_pending.find(tid);
        if (own && pending != m_pending.end()) {
            pending->acknowledged = true;
            pending->unacknowledged.remove(session);
            if (pending->unacknowledged.isEmpty())
                m_pending.erase(pending);
        }
    }
    // Removing the oldest unit shortens the span that canSend measures, so this is where a full
    // queue usually opens again.
    emitCanSendIfWanted();
}

void MulRecSession::onRecordingControlMessage(QString msg)
{
    const QString target = targetOf(sender());
    if (target.isNull())
        return;
    // A start or stop reported by one recorder becomes the command for connections that get ready
    // later. Other messages leave the remembered one alone and are still passed on.
    setLastRecordControl(msg);
    emit recordingSessionControlMessage(target, msg);
}

// Sends nothing by itself. Only start and stop are kept, because whatever is stored here is
// repeated to each connection that becomes ready.
bool MulRecSession::setLastRecordControl(const QString& command)
{
    const RecordControlCommand::Kind kind = RecordControlCommand::classify(command);
    if (!RecordControlCommand::isStartOrStop(kind)) {
        qDebug("MulRecSession::setLastRecordControl: \"%s\" is no start or stop command",
            RecordControlCommand::forLog(command).constData());
        return false;
    }
    m_lastRecordControl = command;
    return true;
}

bool MulRecSession::recordControl(const QString& command)
{
    const RecordControlCommand::Kind kind = RecordControlCommand::classify(command);
    if (kind == RecordControlCommand::Invalid) {
        qWarning("MulRecSession::recordControl: refused command \"%s\"",
            RecordControlCommand::forLog(command).constData());
        return false;
    }
    qDebug("MulRecSession::recordControl: %s", qPrintable(command));
    bool sent = false;
    // Every connection is tried, even after one has failed. The command is remembered only if at
    // least one sent it; with no connection the result is false and the previous command stays in
    // force.
    for (const _RECORDING_SESSION& entry : qAsConst(m_sessions)) {
        if (entry.session->recordControl(command)) {
            sent = true;
            if (RecordControlCommand::isStartOrStop(kind))
                m_lastRecordControl = command;
        }
    }
    return sent;
}

// Ends the current recording setup and can be called repeatedly. The remembered command must
// survive, since init stores it before calling this, and the transaction counter runs on, so ids
// are not reused by the next setup.
void MulRecSession::shutdown()
{
    // An answer still on its way from the provider no longer matches and cannot create connections
    // after the shutdown.
    m_providerRequestId = 0;
    qDebug("MulRecSession::shutdown: %s/%s", qPrintable(m_streamName), qPrintable(m_subStreamId));
    // Each connection reports itself not ready while it is still listed.
    const QStringList targets = m_sessions.keys();
    for (const QString& target : targets)
        removeConnection(target);
    // Cleared only after the removals, which still walk the queue. With the context and names
    // emptied as well, a later init with the former arguments sees a difference and connects anew.
    m_ackMap.clear();
    m_pending.clear();
    m_context.clear();
    m_recordingTargets.clear();
    m_streamName.clear();
    m_subStreamId.clear();
    m_canSendWanted = true;
    if (ActiveRecordSessionProvider* provider = ActiveRecordSessionProvider::instance())
        provider->disconnect(this);
}
