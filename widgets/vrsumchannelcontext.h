#pragma once

#include "channeltypes.h"

#include <QMap>
#include <QObject>
#include <QString>

class RadioChannel;

namespace vr_sum {

class State;

// The sum buttons of the voice-radio panel: whether any is on, and the overrides by the
// announcement panel (A) and video audio (V), which switch the sum buttons that are on off for their
// duration and on again at their end. One override is held at a time; the other kind takes it over
// with its list of rows. Starts in Disabled. GUI thread only.
class Context : public QObject
{
    Q_OBJECT

public:
    Context(QMap<rcid_t, RadioChannel*>& rows, QObject* parent);

    void setEnabled(bool enabled);
    // After every sum-button click, once the button has toggled.
    void onButtonClicked();
    void onOverrideA(bool enable);
    void onOverrideV(bool enable);
    QString getStateName() const;
    void changeState(State* next);

    QMap<rcid_t, RadioChannel*>& rows() { return m_rows; }

private:
    State* m_state = nullptr;
    QMap<rcid_t, RadioChannel*>& m_rows;
};

} // namespace vr_sum
