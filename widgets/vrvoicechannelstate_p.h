// Private header: only this library and its tests include it.
#pragma once

#include "statemachine_p.h"

#include <QString>

class ColorButton;

namespace vr_voice {

class Context;

// The base: enable leads to Idle, disable switches every voice button off and leads to Disabled;
// every other event does nothing unless a state overrides it.
class State : public MachineState<Context>
{
public:
    void disable(Context* context) override;
    void enable(Context* context) override;
    virtual void onButtonClicked(Context* context, ColorButton* button);
    virtual void onPedalSwitchPressed(Context* context, ColorButton* button);
    virtual void onPedalSwitchReleased(Context* context, ColorButton* button);
    virtual void onPermission(Context* context, ColorButton* button, bool granted);
    virtual void onOverrideA(Context* context, unsigned int channel, bool enable);
    virtual void onOverrideI(Context* context, unsigned int channel, bool enable);
};

// Idle, Active and the three speech states: an override's start takes the voice channel away.
class Operating : public State
{
public:
    void onOverrideA(Context* context, unsigned int channel, bool enable) override;
    void onOverrideI(Context* context, unsigned int channel, bool enable) override;
};

// PermissionQuery, OnAir, PermissionDenied: the release or a click ends the request.
class Speaking : public Operating
{
public:
    void onButtonClicked(Context* context, ColorButton* button) override;
    void onPedalSwitchReleased(Context* context, ColorButton* button) override;
};

// The three override states: sending stops on entry, a click ends the override.
class Overridden : public State
{
public:
    void enter(Context* context) override;
    void onButtonClicked(Context* context, ColorButton* button) override;
    void onOverrideA(Context* context, unsigned int channel, bool enable) override;
    void onOverrideI(Context* context, unsigned int channel, bool enable) override;
};

class Disabled : public State, public SingletonState<Disabled>
{
public:
    void enter(Context* context) override;
    QString name() const override;
};

class Idle : public Operating, public SingletonState<Idle>
{
public:
    void enter(Context* context) override;
    QString name() const override;
    void onButtonClicked(Context* context, ColorButton* button) override;
};

class Active : public Operating, public SingletonState<Active>
{
public:
    void enter(Context* context) override;
    QString name() const override;
    void onButtonClicked(Context* context, ColorButton* button) override;
    void onPedalSwitchPressed(Context* context, ColorButton* button) override;
};

class PermissionQuery : public Speaking, public SingletonState<PermissionQuery>
{
public:
    void enter(Context* context) override;
    QString name() const override;
    void onPermission(Context* context, ColorButton* button, bool granted) override;
};

class OnAir : public Speaking, public SingletonState<OnAir>
{
public:
    void enter(Context* context) override;
    QString name() const override;
    void onPermission(Context* context, ColorButton* button, bool granted) override;
};

class PermissionDenied : public Speaking, public SingletonState<PermissionDenied>
{
public:
    void enter(Context* context) override;
    QString name() const override;
};

class OverrideA : public Overridden, public SingletonState<OverrideA>
{
public:
    QString name() const override;
    void onOverrideA(Context* context, unsigned int channel, bool enable) override;
    void onOverrideI(Context* context, unsigned int channel, bool enable) override;
};

class OverrideI : public Overridden, public SingletonState<OverrideI>
{
public:
    QString name() const override;
    void onOverrideA(Context* context, unsigned int channel, bool enable) override;
    void onOverrideI(Context* context, unsigned int channel, bool enable) override;
};

class OverrideAI : public Overridden, public SingletonState<OverrideAI>
{
public:
    QString name() const override;
    void onOverrideA(Context* context, unsigned int channel, bool enable) override;
    void onOverrideI(Context* context, unsigned int channel, bool enable) override;
};

} // namespace vr_voice
