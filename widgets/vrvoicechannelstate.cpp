/*
 * Moves the voice-radio panel between selecting, requesting speech, sending and being overridden.
 * The states are singletons without data, so what must be remembered sits in the voice buttons:
 * checked, blinking, colour and the reasons for being disabled. A pedal press in Active leads to
 * PermissionQuery, the answer to OnAir or PermissionDenied, and the release back to Active. An
 * override's start takes the channel away from any of these and from Idle; its end in OverrideA or
 * OverrideI switches the channel named in that event on again. Handlers adjust the buttons first
 * and change the state last, so the next state's enter() meets finished buttons.
 */
#include "vrvoicechannelstate_p.h"

#include "colorbutton.h"
#include "radiochannel.h"
#include "signaltone_p.h"
#include "voicebuttons_p.h"
#include "vrvoicechannelcontext.h"
#include "workstationhelpers.h"

#include <QDebug>

namespace vr_voice {

namespace {

using voice_buttons::endSending;
using voice_buttons::forEachVoiceButton;
using voice_buttons::freeAll;
using voice_buttons::muteCheckedRows;
using voice_buttons::stopAll;

// Active::onPedalSwitchPressed disables with this reason and State::disable lifts it; both must
// use the same text, or buttons would stay disabled.
const QString kIdle = QStringLiteral("disableIdle");

const char* text(bool value)
{
    return value ? "true" : "false";
}

// The row's voice button in its normal colour and on again (Active); without that row, Idle.
void backToNormal(Context* context, unsigned int channel)
{
    // Channel 0, an id without a row (value() then gives null) and a row without a voice button
    // are treated alike: nothing can be switched on, so the machine goes to Idle.
    RadioChannel* row = channel != 0 ? context->rows().value(channel) : nullptr;
    if (!row || !row->getVoiceChannelButton()) {
        context->changeState(Idle::getInstance());
        return;
    }
    // Undoes what takeAway did to the button: the override colour and the cleared check mark.
    row->getVoiceChannelButton()->restoreColor();
    row->getVoiceChannelButton()->setChecked(true);
    context->changeState(Active::getInstance());
}

// Frees the whole panel, then marks the current channel's button as taken by an override. Channel
// 0 leaves every button as it is, and a channel without a row is freed but not marked; the callers
// go to their override state in all of these cases.
void takeAway(Context* context, unsigned int channel)
{
    if (channel == 0)
        return;
    freeAll(context);
    RadioChannel* row = context->rows().value(channel);
    if (!row || !row->getVoiceChannelButton())
        return;
    ColorButton* button = row->getVoiceChannelButton();
    // An override can arrive during PermissionQuery, when the button still blinks from the pedal
    // press.
    button->blink(false);
    button->setChecked(false);
    button->setOverrideColor();
}

} // namespace

// -- State: the defaults

void State::disable(Context* context)
{
    // Also lifts "disableIdle": a panel disabled during a speech request would otherwise come back
    // with every other voice button disabled for good.
    forEachVoiceButton(context, [](RadioChannel*, ColorButton* button) {
        button->blink(false);
        button->setChecked(false);
        button->setEnabledForReason(true, kIdle);
    });
    context->changeState(Disabled::getInstance());
}

// No state overrides this, so it leads to Idle from every state and leaves the buttons untouched.
void State::enable(Context* context)
{
    context->changeState(Idle::getInstance());
}

void State::onButtonClicked(Context*, ColorButton*) {}

void State::onPedalSwitchPressed(Context*, ColorButton*) {}

void State::onPedalSwitchReleased(Context*, ColorButton*) {}

// An answer that comes after the pedal was released finds the machine in Active, which does not
// override this, and so changes nothing.
void State::onPermission(Context*, ColorButton*, bool) {}

// Disabled inherits both override handlers, so neither the start nor the end of an override moves
// it.
void State::onOverrideA(Context*, unsigned int, bool) {}

void State::onOverrideI(Context*, unsigned int, bool) {}

// -- Idle, Active and the speech states

void Operating::onOverrideA(Context* context, unsigned int channel, bool enable)
{
    qDebug() << ZOL_CODE_POSITION << text(enable) << channel;
    // An end that arrives here belongs to an override this machine is not in, for example one
    // already left by a click, so there is nothing to give back.
    if (!enable)
        return;
    takeAway(context, channel);
    context->changeState(OverrideA::getInstance());
}

void Operating::onOverrideI(Context* context, unsigned int channel, bool enable)
{
    qDebug() << ZOL_CODE_POSITION << text(enable) << channel;
    if (!enable)
        return;
    takeAway(context, channel);
    context->changeState(OverrideI::getInstance());
}

// A click gives the channel up and leads to Idle; the pedal's release below ends the sending the
// same way but returns to Active, ready for the next press.
void Speaking::onButtonClicked(Context* context, ColorButton* button)
{
    endSending(context, button);
    context->changeState(Idle::getInstance());
}

void Speaking::onPedalSwitchReleased(Context* context, ColorButton* button)
{
    endSending(context, button);
    context->changeState(Active::getInstance());
}

// -- Override states

void Overridden::enter(Context* context)
{
    // The tone of the state before stays: only the next state that sets one changes it.
    stopAll(context);
}

// Leaves the override before its source has ended it. The end that follows later meets Operating,
// which ignores it.
void Overridden::onButtonClicked(Context* context, ColorButton*)
{
    qDebug() << ZOL_CODE_POSITION;
    forEachVoiceButton(context, [](RadioChannel*, ColorButton* button) { button->restoreColor(); });
    context->changeState(Active::getInstance());
}

// Only logs. OverrideA, OverrideI and OverrideAI call it first and then choose the transition
// themselves, so a state change here would come on top of theirs.
void Overridden::onOverrideA(Context*, unsigned int channel, bool enable)
{
    qDebug() << ZOL_CODE_POSITION << text(enable) << channel;
}

void Overridden::onOverrideI(Context*, unsigned int channel, bool enable)
{
    qDebug() << ZOL_CODE_POSITION << text(enable) << channel;
}

// -- The states

void Disabled::enter(Context*)
{
    // Ends the outgoing or busy tone when the panel is disabled in the middle of a speech request.
    playSignalTone(QStringLiteral("None"));
}

QString Disabled::name() const
{
    return QStringLiteral("Disabled");
}

void Idle::enter(Context*)
{
    // Also ends a tone that was kept through an override, since the override states set none.
    playSignalTone(QStringLiteral("None"));
}

QString Idle::name() const
{
    return QStringLiteral("Idle");
}

// Leads to Active without reading the button: in this state a click is taken as switching a
// channel on.
void Idle::onButtonClicked(Context* context, ColorButton*)
{
    qDebug() << ZOL_CODE_POSITION;
    context->changeState(Active::getInstance());
}

void Active::enter(Context*)
{
    playSignalTone(QStringLiteral("None"));
}

QString Active::name() const
{
    return QStringLiteral("Active");
}

void Active::onButtonClicked(Context* context, ColorButton* button)
{
    // Keeps at most one button on. With A on, a click on B unchecks A and, B being checked, stays
    // in Active; a second click on B leaves it unchecked and leads to Idle.
    forEachVoiceButton(context, [button](RadioChannel*, ColorButton* other) {
        if (other != button && other->isChecked())
            other->setChecked(false);
    });
    if (button->isChecked())
        context->changeState(Active::getInstance());
    else
        context->changeState(Idle::getInstance());
}

void Active::onPedalSwitchPressed(Context* context, ColorButton* button)
{
    // Blinks until onPermission brings the answer.
    button->blink(true);
    // Locks the other channels for the length of the request. The checked button stays enabled, so
    // that a click on it can still end the request.
    forEachVoiceButton(context, [](RadioChannel*, ColorButton* other) {
        if (!other->isChecked())
            other->setEnabledForReason(false, kIdle);
    });
    context->changeState(PermissionQuery::getInstance());
}

void PermissionQuery::enter(Context* context)
{
    // The context holds a reference to the panel's priority, so the value sent is the one valid at
    // this moment, not the one from construction.
    emit context->requestCts(context->priority());
    playSignalTone(QStringLiteral("RTOutgoing"));
}

QString PermissionQuery::name() const
{
    return QStringLiteral("PermissionQuery");
}

// Either answer stops the blinking and sets the matching colour. A refusal does not return to
// Active by itself: PermissionDenied lasts until the release, a click, an override or disable.
void PermissionQuery::onPermission(Context* context, ColorButton* button, bool granted)
{
    button->blink(false);
    if (granted) {
        button->setAirtimeColor();
        context->changeState(OnAir::getInstance());
    } else {
        button->setDeniedColor();
        context->changeState(PermissionDenied::getInstance());
    }
}

void OnAir::enter(Context* context)
{
    playSignalTone(QStringLiteral("None"));
    // Mutes the rows that are on while sending; onPermission lifts this when the permission is
    // withdrawn.
    muteCheckedRows(context, true);
}

QString OnAir::name() const
{
    return QStringLiteral("OnAir");
}

void OnAir::onPermission(Context* context, ColorButton* button, bool granted)
{
    qDebug() << ZOL_CODE_POSITION << text(granted);
    // A repeated grant changes nothing; a refusal here withdraws the permission in the middle of
    // speaking.
    if (granted)
        return;
    button->setDeniedColor();
    // Has to happen here, because entering PermissionDenied only plays the tone and would leave
    // the rows muted.
    muteCheckedRows(context, false);
    context->changeState(PermissionDenied::getInstance());
}

void PermissionDenied::enter(Context*)
{
    playSignalTone(QStringLiteral("Busy"));
}

QString PermissionDenied::name() const
{
    return QStringLiteral("PermissionDenied");
}

QString OverrideA::name() const
{
    return QStringLiteral("OverrideA");
}

// A repeated start is only logged. The end switches on the channel passed with it, as no state
// keeps the one taken at the start.
void OverrideA::onOverrideA(Context* context, unsigned int channel, bool enable)
{
    Overridden::onOverrideA(context, channel, enable);
    if (!enable)
        backToNormal(context, channel);
}

void OverrideA::onOverrideI(Context* context, unsigned int channel, bool enable)
{
    Overridden::onOverrideI(context, channel, enable);
    // An intercom conference starting during the announcement is noted by the change to
    // OverrideAI; an end without such a start is only logged.
    if (enable)
        context->changeState(OverrideAI::getInstance());
}

QString OverrideI::name() const
{
    return QStringLiteral("OverrideI");
}

void OverrideI::onOverrideA(Context* context, unsigned int channel, bool enable)
{
    Overridden::onOverrideA(context, channel, enable);
    if (enable)
        context->changeState(OverrideA::getInstance());
}

void OverrideI::onOverrideI(Context* context, unsigned int channel, bool enable)
{
    Overridden::onOverrideI(context, channel, enable);
    if (!enable)
        backToNormal(context, channel);
}

QString OverrideAI::name() const
{
    return QStringLiteral("OverrideAI");
}

void OverrideAI::onOverrideA(Context* context, unsigned int channel, bool enable)
{
    Overridden::onOverrideA(context, channel, enable);
    context->changeState(enable ? static_cast<State*>(OverrideA::getInstance()) : OverrideI::getInstance());
}

void OverrideAI::onOverrideI(Context* context, unsigned int channel, bool enable)
{
    Overridden::onOverrideI(context, channel, enable);
    if (!enable)
        context->changeState(OverrideA::getInstance());
}

} // namespace vr_voice
