// Private header: only this library and its tests include it.
#pragma once

#include "statemachine_p.h"

#include <QString>

#include <vector>

namespace vr_sum {

class Context;

// The base: enable leads to Idle; disable switches every sum button off, forgets the rows of an
// override and leads to Disabled; onOverrideA writes a line; the rest does nothing.
class State : public MachineState<Context>
{
public:
    void disable(Context* context) override;
    void enable(Context* context) override;
    virtual void onButtonClicked(Context* context);
    virtual void onOverrideA(Context* context, bool enable);
    virtual void onOverrideV(Context* context, bool enable);

    // The ids of the rows the current override switched off, in id order; shared by every
    // context of this kind.
    static std::vector<unsigned int> idList_;
};

// Idle and Active: an override's start switches the sum buttons that are on off.
class Listening : public State
{
public:
    void onOverrideA(Context* context, bool enable) override;
    void onOverrideV(Context* context, bool enable) override;
};

class Disabled : public State, public SingletonState<Disabled>
{
public:
    QString name() const override;
};

class Idle : public Listening, public SingletonState<Idle>
{
public:
    QString name() const override;
    void onButtonClicked(Context* context) override;
};

class Active : public Listening, public SingletonState<Active>
{
public:
    QString name() const override;
    void onButtonClicked(Context* context) override;
};

class OverrideA : public State, public SingletonState<OverrideA>
{
public:
    QString name() const override;
    void onButtonClicked(Context* context) override;
    void onOverrideA(Context* context, bool enable) override;
    void onOverrideV(Context* context, bool enable) override;
};

class OverrideV : public State, public SingletonState<OverrideV>
{
public:
    QString name() const override;
    void onButtonClicked(Context* context) override;
    void onOverrideA(Context* context, bool enable) override;
    void onOverrideV(Context* context, bool enable) override;
};

} // namespace vr_sum
