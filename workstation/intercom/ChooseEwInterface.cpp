/*
 * Turns one chosen signal into a set of short sessions, one for each usable server that the
 * configuration lists for the channel. choose() finds the channel, and addController() starts a
 * controller and a deadline timer per server and keeps both in m_choices. onSession() sends the
 * command; onControlCompleted() or onDeadline(), whichever comes first, takes the entry out. The
 * entry's shared pointers own both objects, so removing it is all the cleanup a choice needs.
 */
#include "intercom/ChooseEwInterface.h"

#include "widgets/controller.h"
#include "widgets/workstationhelpers.h"

#include "UserContext.h"

#include <QSettings>
#include <QTimer>

namespace {

const QString kOrigin = QStringLiteral("ZOL_MG_Origin");

// A choice ends inside a signal of its controller or of its deadline timer: both go later.
void deleteControllerLater(Controller* controller)
{
    controller->deleteLater();
}

void deleteTimerLater(QTimer* timer)
{
    // Stopped at once, because until its deletion the timer could still fire for a choice that has
    // already ended.
    timer->stop();
    timer->deleteLater();
}

} // namespace

ChooseEwInterface::ChooseEwInterface(QObject* parent)
    : QObject(parent)
    , m_config(QString())
{
}

ChooseEwInterface::~ChooseEwInterface() = default;

void ChooseEwInterface::choose(const QString& channel, const QString& stream, int mode)
{
    const QString context = *UserContext::getInstance();
    int asked = 0;
    // The announcement channels are searched only if the first key lacks the channel. A channel
    // found there with no usable server ends the search too, and asked stays 0.
    if (!chooseEwSignal(m_config.getSubKey(QStringLiteral("ActiveRtChannels/") + context), channel, stream, mode,
            &asked))
        chooseEwSignal(
            m_config.getSubKey(QStringLiteral("ActiveAnnouncementChannels/") + context), channel, stream, mode, &asked);
    // A channel without a usable server chose nothing: that is no success.
    if (asked > 0)
        emit ewSelected(channel, stream);
    else
        emit ewReleased(channel, stream);
}

bool ChooseEwInterface::chooseEwSignal(
    const ConfigKey& key, const QString& channel, const QString& stream, int mode, int* asked)
{
    qDebug("%s", ZOL_CODE_POSITION);
    QStringList channels;
    key.getSubKeyNames(&channels);
    if (!channels.contains(channel))
        return false;
    const ConfigKey channelKey(key.getAbsolutePathAsStringList() + QStringList { channel });
    QStringList hosts;
    channelKey.getValueNames(&hosts);
    for (const QString& host : hosts) {
        // Names where the channel comes from, not a server.
        if (host == kOrigin)
            continue;
        // The value's name is the host and its content the port; text that is no number gives 0
        // and is refused. With two hosts, one of them refused, asked becomes 1 and choose()
        // reports success.
        if (addController(channel, host, quint16(channelKey.getValue(host).toInt(nullptr, 10)), stream, mode))
            ++*asked;
    }
    return true;
}

bool ChooseEwInterface::addController(
    const QString& channel, const QString& host, quint16 port, const QString& stream, int mode)
{
    qDebug("%s %s %s %u", ZOL_CODE_POSITION, qUtf8Printable(channel), qUtf8Printable(host), unsigned(port));
    // Checked before anything is made, so a refused server leaves neither controller nor timer
    // behind.
    if (port == 0) {
        qWarning("%s port 0 is ivalid", ZOL_CODE_POSITION);
        return false;
    }
    EwChoice choice;
    choice.controller.reset(
        new Controller(channel, host, port, true, Controller::OTHER_CHANNEL), deleteControllerLater);
    Controller* controller = choice.controller.get();
    controller->m_priority = qint8(m_priority);
    connect(controller, &Controller::sessionComplete, this, &ChooseEwInterface::onSession);
    connect(controller, &Controller::controlCompleted, this, &ChooseEwInterface::onControlCompleted);
    choice.channel = channel;
    choice.ewSignal = mode != 0 ? stream + QStringLiteral(" noloop") : stream;
    // Read for each choice, so a changed setting applies from the next one on.
    const int deadlineMs =
        getSettings()->value(QStringLiteral("ZOL_Interface/ewChoiceTimeoutMs"), 30000).toInt();
    choice.deadline.reset(new QTimer(), deleteTimerLater);
    choice.deadline->setSingleShot(true);
    // Takes the plain pointer, as a shared one would keep the controller alive as long as the
    // timer. onDeadline only compares it with the list and does not dereference it.
    connect(choice.deadline.get(), &QTimer::timeout, this, [this, controller] { onDeadline(controller); });
    choice.deadline->start(deadlineMs);
    m_choices.append(choice);
    return true;
}

void ChooseEwInterface::onSession()
{
    const auto* sender = qobject_cast<Controller*>(QObject::sender());
    // The copy shares ownership, so the controller outlives the call below even if m_choices is
    // changed during it.
    const QList<EwChoice> choices = m_choices;
    for (const EwChoice& choice : choices) {
        if (choice.controller.get() == sender) {
            choice.controller->ewChooseStream(choice.ewSignal);
            return;
        }
    }
}

void ChooseEwInterface::onControlCompleted(const QString&)
{
    // The command's text is not looked at: any completed command of this controller ends its
    // choice.
    removeChoiceOf(qobject_cast<Controller*>(QObject::sender()));
}

void ChooseEwInterface::onDeadline(Controller* controller)
{
    for (const EwChoice& choice : qAsConst(m_choices)) {
        if (choice.controller.get() == controller) {
            qWarning("%s no confirmation of %s for channel %s within %d ms, choice dropped", ZOL_CODE_POSITION,
                qUtf8Printable(choice.ewSignal), qUtf8Printable(choice.channel), choice.deadline->interval());
            break;
        }
    }
    // Removed after the loop, because removing inside it would invalidate the reference and the
    // iteration.
    removeChoiceOf(controller);
}

void ChooseEwInterface::removeChoiceOf(Controller* controller)
{
    // A controller belongs to one entry, so the search ends at the first match; a pointer no
    // longer in the list removes nothing.
    for (int i = 0; i < m_choices.size(); ++i) {
        if (m_choices.at(i).controller.get() == controller) {
            m_choices.removeAt(i);
            return;
        }
    }
}

void ChooseEwInterface::setPriority(char priority)
{
    // The bits are kept on the way to the controller's qint8: 255 here arrives there as -1.
    m_priority = quint8(priority);
}

void ChooseEwInterface::clear()
{
    qDebug("%s", ZOL_CODE_POSITION);
    // The deleters stop the timers and schedule the controllers' deletion; no ewReleased is
    // emitted for the dropped choices.
    m_choices.clear();
}
