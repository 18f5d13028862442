#pragma once

#include <QString>
#include <QThread>

#include <functional>
#include <memory>

namespace workstation {

// The foot pedal: a thread that samples the DSR line of a serial port and reports debounced
// changes. A change must hold for two samples one poll interval apart; it is reported, then the
// line is left alone for the hold-off and its state then is reported once more (also when it did
// not change). Signals cross to the owner's thread queued. stop() ends the thread at its next
// sample; a port that does not open or fails ends it with error().
class PedalSwitch : public QThread
{
    Q_OBJECT

public:
    // The control line, opened and read inside the thread.
    class Line
    {
    public:
        enum class State { Clear, Set, Failed };
        virtual ~Line() = default;
        virtual bool open(QString* error) = 0;
        // Failed with the error text when the line cannot be read.
        virtual State read(QString* error) = 0;
    };
    using LineFactory = std::function<std::unique_ptr<Line>(const QString& interfaceName)>;
    using Sleep = std::function<void(int microseconds)>;

    // Intervals in microseconds.
    PedalSwitch(const QString& interfaceName, int pollInterval, int holdOff, QObject* parent = nullptr);
    ~PedalSwitch() override;

    // Another line and another sleep, for tests; before start().
    void setSeam(LineFactory line, Sleep sleep);

    QString interfaceName() const { return m_interface; }
    // Asks the thread to end and waits for it.
    void stop();

signals:
    void pressed();
    void released();
    void error(QString msg);

protected:
    void run() override;

private:
    bool pause(int microseconds);
    bool readLine(Line* line, Line::State* state);
    void report(Line::State state);

    QString m_interface;
    int m_pollInterval;
    int m_holdOff;
    LineFactory m_lineFactory;
    Sleep m_sleep;
};

} // namespace workstation
