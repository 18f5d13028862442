#pragma once

class QTimer;

// The one timer that every blinking widget follows, so that all of them change phase together.
// The library never starts it; the workstation starts it with 500 ms.
class BlinkTimer
{
public:
    // A parentless QTimer, made on first call.
    static QTimer* getInstance();
    // For the end of the process only.
    static void destroy();

private:
    BlinkTimer() = delete;
};
