// Private header: only this library and its tests include it.
#pragma once

#include "annsumchannelcontext.h"
#include "machinestate_p.h"

#include <QString>

// The states of the announcement sum-button machine: one shared object each, without data.
namespace ann_sum {

class Disabled;
class Idle;

class State : public PassiveMachineState<Context, Disabled, Idle>
{
public:
    virtual void onButtonClicked(Context* context);
    virtual void onOverride(Context* context, bool enable);
};

class Disabled : public State, public SingletonState<Disabled>
{
public:
    QString name() const override { return QStringLiteral("Disabled"); }
};

class Idle : public State, public SingletonState<Idle>
{
public:
    QString name() const override { return QStringLiteral("Idle"); }
    void onButtonClicked(Context* context) override;
};

class Active : public State, public SingletonState<Active>
{
public:
    QString name() const override { return QStringLiteral("Active"); }
    void onButtonClicked(Context* context) override;
};

} // namespace ann_sum
