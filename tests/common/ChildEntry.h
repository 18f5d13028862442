// Named child entries run a part of a test in a process of its own and judge it by its output;
// rerunCurrentTestInChild (ChildProcess.h) re-runs a whole test instead.
#pragma once

#include <QStringList>

// Lets a test run part of itself in a child process (own resource limits, own mount namespace).
// The test program started with "--zol-child=<name>" followed by arguments runs the entry of
// that name, with a QCoreApplication, instead of the tests, and exits with its result.
using ZolChildEntry = int (*)(const QStringList& arguments);

struct ZolChildEntryRegistrar
{
    ZolChildEntryRegistrar(const char* name, ZolChildEntry entry);
};

#define ZOL_TEST_CHILD_ENTRY(name)                                                                  \
    static int zolChildEntry_##name(const QStringList& arguments);                                  \
    static const ZolChildEntryRegistrar zolChildEntryRegistrar_##name(#name, &zolChildEntry_##name); \
    static int zolChildEntry_##name(const QStringList& arguments)

// Program and arguments that run the named entry of this test program.
QString zolChildProgram();
QStringList zolChildArguments(const char* name, const QStringList& arguments = {});

// Called by the test main first: runs the requested entry and returns its exit code,
// or returns -1 when the program was not started as a child.
int zolRunChildEntryIfRequested(int argc, char** argv);
