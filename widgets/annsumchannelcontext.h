#pragma once

#include "channeltypes.h"

#include <QMap>
#include <QObject>
#include <QString>

class AnnouncementChannel;

// The sum buttons of the announcement panel: whether any is on (Idle, Active), and at most six
// switched on by clicks. A click that leaves six or more on disables every sum button that is off
// ("disableIdle"); one that leaves one to five on enables again the sum buttons of the rows with a
// selection. The first click after enabling only goes to Active: the profile may have switched
// buttons on without clicks, and they are counted from the next click on.
//
// The states are shared data-free objects (annsumchannelstate_p.h). GUI thread only.
namespace ann_sum {

class State;

class Context : public QObject
{
    Q_OBJECT

public:
    // Holds a reference to the panel's rows; starts in Disabled.
    Context(QMap<rcid_t, AnnouncementChannel*>& rows, QObject* parent);

    // Neither touches a button.
    void setEnabled(bool enabled);
    // After every sum-button click, once the button has toggled.
    void onButtonClicked();
    // Nothing calls it; no state acts on it.
    void onOverride(bool enable);
    QString getStateName() const;
    void changeState(State* next);

    const QMap<rcid_t, AnnouncementChannel*>& rows() const { return m_rows; }

private:
    State* m_state = nullptr;
    QMap<rcid_t, AnnouncementChannel*>& m_rows;
};

} // namespace ann_sum
