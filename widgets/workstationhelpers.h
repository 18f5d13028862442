#pragma once

#include <QString>

class QSettings;

// "ZOL_Workstation <file name>:<line> <function>": the prefix of every log line of the workstation
// and of this library. The file name is the text after the last '/' or '\'.
QString getCodePosition(const char* file, int line, const char* function);

#define ZOL_CODE_POSITION qUtf8Printable(getCodePosition(__FILE__, __LINE__, __func__))

// The workstation's own settings (INI file named after the application in the settings directory),
// created on first call and kept for the life of the process; synced on every call.
QSettings* getSettings();

// "General/PrivateServer" of "ZOL_Server.conf", read afresh on every call; false when absent.
bool isPrivateServerConfigured();
