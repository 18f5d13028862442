#include "intercom/IntercomContext.h"

#include "widgets/intercomcontrol.h"
#include "widgets/intercomdirectory.h"

namespace intercom {

Context::Context(const QString* userText, IntercomControl* control, IntercomDirectory* directory, QObject* parent)
    : QObject(parent)
    , m_userText(userText)
    , m_control(control)
    , m_directory(directory)
{
}

void Context::setEnabled(bool enabled)
{
    m_control->setEnabled(enabled);
    m_directory->setEnabled(enabled);
}

void Context::stopConference()
{
}

} // namespace intercom
