#pragma once

#include <QObject>
#include <QString>

class IntercomControl;
class IntercomDirectory;

namespace intercom {

// The intercom state context of the main audio window. This form knows no call yet: it enables
// and disables the two intercom panels and never reports a conference.
class Context : public QObject
{
    Q_OBJECT

public:
    // userText is read through the pointer whenever it is needed; the panels belong to the window.
    Context(const QString* userText, IntercomControl* control, IntercomDirectory* directory, QObject* parent);

    void setEnabled(bool enabled);
    // Ends a running call or conference.
    void stopConference();

signals:
    // True when a call or conference becomes active, false once it has been cleaned up.
    void conferenceStateChanged(bool active);

private:
    const QString* m_userText;
    IntercomControl* m_control;
    IntercomDirectory* m_directory;
};

} // namespace intercom
