#pragma once

#include <QObject>

class QKeyEvent;

namespace workstation {

// The pedal on a key of the keyboard: each accepted press of the key toggles the simulated pedal
// down and up again. One process-wide object; GUI thread only.
class PedalSwitchSimulator : public QObject
{
    Q_OBJECT

public:
    using Clock = quint32 (*)();

    // Makes the simulator for the Qt key code unless one exists.
    static void create(int keyCode);
    // Null until create().
    static PedalSwitchSimulator* getInstance();

    // Another monotonic millisecond clock, for tests.
    void setClock(Clock clock) { m_clock = clock; }

signals:
    void pressed();
    void released();

public slots:
    // Fed with every key press of the application.
    void slotKeyPressEvent(QKeyEvent* pEvent);

private:
    explicit PedalSwitchSimulator(int keyCode);

    bool m_pressed = false;
    quint32 m_lastKeyTime = 0;
    int m_keyCode;
    Clock m_clock;
};

} // namespace workstation
