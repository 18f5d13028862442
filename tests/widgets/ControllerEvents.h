/*
 * The constructor hooks a lambda to the Controller's signals, and each emission appends one line
 * to a single shared list, so signals with different arguments can be compared as plain strings. A
 * caller reads the list whole, counts exact lines, or cuts it at a marker to check one phase at a
 * time. Emissions before construction are not recorded.
 */
#pragma once

// Every signal of a Controller as one text, in emission order, for table-driven checks.
#include "widgets/controller.h"

#include "QStringPrinter.h"

#include <QObject>
#include <QStringList>

class ControllerEvents : public QObject
{
public:
    explicit ControllerEvents(Controller* c)
    {
        add(c, &Controller::connected, "connected");
        add(c, &Controller::disconnected, "disconnected");
        add(c, &Controller::sessionInitDone, "sessionInitDone");
        add(c, &Controller::sessionComplete, "sessionComplete");
        add(c, &Controller::sessionFailed, "sessionFailed");
        // The signal is overloaded, so its address needs QOverload. This form records the bare
        // name; the two-argument form below adds channel and stream, so count("ewReleased")
        // matches only this one.
        add(c, QOverload<>::of(&Controller::ewReleased), "ewReleased");
        add(c, &Controller::updateEwSignalState, "updateEwSignalState");
        connect(c, &Controller::controlCompleted, this, [this](QString cmd) { m_events << "controlCompleted " + cmd; });
        // The state is written as its enum number, so renumbering ChannelActivity changes the
        // expected texts.
        connect(c, &Controller::channelActivityChanged, this, [this](QString channel, ChannelActivity state) {
            m_events << QStringLiteral("activity %1 %2").arg(channel).arg(int(state));
        });
        // {"a", "b"} becomes "ewSignalList a|b"; an empty list still leaves the trailing space.
        connect(c, &Controller::ewSignalList, this,
            [this](QStringList list) { m_events << "ewSignalList " + list.join(QLatin1Char('|')); });
        connect(c, &Controller::ewSelected, this,
            [this](bool eloka) { m_events << QStringLiteral("ewSelected %1").arg(eloka ? "true" : "false"); });
        connect(c, QOverload<QString, QString>::of(&Controller::ewReleased), this,
            [this](QString channel, QString stream) { m_events << "ewReleased " + channel + " " + stream; });
        connect(c, &Controller::ewError, this, [this](QString msg) { m_events << "ewError " + msg; });
        connect(c, &Controller::eventList, this,
            [this](QStringList list) { m_events << "eventList " + list.join(QLatin1Char('|')); });
        connect(c, &Controller::ptzPositionUpdate, this, [this](QString pos) { m_events << "ptz " + pos; });
        connect(c, &Controller::recordInfo, this, [this](QString info) { m_events << "record " + info; });
        connect(c, &Controller::deviceControlInfo, this, [this](QString info) { m_events << "device " + info; });
    }

    QStringList events() const { return m_events; }
    int count(const QString& event) const { return m_events.count(event); }
    void clear() { m_events.clear(); }
    // The events up to (without) the first one equal to the marker, which goes with them.
    QStringList takeUntil(const QString& marker)
    {
        // With a, m, b, m recorded, takeUntil("m") returns a and keeps b, m. Without the marker
        // everything is returned and the list emptied, just as when the marker came last.
        const int at = m_events.indexOf(marker);
        const QStringList before = m_events.mid(0, at < 0 ? m_events.size() : at);
        m_events = at < 0 ? QStringList() : m_events.mid(at + 1);
        return before;
    }

private:
    template <typename Signal>
    void add(Controller* c, Signal signal, const char* name)
    {
        const QString text = QString::fromLatin1(name);
        // The lambda takes no parameters, so Qt drops whatever arguments the signal carries.
        connect(c, signal, this, [this, text] { m_events << text; });
    }

    QStringList m_events;
};
