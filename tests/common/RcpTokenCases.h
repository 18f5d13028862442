#pragma once

#include <QByteArray>
#include <QStringList>

#include <vector>

// Lines of the RCP protocol with the command word and arguments they must yield, shared by the
// tokenizer's own tests and the tests that send the lines through real sockets.
struct RcpTokenCase
{
    const char* name;
    QByteArray line; // without its line end
    bool separatorsOrdinary;
    QStringList expected; // command word first
};

const std::vector<RcpTokenCase>& rcpTokenCases();
