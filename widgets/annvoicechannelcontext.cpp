/*
 * Passes each panel event to the current state object together with this context, since the states
 * hold no data and do their work through it. Handlers answer by calling changeState, so m_state
 * may already be another object when a forwarded call returns.
 */
#include "annvoicechannelcontext.h"

#include "announcementchannel.h"
#include "annvoicechannelstate_p.h"
#include "workstationhelpers.h"

namespace ann_voice {

// Rows and priority must outlive this object. A priority changed later is the one sent with the
// next request.
Context::Context(QMap<rcid_t, AnnouncementChannel*>& rows, char& priority, QObject* parent)
    : QObject(parent)
    , m_rows(rows)
    , m_priority(priority)
{
    // m_state is null until this call, and the forwarding methods use it without a check.
    changeState(Disabled::getInstance());
    // By signature, as the rows' slot is named in every panel.
    for (AnnouncementChannel* row : qAsConst(m_rows))
        connect(this, SIGNAL(requestCts(char)), row, SLOT(requestCts(char)));
}

void Context::setEnabled(bool enabled)
{
    if (enabled)
        m_state->enable(this);
    else
        m_state->disable(this);
}

void Context::onButtonClicked(ColorButton* button)
{
    m_state->onButtonClicked(this, button);
}

void Context::onPedalSwitchPressed(ColorButton* button)
{
    m_state->onPedalSwitchPressed(this, button);
}

void Context::onPedalSwitchReleased(ColorButton* button)
{
    m_state->onPedalSwitchReleased(this, button);
}

void Context::onPermission(ColorButton* button, bool granted)
{
    m_state->onPermission(this, button, granted);
}

void Context::onOverrideR(unsigned int channel, bool enable)
{
    m_state->onOverrideR(this, channel, enable);
}

void Context::onOverrideI(unsigned int channel, bool enable)
{
    m_state->onOverrideI(this, channel, enable);
}

QString Context::getStateName() const
{
    return m_state->name();
}

void Context::changeState(State* next)
{
    changeMachineState(this, m_state, next, getCodePosition(__FILE__, __LINE__, __func__));
}

} // namespace ann_voice
