// Private header: only this library and its tests include it.
#pragma once

#include <QString>

// What the base State of a panel's channel machine (statemachine_p.h) has in common with the
// others: enter and leave do nothing, the name is "State", disable goes to the machine's Disabled
// and enable to its Idle. A machine's State derives from it and adds its events:
//     class Disabled;
//     class Idle;
//     class State : public MachineState<Context, Disabled, Idle> { ... };
// Disabled and Idle need only be complete where the machine's states are defined.
template <typename Context, typename Disabled, typename Idle>
class MachineState
{
public:
    virtual ~MachineState() = default;
    virtual void enter(Context*) { }
    virtual void leave(Context*) { }
    virtual QString name() const { return QStringLiteral("State"); }
    virtual void disable(Context* context) { context->changeState(Disabled::getInstance()); }
    virtual void enable(Context* context) { context->changeState(Idle::getInstance()); }
};
