/*
 * Passes each enabling, click and override to the current state object, which reacts and calls
 * back into changeState to install its successor.
 */
#include "vrsumchannelcontext.h"

#include "vrsumchannelstate_p.h"
#include "workstationhelpers.h"

namespace vr_sum {

Context::Context(QMap<rcid_t, RadioChannel*>& rows, QObject* parent)
    : QObject(parent)
    , m_rows(rows)
{
    // The forwarding methods use m_state without a null test, so a state must be in place before
    // the constructor ends.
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

void Context::onOverrideA(bool enable)
{
    m_state->onOverrideA(this, enable);
}

void Context::onOverrideV(bool enable)
{
    m_state->onOverrideV(this, enable);
}

QString Context::getStateName() const
{
    return m_state->name();
}

void Context::changeState(State* next)
{
    changeMachineState(this, m_state, next, getCodePosition(__FILE__, __LINE__, __func__));
}

} // namespace vr_sum
