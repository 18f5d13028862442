#pragma once

// Live control of the process log through the configuration service. Started by the first
// library start (or by the log's install, whichever comes second) and stopped by the last
// library stop or the log's removal.
void InitializeLogMsgCtrlHandler();
void CleanupLogMsgCtrlHandler();

class LogMessageCtrlInterface
{
public:
    // Hooks of LogMessageHandler::install and LogMessageHandler::remove.
    static void logInstalled(bool liveControl);
    static void logRemoved();
};
