/*
 * Turns presses of one key into alternating pressed() and released() signals, after dropping other
 * keys, auto-repeats and further deliveries of the same press.
 */
#include "shell/PedalSwitchSimulator.h"

#include "DateTimeExt.h"

#include <QKeyEvent>

namespace workstation {

namespace {

PedalSwitchSimulator*& instance()
{
    static PedalSwitchSimulator* simulator = nullptr;
    return simulator;
}

quint32 monotonicMs()
{
    return DateTimeExt::getMonotonicTimeMs();
}

} // namespace

PedalSwitchSimulator::PedalSwitchSimulator(int keyCode)
    : m_keyCode(keyCode)
    , m_clock(&monotonicMs)
{
}

void PedalSwitchSimulator::create(int keyCode)
{
    if (!instance())
        instance() = new PedalSwitchSimulator(keyCode);
}

PedalSwitchSimulator* PedalSwitchSimulator::getInstance()
{
    return instance();
}

void PedalSwitchSimulator::slotKeyPressEvent(QKeyEvent* pEvent)
{
    if (pEvent->key() != m_keyCode || pEvent->isAutoRepeat())
        return;
    const quint32 now = m_clock();
    // Unsigned subtraction stays right when the counter wraps: last 4294967290 and now 10 give 16
    // ms.
    const quint32 elapsed = now - m_lastKeyTime;
    // Stored for dropped events too, so the 99 ms count from the latest event, not from the last
    // accepted one.
    m_lastKeyTime = now;
    // One press reaches the application-wide filter once for every widget on its way up.
    if (elapsed <= 99)
        return;
    m_pressed = !m_pressed;
    if (m_pressed)
        emit pressed();
    else
        emit released();
}

} // namespace workstation
