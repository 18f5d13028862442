#pragma once

#include <QString>

#include <vector>

// Reply codes of the export control protocol.
enum RCP_MESSAGES
{
    RCP_MSG_PARAMETER = 0,
    RCP_MSG_OK = 200,
    RCP_MSG_SCRIPTINFO = 230,
    RCP_MSG_SCRIPTSTATE = 231,
    RCP_MSG_SCRIPTPOS = 233,
    RCP_MSG_EXPORTORCONVERSIONACTIV = 270,
    RCP_MSG_EXPORTPROGRESS = 271,
    RCP_MSG_COMMANDLIST = 290,
    RCP_MSG_KEEPALIVE = 298,
    RCP_MSG_ENDOFPARAMETERLIST = 299,
    RCP_MSG_BAD_COMMAND = 400,
    RCP_MSG_ARGUMENT_OUT_OF_RANGE = 401,
    RCP_MSG_BAD_ARGUMENTS = 402,
    RCP_MSG_COMMAND_TO_LONG = 403,
    RCP_MSG_COMMAND_NOT_ALLOWED = 405,
    RCP_MSG_COMMAND_NOT_IMPLEMENTED = 410,
    RCP_MSG_COMMAND_NOT_STATEVALID = 455,
    RCP_MSG_INTERNAL_SERVER_ERROR = 500,
    RCP_MSG_RCPVERSION_NOT_SUPPORTED = 505,
};

// One reply line without CR LF: the code, the arguments where the code's row allows them (each
// after a blank), then the code's fixed text. Code 0 is the arguments alone; an unknown code is
// its bare number.
QString rcpExportLine(RCP_MESSAGES code, const std::vector<QString>& args);

// A number of the state lines: two decimals and a point.
QString rcpExportNumber(double value);
