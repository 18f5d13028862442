/*
 * Watches one control line from a thread of its own and turns its level into pressed() and
 * released(). run() opens the line, takes a first sample as the reference without reporting it,
 * and then waits for a sample that differs. pause() and readLine() both return false when the
 * thread has to end, so each wait and each read in the loop is also an exit.
 */
#include "shell/PedalSwitch.h"

#include <QSerialPort>

namespace workstation {

namespace {

// The port is opened only to sample its control lines; nothing is read or written.
class SerialLine : public PedalSwitch::Line
{
public:
    explicit SerialLine(const QString& name)
    {
        m_port.setPortName(name);
    }

    bool open(QString* error) override
    {
        if (m_port.open(QIODevice::ReadWrite))
            return true;
        *error = m_port.errorString();
        return false;
    }

    State read(QString* error) override
    {
        const QSerialPort::PinoutSignals pins = m_port.pinoutSignals();
        // NoSignal is also the normal result when all lines are off, so the port's error state has
        // to tell the two apart.
        if (pins == QSerialPort::NoSignal && m_port.error() != QSerialPort::NoError) {
            *error = m_port.errorString();
            return State::Failed;
        }
        return pins & QSerialPort::DataSetReadySignal ? State::Set : State::Clear;
    }

private:
    QSerialPort m_port;
};

// Sleeps in slices, so that stop() is seen within one poll interval even during the hold-off.
void sliceSleep(const QThread* thread, int microseconds)
{
    constexpr int slice = 10000;
    while (microseconds > 0 && !thread->isInterruptionRequested()) {
        // 25000 microseconds become sleeps of 10000, 10000 and 5000.
        const int now = microseconds < slice ? microseconds : slice;
        QThread::usleep(unsigned(now));
        microseconds -= now;
    }
}

} // namespace

PedalSwitch::PedalSwitch(const QString& interfaceName, int pollInterval, int holdOff, QObject* parent)
    : QThread(parent)
    , m_interface(interfaceName)
    , m_pollInterval(pollInterval)
    , m_holdOff(holdOff)
{
}

PedalSwitch::~PedalSwitch()
{
    // Must run before the members go: run() uses them, and a QThread must not be destroyed while
    // running.
    stop();
}

void PedalSwitch::setSeam(LineFactory line, Sleep sleep)
{
    m_lineFactory = std::move(line);
    m_sleep = std::move(sleep);
}

void PedalSwitch::stop()
{
    requestInterruption();
    wait();
}

bool PedalSwitch::pause(int microseconds)
{
    if (m_sleep)
        m_sleep(microseconds);
    else
        sliceSleep(this, microseconds);
    return !isInterruptionRequested();
}

bool PedalSwitch::readLine(Line* line, Line::State* state)
{
    QString text;
    *state = line->read(&text);
    if (*state != Line::State::Failed)
        return true;
    emit error(text);
    return false;
}

void PedalSwitch::report(Line::State state)
{
    if (state == Line::State::Set)
        emit pressed();
    else
        emit released();
}

void PedalSwitch::run()
{
    // Created inside run() so that the serial port object belongs to this thread.
    std::unique_ptr<Line> line = m_lineFactory ? m_lineFactory(m_interface) : std::make_unique<SerialLine>(m_interface);
    QString text;
    if (!line->open(&text)) {
        emit error(text);
        return;
    }
    // A broken port reports its error on this first read.
    Line::State last;
    if (!readLine(line.get(), &last))
        return;
    for (;;) {
        Line::State candidate = last;
        while (candidate == last) {
            if (!pause(m_pollInterval) || !readLine(line.get(), &candidate))
                return;
        }
        Line::State now;
        if (!pause(m_pollInterval) || !readLine(line.get(), &now))
            return;
        // A differing second sample is a bounce and reports nothing. Otherwise, from Clear, two
        // Set samples give pressed(); if the line is Clear after the hold-off, released() follows,
        // and if still Set, a second pressed().
        if (now == candidate) {
            report(candidate);
            if (!pause(m_holdOff) || !readLine(line.get(), &now))
                return;
            report(now);
        }
        // The next change is measured against the newest sample, which after a report is the state
        // reported last.
        last = now;
    }
}

} // namespace workstation
