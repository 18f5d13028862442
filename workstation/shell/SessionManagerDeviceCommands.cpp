// The controller links as the clients see them: EW signal lists and states, EW choices and
// releases, event lists and camera positions as reply lines, and the record and device control
// commands that go to every controller.
#include "shell/SessionManager.h"

#include "shell/RcpReplies.h"

namespace workstation {

namespace {

// These two numbers go to the clients in the ewState line, so changing them changes the protocol.
constexpr int kEwChosen = 1;
constexpr int kEwReleased = 3;

// Arguments 1 to the last, each followed by one blank, as the media servers take them.
QString controlText(const std::vector<QString>& args)
{
    // Argument 0 is left out because forwardControl passes it separately. { "a", "b", "c" } gives
    // "b c " with the closing blank, and a single argument gives an empty text.
    QString text;
    for (size_t i = 1; i < args.size(); ++i)
        text += args[i] + QLatin1Char(' ');
    return text;
}

} // namespace

// Must run once per session manager: a second call would double the connections, and the clients
// would get each reply twice.
void SessionManager::connectControllerLinks()
{
    // This connection leads inwards, from the stream manager to the controller interface. The
    // others bring answers out to the slots that write reply lines.
    connect(&m_streamManager, &StreamManager::inputEvent, &m_interface,
        QOverload<const QString&>::of(&Interface::onEventList));
    connect(&m_interface, &Interface::ewSelected, this, &SessionManager::onEcmSelected);
    // ewReleased has two overloads with different replies: the one without arguments ends in a
    // plain ok, the one with two strings in an ewState line.
    connect(&m_interface, QOverload<>::of(&Interface::ewReleased), this, &SessionManager::onEcmReleased);
    connect(&m_interface, QOverload<const QString&, const QString&>::of(&Interface::ewReleased), this,
        &SessionManager::onEwReleased);
    connect(&m_interface, &Interface::ewSignalList, this, &SessionManager::onEwSignalList);
    connect(&m_interface, &Interface::ewSignalStateList, this, &SessionManager::onEwSignalStateList);
    connect(&m_interface, &Interface::eventList, this, &SessionManager::onEventList);
    connect(&m_interface, &Interface::ptzPositionUpdate, this, &SessionManager::onAbsolutePtzPosition);
    connect(&m_chooseEwInterface, &ChooseEwInterface::ewSelected, this, &SessionManager::onEwSelected);
    // Both interfaces share this slot, which is why it takes channel names with and without a user
    // context.
    connect(&m_chooseEwInterface, &ChooseEwInterface::ewReleased, this, &SessionManager::onEwReleased);
}

// Header, entries and end mark go out in a single sendLines call. An empty list still sends the
// header and the end mark, so a client can tell an empty answer from a pending one.
void SessionManager::sendList(const QString& header, const QStringList& entries)
{
    sendLines(QStringList(header) + entries + QStringList(rcp::endOfList));
}

// Sends two messages, the ok first and then the word for the mode.
void SessionManager::onEcmSelected(bool eloka)
{
    sendMessage(rcp::ok);
    sendMessage(eloka ? QStringLiteral("eloka") : QStringLiteral("normal"));
}

void SessionManager::onEcmReleased()
{
    sendMessage(rcp::ok);
}

void SessionManager::onEcmError(const QString& msg)
{
    sendMessage(rcp::fill(rcp::serverError, msg));
}

void SessionManager::onEwSignalList(const QStringList& list)
{
    sendList(rcp::ewSignalList, list);
}

void SessionManager::onEwSignalStateList(const QStringList& list)
{
    sendList(rcp::ewQueryList, list);
}

void SessionManager::onEventList(const QStringList& events)
{
    sendList(rcp::eventList, events);
}

void SessionManager::onAbsolutePtzPosition(const QString& ptzPos)
{
    sendMessage(rcp::fill(rcp::ptzPosition, ptzPos));
}

// The signal names the channel first, but the reply line takes the stream first, so the two change
// places here.
void SessionManager::onEwSelected(const QString& channel, const QString& stream)
{
    sendMessage(rcp::fill(rcp::ewState, stream, channel, kEwChosen));
}

// "ctx/radio7" is reported as "radio7". A name without a slash is passed on whole, because section
// 1 of it would be empty.
void SessionManager::onEwReleased(const QString& channel, const QString& stream)
{
    // A server names the channel with its user context: "ctx/radio7".
    const QString name = channel.contains(QLatin1Char('/')) ? channel.section(QLatin1Char('/'), 1, 1) : channel;
    sendMessage(rcp::fill(rcp::ewState, stream, name, kEwReleased));
}

void SessionManager::recordControlCommand(const std::vector<QString>& args)
{
    forwardControl(args, &Interface::controlRecord);
}

void SessionManager::deviceControlCommand(const std::vector<QString>& args)
{
    forwardControl(args, &Interface::controlDevice);
}

// Shared by record and device control, which differ only in the member function they pass. At
// least two arguments are needed, the target and one word of control text.
void SessionManager::forwardControl(
    const std::vector<QString>& args, void (Interface::*control)(const QString&, const QString&))
{
    // The argument for accepted is an error text, empty when the count is right. args[0] is read
    // only after accepted has returned true, so an empty list must not be accepted.
    if (accepted(args.size() < 2 ? rcp::badArguments : QString()))
        (m_interface.*control)(args[0].trimmed(), controlText(args));
}

} // namespace workstation
