/*
 * Forwards each event to the current state object, passing itself along so that the state can read
 * the rows and call changeState().
 */
#include "annsumchannelcontext.h"

#include "annsumchannelstate_p.h"
#include "workstationhelpers.h"

namespace ann_sum {

Context::Context(QMap<rcid_t, AnnouncementChannel*>& rows, QObject* parent)
    : QObject(parent)
    , m_rows(rows)
{
    // m_state is still null here, so the first transition has no state to leave.
    changeState(Disabled::getInstance());
}

void Context::setEnabled(bool enabled)
{
    if (enabled)
        m_state->enable(this);
    else
        m_state->disable(this);
}

void Context::onButtonClicked()
{
    m_state->onButtonClicked(this);
}

void Context::onOverride(bool enable)
{
    m_state->onOverride(this, enable);
}

QString Context::getStateName() const
{
    return m_state->name();
}

void Context::changeState(State* next)
{
    changeMachineState(this, m_state, next, getCodePosition(__FILE__, __LINE__, __func__));
}

} // namespace ann_sum
