#pragma once

#include "channeltypes.h"

#include <QMap>
#include <QObject>
#include <QString>

class ColorButton;
class RadioChannel;

namespace vr_voice {

class State;

// The voice buttons of the voice-radio panel: at most one on; the pedal switch's speech request
// (PermissionQuery with the outgoing tone, OnAir, PermissionDenied with the busy tone); overrides by
// the announcement panel (A) and an intercom conference (I) take the voice channel away and give it
// back. The machine acts on the panel's rows and their voice buttons directly; the states carry no
// data (statemachine_p.h). Starts in Disabled; setEnabled(true) leads to Idle. GUI thread only.
class Context : public QObject
{
    Q_OBJECT

public:
    // The rows and the priority stay the panel's; requestCts(char) is connected to every row
    // present now.
    Context(QMap<rcid_t, RadioChannel*>& rows, char& priority, QObject* parent);

    void setEnabled(bool enabled);
    void onButtonClicked(ColorButton* button);
    // button: the current row's voice button, never null.
    void onPedalSwitchPressed(ColorButton* button);
    void onPedalSwitchReleased(ColorButton* button);
    void onPermission(ColorButton* button, bool granted);
    // channel: the panel's current voice channel, 0 for none.
    void onOverrideA(unsigned int channel, bool enable);
    void onOverrideI(unsigned int channel, bool enable);
    QString getStateName() const;
    void changeState(State* next);

    QMap<rcid_t, RadioChannel*>& rows() { return m_rows; }
    char priority() const { return m_priority; }

signals:
    void requestCts(char prio);

private:
    State* m_state = nullptr;
    QMap<rcid_t, RadioChannel*>& m_rows;
    char& m_priority;
};

} // namespace vr_voice
