/*
 * Switches the sum buttons off for an override and brings the same ones back afterwards. Listening
 * starts an override through switchOff, which notes the rows in idList_; the override's end runs
 * switchOnAgain, while a click in between runs giveUp and leaves them off. When one override takes
 * over from the other, only the state changes and the list is kept.
 */
#include "vrsumchannelstate_p.h"

#include "colorbutton.h"
#include "radiochannel.h"
#include "vrsumchannelcontext.h"
#include "workstationhelpers.h"

#include <QDebug>

namespace vr_sum {

// Static, so there is one list for all contexts. switchOff appends to it, so every way out of an
// override has to empty it.
std::vector<unsigned int> State::idList_;

namespace {

const char* text(bool value)
{
    return value ? "true" : "false";
}

ColorButton* sumButton(Context* context, unsigned int id)
{
    RadioChannel* row = context->rows().value(id);
    return row ? row->getSumChannelButton() : nullptr;
}

// Rows showing no channel (index 0) are passed over and keep their "disableIdle" reason.
void freeSelected(Context* context)
{
    for (RadioChannel* row : context->rows())
        if (row->selectedChannelIndex() != 0 && row->getSumChannelButton())
            row->getSumChannelButton()->setEnabledForReason(true, QStringLiteral("disableIdle"));
}

void switchOff(Context* context)
{
    for (RadioChannel* row : context->rows()) {
        ColorButton* button = row->getSumChannelButton();
        // Only buttons that are on are noted: with rows 1 and 4 on, the list becomes 1, 4, and the
        // others stay off when the override ends.
        if (!button || !button->isChecked())
            continue;
        button->blink(false);
        button->setChecked(false);
        button->setOverrideColor();
        State::idList_.push_back(row->getId());
    }
    freeSelected(context);
}

void switchOnAgain(Context* context)
{
    for (unsigned int id : State::idList_) {
        if (ColorButton* button = sumButton(context, id)) {
            button->setChecked(true);
            button->restoreColor();
        }
    }
    State::idList_.clear();
}

// The remembered rows get their normal colour and stay off.
void giveUp(Context* context)
{
    for (unsigned int id : State::idList_)
        if (ColorButton* button = sumButton(context, id))
            button->restoreColor();
    State::idList_.clear();
}

bool anySumOn(Context* context)
{
    for (RadioChannel* row : context->rows())
        if (row->getSumChannelButton() && row->getSumChannelButton()->isChecked())
            return true;
    return false;
}

} // namespace

// -- State: the defaults

void State::disable(Context* context)
{
    for (RadioChannel* row : context->rows()) {
        if (ColorButton* button = row->getSumChannelButton()) {
            button->blink(false);
            button->setChecked(false);
        }
    }
    // Rows left in the list would come on at the end of the next override, which the operator
    // never chose.
    idList_.clear();
    context->changeState(Disabled::getInstance());
}

void State::enable(Context* context)
{
    // Idle fits because disable() has left no sum button on.
    context->changeState(Idle::getInstance());
}

void State::onButtonClicked(Context*) {}

void State::onOverrideA(Context*, bool enable)
{
    qDebug() << ZOL_CODE_POSITION << text(enable);
}

void State::onOverrideV(Context*, bool) {}

void Listening::onOverrideA(Context* context, bool enable)
{
    State::onOverrideA(context, enable);
    // An end with no override running, for instance after a click has given it up, changes
    // nothing.
    if (!enable)
        return;
    switchOff(context);
    context->changeState(OverrideA::getInstance());
}

void Listening::onOverrideV(Context* context, bool enable)
{
    if (!enable)
        return;
    switchOff(context);
    context->changeState(OverrideV::getInstance());
}

// -- The states

QString Disabled::name() const
{
    return QStringLiteral("Disabled");
}

QString Idle::name() const
{
    return QStringLiteral("Idle");
}

void Idle::onButtonClicked(Context* context)
{
    // No count is needed: with no sum button on before, the click must have switched one on.
    context->changeState(Active::getInstance());
}

QString Active::name() const
{
    return QStringLiteral("Active");
}

void Active::onButtonClicked(Context* context)
{
    // Another row may still be on after this click, so the buttons are counted anew. The cast
    // gives both branches of the conditional a common type.
    context->changeState(anySumOn(context) ? static_cast<State*>(Active::getInstance()) : Idle::getInstance());
}

QString OverrideA::name() const
{
    return QStringLiteral("OverrideA");
}

void OverrideA::onButtonClicked(Context* context)
{
    // The operator's click outranks the override: the remembered rows are dropped, so its later
    // end cannot switch them on.
    giveUp(context);
    freeSelected(context);
    context->changeState(Active::getInstance());
}

void OverrideA::onOverrideA(Context* context, bool enable)
{
    qDebug() << ZOL_CODE_POSITION << text(enable);
    if (enable)
        return;
    switchOnAgain(context);
    context->changeState(Active::getInstance());
}

void OverrideA::onOverrideV(Context* context, bool enable)
{
    qDebug() << ZOL_CODE_POSITION << text(enable);
    // switchOff is not called again, since the buttons are already off and their rows listed. With
    // 1 and 4 listed, the end of A is then ignored in OverrideV, and the end of V switches 1 and 4
    // on.
    if (enable)
        context->changeState(OverrideV::getInstance());
}

QString OverrideV::name() const
{
    return QStringLiteral("OverrideV");
}

void OverrideV::onButtonClicked(Context* context)
{
    giveUp(context);
    context->changeState(Active::getInstance());
}

void OverrideV::onOverrideA(Context* context, bool enable)
{
    qDebug() << ZOL_CODE_POSITION << text(enable);
    if (enable)
        context->changeState(OverrideA::getInstance());
}

void OverrideV::onOverrideV(Context* context, bool enable)
{
    qDebug() << ZOL_CODE_POSITION << text(enable);
    // A repeated start is ignored, which leaves the list as it was.
    if (enable)
        return;
    switchOnAgain(context);
    context->changeState(Active::getInstance());
}

} // namespace vr_sum
