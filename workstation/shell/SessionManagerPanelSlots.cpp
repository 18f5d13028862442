// The headset's and the voice radio's changes, reported to every client.
#include "shell/SessionManager.h"

#include "shell/RcpReplies.h"

#include "widgets/workstationhelpers.h"

#include "UserContext.h"

namespace workstation {

namespace {

// Bit 1 is the lowpass, 2 the highpass and 4 the notch filter, as the slots below pass them.
// Switching the notch filter on gives "217 1 4 1 FILTERSTATE".
QString filterState(int bit, bool enabled)
{
    return QStringLiteral("217 1 %1 %2 FILTERSTATE").arg(QString::number(bit), QString::number(enabled ? 1 : 0));
}

} // namespace

// A volume of 40 goes out as "215 1 40 VOLUME"; the value is sent as it comes, with no range
// check.
void SessionManager::onVolumeChanged(int volume)
{
    sendMessage(QStringLiteral("215 1 %1 VOLUME").arg(volume));
}

void SessionManager::onBalanceChanged(int balance)
{
    sendMessage(QStringLiteral("216 1 %1 BALANCE").arg(balance));
}

void SessionManager::onLowpassFilterToggled(bool enabled)
{
    sendMessage(filterState(1, enabled));
}

void SessionManager::onHighpassFilterToggled(bool enabled)
{
    sendMessage(filterState(2, enabled));
}

void SessionManager::onNotchFilterToggled(bool enabled)
{
    sendMessage(filterState(4, enabled));
}

void SessionManager::onFrequencyChanged(int frequency)
{
    sendMessage(QStringLiteral("219 1 %1 NOTCHFILTERFREQ").arg(frequency));
}

// The state line is sent before the mute state is refreshed, so any lines the refresh causes come
// after it.
void SessionManager::onSumChannelSet(int dir)
{
    sendMessage(rcp::fill(rcp::sumChannelState, dir));
    m_streamManager.refreshMuteState();
}

// Works on a copy because remove changes the string in place. With the user context "ctx",
// "ctx/radio7" becomes "radio7"; the comparison heeds case, so "CTX/radio7" stays as it is.
QString SessionManager::withoutUserContext(const QString& name) const
{
    QString shown = name;
    return shown.remove(*UserContext::getInstance() + QLatin1Char('/'), Qt::CaseSensitive);
}

// This overload reports a radio choice by its id, the one below a channel's activity by name
// alone.
void SessionManager::onChannelStateChanged(rcid_t id, const QString& name, int state)
{
    sendMessage(rcp::fill(rcp::radioChoiceState, unsigned(id), withoutUserContext(name), state));
}

// The enumerator's number goes to the clients, so reordering ChannelActivity would change the
// protocol.
void SessionManager::onChannelStateChanged(const QString& channel, ChannelActivity state)
{
    qWarning("%s %s %d", ZOL_CODE_POSITION, qUtf8Printable(channel), int(state));
    sendMessage(rcp::fill(rcp::radioChannelState, withoutUserContext(channel), int(state)));
}

} // namespace workstation
