#pragma once

#include "channeltypes.h"

#include <QMap>
#include <QObject>
#include <QString>

class AnnouncementChannel;
class ColorButton;

// The voice buttons of the announcement panel: at most one on, the speech request while the pedal
// is pressed (permission query, on air, denied) with its blinking, colours and signal tones, and
// the overrides by the voice-radio panel's voice channel (R) and by an intercom conference (I),
// which take the voice channel away and give it back when they end. Unlike the voice-radio
// machine, disabling leaves the buttons as they are.
//
// The panel feeds every event; the machine acts on the panel's rows and their voice buttons. The
// states are shared data-free objects (annvoicechannelstate.h); everything else lives here.
//
// GUI thread only.
namespace ann_voice {

class State;

class Context : public QObject
{
    Q_OBJECT

public:
    // Holds references to the panel's rows and priority; starts in Disabled (tone "None") and
    // connects requestCts to every row that exists now.
    Context(QMap<rcid_t, AnnouncementChannel*>& rows, char& priority, QObject* parent);

    void setEnabled(bool enabled);
    // The clicked row's voice button, already toggled.
    void onButtonClicked(ColorButton* button);
    // The current row's voice button; never null.
    void onPedalSwitchPressed(ColorButton* button);
    void onPedalSwitchReleased(ColorButton* button);
    // The answering row's voice button; never null.
    void onPermission(ColorButton* button, bool granted);
    // channel: the panel's current voice channel, 0 for none.
    void onOverrideR(unsigned int channel, bool enable);
    void onOverrideI(unsigned int channel, bool enable);
    QString getStateName() const;
    void changeState(State* next);

    // For the states.
    const QMap<rcid_t, AnnouncementChannel*>& rows() const { return m_rows; }
    char priority() const { return m_priority; }

signals:
    void requestCts(char prio);

private:
    State* m_state = nullptr;
    QMap<rcid_t, AnnouncementChannel*>& m_rows;
    char& m_priority;
};

} // namespace ann_voice
