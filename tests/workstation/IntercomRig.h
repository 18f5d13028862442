#pragma once

// An intercom context of "Op One [ws1]" on its offscreen panels, against the configuration
// simulator (presence entries of "Op Two [ws2]" and "Op Three [ws3]" on host "localhost"), with a
// recorder in place of the mixer and Qt-socket peers on loopback: callers that dial the context's
// listener and a callee stub that takes its invitations. Everything observable is kept as text.
#include "intercom/ConferenceGroup.h"
#include "intercom/IntercomAudio.h"
#include "intercom/IntercomContext.h"
#include "intercom/IntercomStates.h"

#include "widgets/intercomcontrol.h"
#include "widgets/intercomdirectory.h"
#include "widgets/singlechannel.h"
#include "widgets/workstationhelpers.h"

#include "ConfigClientEnvironment.h"
#include "ConfigKey.h"
#include "ConfigServiceSimulator.h"
#include "EventLoopHelpers.h"
#include "FreePort.h"
#include "LogCapture.h"
#include "PanelForms.h"
#include "RcpSocket.h"

#include "QStringPrinter.h"

#include <QHostInfo>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>

#include "widgets/colorlineedit.h"

#include <memory>

namespace intercomtest {

inline const QString kMe = QStringLiteral("Op One [ws1]");
inline const QString kTwo = QStringLiteral("Op Two [ws2]");
inline const QString kThree = QStringLiteral("Op Three [ws3]");
inline const QString kToneFactor = QStringLiteral("0.25");
inline const QString kIntercomFactor = QStringLiteral("0.5");

// Every mixer call as a line: "tone <name> <factor>", "sink <address>:<port> rate <r> via <iface>",
// "sink off", "channel <address>:<port> factor <f> -> <id>", "remove <id>", "mute <id> <ears>",
// "unmute <id> <ears>".
class AudioRecorder : public intercom::Audio
{
public:
    void setSignalTone(const QString& name, double factor) override
    {
        calls << QStringLiteral("tone %1 %2").arg(name).arg(factor);
    }
    void enableRtpSink(const QHostAddress& address, quint16 port, eSampleRate rate,
        const QHostAddress& interfaceAddress) override
    {
        calls << QStringLiteral("sink %1:%2 rate %3 via %4")
                     .arg(address.toString())
                     .arg(port)
                     .arg(int(rate))
                     .arg(interfaceAddress.toString());
    }
    void disableRtpSink() override { calls << QStringLiteral("sink off"); }
    quint64 addMulticastRtpChannel(const QHostAddress& group, quint16 port, const QString& sdp,
        const QHostAddress& interfaceAddress, double factor) override
    {
        lastSdp = sdp;
        lastInterface = interfaceAddress;
        calls << QStringLiteral("channel %1:%2 factor %3 -> %4").arg(group.toString()).arg(port).arg(factor).arg(nextId);
        return nextId;
    }
    void removeRtpChannel(quint64 id) override { calls << QStringLiteral("remove %1").arg(id); }
    void mute(quint64 id, channel_t ears) override { calls << QStringLiteral("mute %1 %2").arg(id).arg(int(ears)); }
    void unmute(quint64 id, channel_t ears) override
    {
        calls << QStringLiteral("unmute %1 %2").arg(id).arg(int(ears));
    }

    QStringList calls;
    quint64 nextId = 7;
    QString lastSdp;
    QHostAddress lastInterface;
};

// A TCP peer built on Qt's sockets: records "<name>:<line>" for every line received (CR LF cut
// off) and "<name>:EOF" when the other side closes.
class LinePeer : public QObject
{
public:
    LinePeer(const QString& name, QStringList* records, QTcpSocket* socket = nullptr)
        : m_name(name)
        , m_records(records)
        , m_socket(socket ? socket : new QTcpSocket())
    {
        m_socket->setParent(this);
        connect(m_socket, &QTcpSocket::readyRead, this, &LinePeer::read);
        connect(m_socket, &QTcpSocket::disconnected, this, [this] { *m_records << m_name + QStringLiteral(":EOF"); });
    }

