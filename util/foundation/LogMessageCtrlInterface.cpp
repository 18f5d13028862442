/*
 * Keeps two flags for live log control: whether the library has started and whether the log's
 * install allowed control.
 */
#include "LogMessageCtrlInterface.h"

namespace {
bool s_libraryStarted = false;
bool s_liveControlAllowed = false;
} // namespace

void InitializeLogMsgCtrlHandler()
{
    s_libraryStarted = true;
}

void CleanupLogMsgCtrlHandler()
{
    s_libraryStarted = false;
}

void LogMessageCtrlInterface::logInstalled(bool liveControl)
{
    s_liveControlAllowed = liveControl;
}

void LogMessageCtrlInterface::logRemoved()
{
}
