// Private header: only this library and its tests include it.
#pragma once

#include "statemachine_p.h"

// The base State of a machine whose disable and enable change nothing but the state: disable goes
// to the machine's Disabled, enable to its Idle. A machine's State derives from it and adds its
// events:
//     class Disabled;
//     class Idle;
//     class State : public PassiveMachineState<Context, Disabled, Idle> { ... };
// Disabled and Idle need only be complete where the machine's states are defined.
template <typename Context, typename Disabled, typename Idle>
class PassiveMachineState : public MachineState<Context>
{
public:
    void disable(Context* context) override { context->changeState(Disabled::getInstance()); }
    void enable(Context* context) override { context->changeState(Idle::getInstance()); }
};