    bool connectTo(quint16 port)
    {
        m_socket->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        return m_socket->waitForConnected(5000);
    }
    void send(const QByteArray& line)
    {
        m_socket->write(line + "\r\n");
        m_socket->flush();
    }
    void close() { m_socket->disconnectFromHost(); }
    bool isOpen() const { return m_socket->state() == QAbstractSocket::ConnectedState; }
    QByteArray raw() const { return m_raw; }

private:
    void read()
    {
        const QByteArray bytes = m_socket->readAll();
        m_raw += bytes;
        m_pending += bytes;
        int end;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            QByteArray line = m_pending.left(end);
            m_pending.remove(0, end + 1);
            if (line.endsWith('\r'))
                line.chop(1);
            *m_records << m_name + QLatin1Char(':') + QString::fromUtf8(line);
        }
    }

    QString m_name;
    QStringList* m_records;
    QTcpSocket* m_socket;
    QByteArray m_pending;
    QByteArray m_raw;
};

// A listener that keeps every accepted connection as a LinePeer named "stub".
class CalleeStub : public QObject
{
public:
    explicit CalleeStub(QStringList* records)
        : m_records(records)
    {
        m_server.listen(QHostAddress(QHostAddress::LocalHost));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                m_peers.emplace_back(std::make_unique<LinePeer>(QStringLiteral("stub"), m_records, socket));
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    LinePeer* last() const { return m_peers.empty() ? nullptr : m_peers.back().get(); }
    LinePeer* peer(int index) const { return m_peers.at(size_t(index)).get(); }
    int accepted() const { return int(m_peers.size()); }
    int open() const
    {
        int count = 0;
        for (const auto& peer : m_peers)
            count += peer->isOpen() ? 1 : 0;
        return count;
    }

private:
    QStringList* m_records;
    QTcpServer m_server;
    std::vector<std::unique_ptr<LinePeer>> m_peers;
};

// Both intercom panels as one line: "members:<name>:<state>,… | leader:<caller field> |
// dial:<text>/<enabled> | hang:<text>/<enabled> | ctl:<enabled> | dir:<enabled> | users:<name>:<state>,…".
inline QString panelsText(const IntercomControl* control, const IntercomDirectory* directory)
{
    QStringList members;
    auto* list = control->findChild<QListWidget*>(QStringLiteral("userList"));
    for (int row = 0; list && row < list->count(); ++row)
        members << QStringLiteral("%1:%2")
                       .arg(list->item(row)->text())
                       .arg(list->item(row)->data(Qt::UserRole).toInt());
    QStringList users;
    auto* dirList = directory->findChild<QListWidget*>(QStringLiteral("userList"));
    for (int row = 0; dirList && row < dirList->count(); ++row)
        users << QStringLiteral("%1:%2")
                     .arg(dirList->item(row)->text())
                     .arg(dirList->item(row)->data(Qt::UserRole).toInt());
    auto* leader = control->findChild<ColorLineEdit*>(QStringLiteral("leader"));
    auto* dial = control->findChild<QPushButton*>(QStringLiteral("dialButton"));
    auto* hangup = control->findChild<QPushButton*>(QStringLiteral("hangupButton"));
    return QStringLiteral("members:%1 | leader:%2 | dial:%3/%4 | hang:%5/%6 | ctl:%7 | dir:%8 | users:%9")
        .arg(members.join(QLatin1Char(',')), leader ? leader->text() : QStringLiteral("?"),
            dial ? dial->text() : QStringLiteral("?"), QString::number(dial && dial->isEnabled()),
            hangup ? hangup->text() : QStringLiteral("?"), QString::number(hangup && hangup->isEnabled()),
            QString::number(control->isEnabled()), QString::number(directory->isEnabled()),
            users.join(QLatin1Char(',')));
}

inline ConfigValueForDataStream presenceValue(const QString& user, const QString& host, quint16 port, const char* text)
{
    return ConfigValueForDataStream({ QStringLiteral("LoggedInUser"), user, host, QString::number(port) },
        QString::fromLatin1(text));
}

class IntercomRig
{
public:
    IntercomRig()
        : m_stageDone((PanelForms::stage(), true))
        , stub(&peerRecords)
    {
    }

