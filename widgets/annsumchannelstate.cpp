/*
 * Keeps the number of checked announcement sum buttons near a limit. The click that arrives in
 * Idle only moves the machine to Active; each click in Active recounts the checked buttons, then
 * returns to Idle, locks the unchecked buttons or frees them. No count is stored, so the buttons
 * themselves are the only record.
 */
#include "annsumchannelstate_p.h"

#include "announcementchannel.h"
#include "colorbutton.h"
#include "workstationhelpers.h"

#include <QDebug>

namespace ann_sum {

namespace {

const QString kDisableIdle = QStringLiteral("disableIdle");
// More than this many sum buttons on by clicks disable the rest.
const unsigned kLimit = 5;

unsigned countOn(Context* context)
{
    unsigned count = 0;
    for (AnnouncementChannel* row : context->rows()) {
        ColorButton* button = row->getSumChannelButton();
        if (button && button->isChecked())
            ++count;
    }
    return count;
}

void limit(Context* context)
{
    for (AnnouncementChannel* row : context->rows()) {
        ColorButton* button = row->getSumChannelButton();
        // Checked buttons are skipped because a ColorButton that is disabled while checked
        // unchecks itself and emits clicked.
        if (button && !button->isChecked())
            button->setEnabledForReason(false, kDisableIdle);
    }
}

// Rows without a selection keep the reason.
void release(Context* context)
{
    for (AnnouncementChannel* row : context->rows()) {
        ColorButton* button = row->getSumChannelButton();
        if (button && !row->selectedChannelString().isEmpty())
            button->setEnabledForReason(true, kDisableIdle);
    }
}

} // namespace

void State::onButtonClicked(Context*)
{
}

void State::onOverride(Context*, bool)
{
}

void Idle::onButtonClicked(Context* context)
{
    context->changeState(Active::getInstance());
}

void Active::onButtonClicked(Context* context)
{
    // A count of 5 still releases and a count of 6 locks; unchecking one of the six gives 5 again
    // and frees the rest.
    const unsigned count = countOn(context);
    qDebug() << ZOL_CODE_POSITION << count;
    if (count == 0)
        context->changeState(Idle::getInstance());
    else if (count > kLimit)
        limit(context);
    else
        release(context);
}

} // namespace ann_sum
