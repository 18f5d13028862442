// Private header: only this library and its tests include it.
#pragma once

#include "colorbutton.h"

#include <QString>

// What the voice-channel machines of the voice-radio and the announcement panel do alike on their
// rows' voice buttons. Context is either machine's context; rows whose form lacks a button are
// left out. GUI thread only.
namespace voice_buttons {

template <typename Context, typename Action>
void forEachVoiceButton(Context* context, Action action)
{
    for (auto* row : context->rows()) {
        if (ColorButton* button = row->getVoiceChannelButton())
            action(row, button);
    }
}

// Lifts the "disableIdle" reason from every voice button.
template <typename Context>
void freeAll(Context* context)
{
    forEachVoiceButton(context, [](auto*, ColorButton* button) {
        button->setEnabledForReason(true, QStringLiteral("disableIdle"));
    });
}

template <typename Context>
void stopAll(Context* context)
{
    for (auto* row : context->rows())
        row->stopSending();
}

template <typename Context>
void endSending(Context* context, ColorButton* button)
{
    button->blink(false);
    freeAll(context);
    stopAll(context);
}

// Received audio off (or back to the buttons) on the rows whose voice button is on.
template <typename Context>
void muteCheckedRows(Context* context, bool on)
{
    forEachVoiceButton(context, [on](auto* row, ColorButton* button) {
        if (button->isChecked())
            row->mute(on);
    });
}

} // namespace voice_buttons
