// Private header: only this library and its tests include it.
#pragma once

#include "annvoicechannelcontext.h"
#include "machinestate_p.h"

#include <QString>

class ColorButton;

// The states of the announcement voice-button machine. Each is one shared object without data
// (getInstance); the context holds everything else.
namespace ann_voice {

class Disabled;
class Idle;

// disable and enable leave every button as it is.
class State : public PassiveMachineState<Context, Disabled, Idle>
{
public:
    // Logs the state's name.
    virtual void onButtonClicked(Context* context, ColorButton* button);
    virtual void onPedalSwitchPressed(Context* context, ColorButton* button);
    virtual void onPedalSwitchReleased(Context* context, ColorButton* button);
    virtual void onPermission(Context* context, ColorButton* button, bool granted);
    // Logged; the start of an override takes the voice channel away.
    virtual void onOverrideI(Context* context, unsigned int channel, bool enable);
    virtual void onOverrideR(Context* context, unsigned int channel, bool enable);
};

class Disabled : public State, public SingletonState<Disabled>
{
public:
    void enter(Context* context) override;
    QString name() const override { return QStringLiteral("Disabled"); }
    void onOverrideI(Context* context, unsigned int channel, bool enable) override;
    void onOverrideR(Context* context, unsigned int channel, bool enable) override;
};

class Idle : public State, public SingletonState<Idle>
{
public:
    void enter(Context* context) override;
    QString name() const override { return QStringLiteral("Idle"); }
    void onButtonClicked(Context* context, ColorButton* button) override;
};

class Active : public State, public SingletonState<Active>
{
public:
    void enter(Context* context) override;
    QString name() const override { return QStringLiteral("Active"); }
    void onButtonClicked(Context* context, ColorButton* button) override;
    void onPedalSwitchPressed(Context* context, ColorButton* button) override;
};

// The speech request is on: the release of the pedal or a click ends it.
class Sending : public State
{
public:
    void onButtonClicked(Context* context, ColorButton* button) override;
    void onPedalSwitchReleased(Context* context, ColorButton* button) override;
};

class PermissionQuery : public Sending, public SingletonState<PermissionQuery>
{
public:
    void enter(Context* context) override;
    QString name() const override { return QStringLiteral("PermissionQuery"); }
    void onPermission(Context* context, ColorButton* button, bool granted) override;
};

class OnAir : public Sending, public SingletonState<OnAir>
{
public:
    void enter(Context* context) override;
    QString name() const override { return QStringLiteral("OnAir"); }
    void onPermission(Context* context, ColorButton* button, bool granted) override;
};

class PermissionDenied : public Sending, public SingletonState<PermissionDenied>
{
public:
    void enter(Context* context) override;
    QString name() const override { return QStringLiteral("PermissionDenied"); }
};

// An override holds the voice channel: it stops all sending; a click ends it at once; its own
// override events are not logged.
class Overridden : public State
{
public:
    void enter(Context* context) override;
    void onButtonClicked(Context* context, ColorButton* button) override;
};

class OverrideR : public Overridden, public SingletonState<OverrideR>
{
public:
    QString name() const override { return QStringLiteral("OverrideR"); }
    void onOverrideI(Context* context, unsigned int channel, bool enable) override;
    void onOverrideR(Context* context, unsigned int channel, bool enable) override;
};

class OverrideI : public Overridden, public SingletonState<OverrideI>
{
public:
    QString name() const override { return QStringLiteral("OverrideI"); }
    void onOverrideI(Context* context, unsigned int channel, bool enable) override;
    void onOverrideR(Context* context, unsigned int channel, bool enable) override;
};

class OverrideIR : public Overridden, public SingletonState<OverrideIR>
{
public:
    QString name() const override { return QStringLiteral("OverrideIR"); }
    void onOverrideI(Context* context, unsigned int channel, bool enable) override;
    void onOverrideR(Context* context, unsigned int channel, bool enable) override;
};

} // namespace ann_voice