    ~IntercomRig()
    {
        if (context)
            context->setAudio(nullptr);
    }

    // The simulator's tree and the settings, then the context (before the configuration client
    // starts, as in the program), then the client. extraSettings go into the workstation's file.
    bool start(const QList<QPair<QString, QString>>& extraSettings = {},
        const QList<ConfigValueForDataStream>& extraTree = {})
    {
        if (!env.isValid())
            return false;
        PanelForms::copyForms();
        sim.setContents(QList<ConfigValueForDataStream> { presenceValue(kTwo, QStringLiteral("localhost"), stub.port(), "idle"),
                            presenceValue(kThree, QStringLiteral("localhost"), stub.port(), "idle") }
            + extraTree);
        if (!sim.start())
            return false;
        env.useServers({ &sim });
        port = FreePort::tcp();
        QSettings* settings = getSettings();
        settings->setValue(QStringLiteral("Intercom/port"), port);
        settings->setValue(QStringLiteral("ZOL_Mixer/signalToneFactor"), kToneFactor);
        settings->setValue(QStringLiteral("ZOL_Mixer/intercomFactor"), kIntercomFactor);
        for (const auto& entry : extraSettings)
            settings->setValue(entry.first, entry.second);
        settings->sync();
        control = std::make_unique<IntercomControl>();
        directory = std::make_unique<IntercomDirectory>();
        context = std::make_unique<intercom::Context>(&userName, control.get(), directory.get());
        context->setAudio(&audio);
        context->conferenceGroup()->setIntervals(intervals);
        QObject::connect(context.get(), &intercom::Context::conferenceStateChanged,
            [this](bool active) { stateSignals << (active ? QStringLiteral("active") : QStringLiteral("inactive")); });
        return env.startClient();
    }

    QString stateName() const { return context->state()->name(context.get()); }

    bool waitForState(const QString& name, int timeoutMs = 5000)
    {
        return waitUntil([&] { return stateName() == name; }, timeoutMs);
    }

    // Every presence message the client has sent up to now, as "set <name> <value> <bound>" or
    // "delete <name>" (names relative to "LoggedInUser"). A marker value sent last shows that all
    // before it have arrived.
    QStringList presence()
    {
        const QString marker = QString::number(++m_marker);
        ConfigKey(QStringLiteral("RigMarker")).setValue(QStringLiteral("n"), marker, false);
        waitUntil([&] {
            for (const auto& message : sim.receivedMessages(QStringLiteral("newValue")))
                if (message.value.name().value(0) == QLatin1String("RigMarker") && message.value.value() == marker)
                    return true;
            return false;
        });
        QStringList out;
        for (const auto& message : sim.receivedMessages()) {
            if (message.name == QLatin1String("newValue") && message.value.name().value(0) == QLatin1String("LoggedInUser"))
                out << QStringLiteral("set %1 %2 %3")
                           .arg(message.value.name().mid(1).join(QLatin1Char('/')), message.value.value())
                           .arg(message.bound ? QStringLiteral("bound") : QStringLiteral("unbound"));
            else if (message.name == QLatin1String("deleteValue") && message.path.value(0) == QLatin1String("LoggedInUser"))
                out << QStringLiteral("delete %1").arg(message.path.mid(1).join(QLatin1Char('/')));
        }
        return out;
    }

    // The own presence value name.
    QString me() const
    {
        return QStringLiteral("%1/%2/%3").arg(kMe, QHostInfo::localHostName(), QString::number(port));
    }

    // Both panels as one line.
    QString panels() const { return panelsText(control.get(), directory.get()); }

    // A caller on the listener; its records go to peerRecords under the name.
    LinePeer* dial(const QString& name = QStringLiteral("caller"))
    {
        callers.emplace_back(std::make_unique<LinePeer>(name, &peerRecords));
        if (!callers.back()->connectTo(port))
            return nullptr;
        return callers.back().get();
    }

