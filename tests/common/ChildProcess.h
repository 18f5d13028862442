#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

struct ChildResult
{
    bool finished = false;
    int exitCode = -1;
    QString output; // standard output and standard error, merged
};

// Runs a program to its end (or the time-out) and collects its output.
ChildResult runChild(const QString& program, const QStringList& arguments,
    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(), int timeoutMs = 60000);

// Runs this test binary again with the arguments and the environment.
ChildResult runThisTestBinary(const QStringList& arguments,
    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

// Runs the current test again in a child process (own resource limits, own state) with the marker
// variable set. Returns true in the parent, after turning a failed child into a failure of this test;
// returns false inside the child, where the test body goes on:
//     if (rerunCurrentTestInChild("MY_TEST_CHILD")) return;
bool rerunCurrentTestInChild(const char* markerVariable);

// Runs the current test again in a child process started through a wrapper command that ends by
// running its remaining arguments (for example {"unshare", "--mount", "--propagation", "private"},
// {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"}), with the marker variable set.
// Returns as rerunCurrentTestInChild; a child still running after timeoutMs is killed and fails.
bool rerunCurrentTestThrough(const QStringList& wrapper, const char* markerVariable, int timeoutMs = 60000);

// Why the user nobody cannot run this test program, for example because a directory above the
// program or its libraries is closed to others (a checkout below a private directory); empty when it
// can. Runs the program once as nobody and keeps the answer for the process.
QString whyNobodyCannotRunThisProgram();

// Skips the current test when a child of it cannot run as nobody.
#define ZOL_SKIP_UNLESS_NOBODY_CAN_RUN_THIS_PROGRAM()                                             \
    if (const QString zolNobodyReason = whyNobodyCannotRunThisProgram(); !zolNobodyReason.isEmpty()) \
    GTEST_SKIP() << qPrintable(zolNobodyReason)

// Runs the current test again in a child process whose /etc/hosts holds the given lines and whose
// host lookups answer from that file only (a private mount namespace: the machine's own files are not
// touched). Returns true in the parent, after turning a failed child into a failure of this test;
// returns false inside the child, where the test body goes on:
//     if (rerunCurrentTestWithHostsFile(hosts)) return;
bool rerunCurrentTestWithHostsFile(const QByteArray& hosts);
