#pragma once

class Mixer;

namespace workstation {

// The process-wide audio mixer.
class Mixer
{
public:
    // Made on first call with sound output and input (its mixing thread starts then); the creating
    // thread runs the mixer's API and must run an event loop.
    static ::Mixer* getInstance();
    // Once, after the event loop has ended.
    static void destroy();

private:
    Mixer() = delete;
};

} // namespace workstation