    bool callUp() const { return context->callSocket()->isConnected(); }
    LinePeer* caller() const { return callers.empty() ? nullptr : callers.front().get(); }

    bool hasRecord(const QString& record)
    {
        return waitUntil([&] { return peerRecords.contains(record); });
    }

    // Back to Disabled: a running call ends through its caller first, so that an interrupted
    // set-up's saved members are taken back, and every peer connection is closed.
    bool reset()
    {
        for (auto& peer : callers)
            peer->close();
        waitUntil([&] { return !callUp(); });
        // Through Idle, so that the entry into Disabled clears the panels even from Disabled.
        context->setEnabled(true);
        context->setEnabled(false);
        const bool closed = waitForState(QStringLiteral("Disabled")) && waitUntil([&] {
            for (auto& peer : callers)
                if (peer->isOpen())
                    return false;
            return stub.open() == 0;
        });
        callers.clear();
        return closed;
    }

    // From Disabled through the real events: Idle by the profile, "Idle+caller" by a caller whose
    // invitation is awaited (the machine stays in Idle; "Connected" is taken for it too, the
    // state that name had before callers were checked first), Decision by its invitation of
    // "Op Two [ws2]" to 239.1.2.3:5000 (through Connected), CalleeWaitingForAck by the dial
    // button, Conference by "ack"; ConferenceSetup by selecting "Op Two [ws2]" in the directory,
    // ConferenceLeader by the dial button (the stub has the invitation). The records are cleared
    // afterwards.
    bool reach(QString state)
    {
        if (state == QLatin1String("Connected"))
            state = QStringLiteral("Idle+caller");
        if (!reset())
            return false;
        if (state != QLatin1String("Disabled")) {
            context->setEnabled(true);
            if (!waitForState(QStringLiteral("Idle")))
                return false;
        }
        if (state == QLatin1String("ConferenceSetup") || state == QLatin1String("ConferenceLeader")) {
            emit directory->userSelected(kTwo);
            if (state == QLatin1String("ConferenceLeader")) {
                emit control->dialClicked();
                if (!waitUntil([&] { return !peerRecords.filter(QStringLiteral("stub:invite")).isEmpty(); }))
                    return false;
            }
        } else if (state != QLatin1String("Idle") && state != QLatin1String("Disabled")) {
            if (!dial() || !waitUntil([&] { return context->awaitingInvitation(); }))
                return false;
            if (state != QLatin1String("Idle+caller")) {
                caller()->send("invite \"Op Two [ws2]\" 239.1.2.3 5000");
                if (!waitForState(QStringLiteral("Decision")))
                    return false;
            }
            if (state == QLatin1String("CalleeWaitingForAck") || state == QLatin1String("Conference")) {
                emit control->dialClicked();
                if (!hasRecord(QStringLiteral("caller:accept")))
                    return false;
            }
            if (state == QLatin1String("Conference"))
                caller()->send("ack");
        }
        if (!waitForState(state.section(QLatin1Char('+'), 0, 0)))
            return false;
        presence();
        settle(20);
        clearRecords();
        return true;
    }

    // Runs the event loop for a while: lets late effects show.
    static void settle(int ms = 50)
    {
        waitUntil([] { return false; }, ms);
    }

    void clearRecords()
    {
        sim.clearReceived();
        audio.calls.clear();
        peerRecords.clear();
        stateSignals.clear();
        log.clear();
    }

    bool m_stageDone;
    ConfigServiceSimulator sim;
    ConfigClientEnvironment env;
    QString userName = kMe;
    QStringList peerRecords;
    CalleeStub stub;
    AudioRecorder audio;
    ConferenceIntervals intervals;
    std::unique_ptr<IntercomControl> control;
    std::unique_ptr<IntercomDirectory> directory;
    std::unique_ptr<intercom::Context> context;
    std::vector<std::unique_ptr<LinePeer>> callers;
    QStringList stateSignals;
    LogCapture log;
    quint16 port = 0;

private:
    int m_marker = 0;
};

} // namespace intercomtest
