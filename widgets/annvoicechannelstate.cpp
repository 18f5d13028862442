/*
 * Runs the announcement voice buttons through selection, speech request and overrides. A click
 * leads from Idle to Active, the pedal from there to PermissionQuery, and the answer to OnAir or
 * PermissionDenied; releasing the pedal returns to Active. The handlers in State let an override
 * start from any state that does not replace them, and the three override states record which of
 * the two overrides are still running. Handlers change the buttons first and switch the state
 * last, because entering a state has effects of its own, such as tones and the request.
 */
#include "annvoicechannelstate_p.h"

#include "announcementchannel.h"
#include "colorbutton.h"
#include "signaltone_p.h"
#include "voicebuttons_p.h"
#include "workstationhelpers.h"

#include <QDebug>

namespace ann_voice {

namespace {

using voice_buttons::endSending;
using voice_buttons::forEachVoiceButton;
using voice_buttons::freeAll;
using voice_buttons::muteCheckedRows;
using voice_buttons::stopAll;

const QString kDisableIdle = QStringLiteral("disableIdle");

const char* text(bool value)
{
    return value ? "true" : "false";
}

void restoreAll(Context* context)
{
    forEachVoiceButton(context, [](AnnouncementChannel*, ColorButton* button) { button->restoreColor(); });
}

ColorButton* voiceButtonOf(Context* context, unsigned int channel)
{
    // Channel 0 and an id without a row both give a null button, which the callers must check.
    AnnouncementChannel* row = channel ? context->rows().value(channel) : nullptr;
    return row ? row->getVoiceChannelButton() : nullptr;
}

// The override's end: the channel's voice button on again in its normal colour.
void backToNormal(Context* context, unsigned int channel)
{
    ColorButton* button = voiceButtonOf(context, channel);
    if (!button) {
        context->changeState(Idle::getInstance());
        return;
    }
    button->restoreColor();
    button->setChecked(true);
    context->changeState(Active::getInstance());
}

// Without a button nothing is changed here, yet the callers still enter the override state.
void takeAway(Context* context, unsigned int channel)
{
    ColorButton* button = voiceButtonOf(context, channel);
    if (!button)
        return;
    freeAll(context);
    // Ending the blinking clears the style sheet, so the override colour has to be set after it.
    button->blink(false);
    button->setChecked(false);
    button->setOverrideColor();
}

} // namespace

void State::onButtonClicked(Context*, ColorButton*)
{
    qDebug() << ZOL_CODE_POSITION << name();
}

void State::onPedalSwitchPressed(Context*, ColorButton*)
{
}

void State::onPedalSwitchReleased(Context*, ColorButton*)
{
}

void State::onPermission(Context*, ColorButton*, bool)
{
}

// An end without a running override is ignored. This also covers an override that a click has
// already ended.
void State::onOverrideI(Context* context, unsigned int channel, bool enable)
{
    qDebug() << ZOL_CODE_POSITION << text(enable) << channel;
    if (!enable)
        return;
    takeAway(context, channel);
    context->changeState(OverrideI::getInstance());
}

void State::onOverrideR(Context* context, unsigned int channel, bool enable)
{
    qDebug() << ZOL_CODE_POSITION << text(enable) << channel;
    if (!enable)
        return;
    takeAway(context, channel);
    context->changeState(OverrideR::getInstance());
}

void Disabled::enter(Context*)
{
    playSignalTone(QStringLiteral("None"));
}

// An override that starts while disabled leaves no trace, so its end is later ignored by the
// handlers in State.
void Disabled::onOverrideI(Context*, unsigned int, bool)
{
}

void Disabled::onOverrideR(Context*, unsigned int, bool)
{
}

void Idle::enter(Context*)
{
    playSignalTone(QStringLiteral("None"));
}

void Idle::onButtonClicked(Context* context, ColorButton*)
{
    qDebug() << ZOL_CODE_POSITION;
    context->changeState(Active::getInstance());
}

void Active::enter(Context*)
{
    playSignalTone(QStringLiteral("None"));
}

// With A on and a click on B, A is unchecked, B stays on and the machine remains in Active. A
// click that switches the only checked button off leads to Idle.
void Active::onButtonClicked(Context* context, ColorButton* button)
{
    forEachVoiceButton(context, [button](AnnouncementChannel*, ColorButton* voice) {
        if (voice != button && voice->isChecked())
            voice->setChecked(false);
    });
    if (!button->isChecked())
        context->changeState(Idle::getInstance());
}

// The unchecked buttons are locked so that the selection cannot move to another row during the
// request. The checked one must stay enabled, as disabling it would uncheck it and emit clicked.
void Active::onPedalSwitchPressed(Context* context, ColorButton* button)
{
    button->blink(true);
    forEachVoiceButton(context, [](AnnouncementChannel*, ColorButton* voice) {
        if (!voice->isChecked())
            voice->setEnabledForReason(false, kDisableIdle);
    });
    context->changeState(PermissionQuery::getInstance());
}

// A click ends in Idle, where the pedal has no effect until a button is clicked again; the release
// of the pedal ends in Active, ready for the next press.
void Sending::onButtonClicked(Context* context, ColorButton* button)
{
    endSending(context, button);
    context->changeState(Idle::getInstance());
}

void Sending::onPedalSwitchReleased(Context* context, ColorButton* button)
{
    endSending(context, button);
    context->changeState(Active::getInstance());
}

void PermissionQuery::enter(Context* context)
{
    // The priority is read at this moment, and the signal reaches the rows that existed when the
    // context was built.
    emit context->requestCts(context->priority());
    playSignalTone(QStringLiteral("RTOutgoing"));
}

void PermissionQuery::onPermission(Context* context, ColorButton* button, bool granted)
{
    // This must come before the new colour, because blink(false) removes the style sheet.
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
    muteCheckedRows(context, true);
}

// A repeated grant changes nothing. A refusal while on air takes back the muting done on entry;
// the blinking already stopped with the grant.
void OnAir::onPermission(Context* context, ColorButton* button, bool granted)
{
    qDebug() << ZOL_CODE_POSITION << text(granted);
    if (granted)
        return;
    button->setDeniedColor();
    muteCheckedRows(context, false);
    context->changeState(PermissionDenied::getInstance());
}

// A grant that arrives now meets the empty handler in State, so the pedal must be released and
// pressed again for a new request.
void PermissionDenied::enter(Context*)
{
    playSignalTone(QStringLiteral("Busy"));
}

void Overridden::enter(Context* context)
{
    stopAll(context);
}

void Overridden::onButtonClicked(Context* context, ColorButton*)
{
    qDebug() << ZOL_CODE_POSITION;
    // The states do not record which channel was taken, so the colour is cleared on every voice
    // button.
    restoreAll(context);
    context->changeState(Active::getInstance());
}

void OverrideR::onOverrideI(Context* context, unsigned int, bool enable)
{
    if (enable)
        context->changeState(OverrideIR::getInstance());
}

void OverrideR::onOverrideR(Context* context, unsigned int channel, bool enable)
{
    if (!enable)
        backToNormal(context, channel);
}

void OverrideI::onOverrideI(Context* context, unsigned int channel, bool enable)
{
    if (!enable)
        backToNormal(context, channel);
}

void OverrideI::onOverrideR(Context* context, unsigned int, bool enable)
{
    if (enable)
        context->changeState(OverrideIR::getInstance());
}

void OverrideIR::onOverrideI(Context* context, unsigned int, bool enable)
{
    if (!enable)
        context->changeState(OverrideR::getInstance());
}

void OverrideIR::onOverrideR(Context* context, unsigned int, bool enable)
{
    if (!enable)
        context->changeState(OverrideI::getInstance());
}

} // namespace ann_voice
