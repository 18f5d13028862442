/*
 * Runs programs to their end with merged output and, on top of that, runs the current gtest test
 * again in a changed environment. A marker variable tells the two processes apart: the parent sets
 * it and starts this binary with a filter for the one test, and the child finds it set and goes on
 * with the test body. The parent then judges the child by its exit code and gtest's summary line.
 */
#include "ChildProcess.h"

#include "FileContents.h"
#include "OwnedProcess.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

static const char kHostsChildVariable[] = "ZOL_TEST_PRIVATE_HOSTS_CHILD";

ChildResult runChild(const QString& program, const QStringList& arguments,
    const QProcessEnvironment& environment, int timeoutMs)
{
    ChildResult result;
    OwnedProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(program, arguments);
    result.finished = child.waitForFinished(timeoutMs);
    // waitForFinished also returns false when the program could not be started, so callers look at
    // finished as well as at the exit code.
    if (!result.finished)
        child.stop(SIGKILL);
    result.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    result.output = QString::fromLocal8Bit(child.readAll());
    return result;
}

ChildResult runThisTestBinary(const QStringList& arguments, const QProcessEnvironment& environment)
{
    return runChild(QCoreApplication::applicationFilePath(), arguments, environment);
}

// The machine's name-service configuration with hosts answered from the file only, so that no
// lookup in the child leaves the machine.
static QByteArray filesOnlyNsswitch()
{
    QByteArray result;
    QFile original("/etc/nsswitch.conf");
    if (original.open(QIODevice::ReadOnly)) {
        // "passwd: files\nhosts: dns\n" splits into three pieces, the last one empty, and the
        // result is "passwd: files\n\nhosts: files\n". If the file cannot be read, the hosts line
        // stands alone.
        for (const QByteArray& line : original.readAll().split('\n'))
            if (!line.trimmed().startsWith("hosts:"))
                result += line + '\n';
    }
    return result + "hosts: files\n";
}

static QString currentTestFilter()
{
    // Null outside a running test, so the rerun functions must be called from a test. Suite Net
    // with test Lookup gives "--gtest_filter=Net.Lookup".
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return QStringLiteral("--gtest_filter=%1.%2").arg(test->test_suite_name(), test->name());
}

static void expectChildPassed(const ChildResult& child)
{
    EXPECT_TRUE(child.finished) << "the child did not end:\n" << child.output.toStdString();
    EXPECT_EQ(child.exitCode, 0) << child.output.toStdString();
    // Guards against a filter that matched nothing, which also exits with 0.
    EXPECT_TRUE(child.output.contains("[  PASSED  ] 1 test")) << child.output.toStdString();
}

bool rerunCurrentTestInChild(const char* markerVariable)
{
    return rerunCurrentTestThrough({}, markerVariable);
}

bool rerunCurrentTestThrough(const QStringList& wrapper, const char* markerVariable, int timeoutMs)
{
    // Must come before anything is started: without it each child would start a further child,
    // without end.
    if (qEnvironmentVariableIsSet(markerVariable))
        return false;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(markerVariable), "1");
    // With an empty wrapper the first element is this program; with {"unshare", "--mount"} it is
    // unshare, and the rest become its arguments.
    const QStringList command = wrapper + QStringList{ QCoreApplication::applicationFilePath(), currentTestFilter() };
    expectChildPassed(runChild(command.first(), command.mid(1), environment, timeoutMs));
    return true;
}

QString whyNobodyCannotRunThisProgram()
{
    static const QString reason = [] {
        // Lists no test: only loading the program and its libraries is tried.
        const ChildResult probe = runChild("setpriv",
            { "--reuid=65534", "--regid=65534", "--clear-groups", QCoreApplication::applicationFilePath(),
                "--gtest_list_tests", "--gtest_filter=-*" },
            QProcessEnvironment::systemEnvironment(), 30000);
        if (probe.finished && probe.exitCode == 0)
            return QString();
        return QStringLiteral("the user nobody cannot run %1 (is a directory above it or its libraries closed to "
                              "others?): %2")
            .arg(QCoreApplication::applicationFilePath(), probe.output.trimmed());
    }();
    return reason;
}

bool rerunCurrentTestWithHostsFile(const QByteArray& hosts)
{
    if (qEnvironmentVariableIsSet(kHostsChildVariable))
        return false;

    QTemporaryDir dir;
    const QString hostsPath = dir.filePath("hosts");
    const QString nsswitchPath = dir.filePath("nsswitch.conf");
    if (!dir.isValid() || !writeFileContents(hostsPath, hosts) || !writeFileContents(nsswitchPath, filesOnlyNsswitch())) {
        // The failure is recorded and true returned, so that the caller leaves the test instead of
        // running its body against the machine's own hosts file.
        ADD_FAILURE() << "cannot write the test's name-service files";
        return true;
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kHostsChildVariable, "1");
    // The "sh" after the script becomes $0, so the two files are $1 and $2, the program $3 and the
    // filter $4. The && chain keeps the test from running after a failed mount, and exec makes the
    // test's exit code that of the shell.
    const QString script = "mount --bind \"$1\" /etc/hosts && mount --bind \"$2\" /etc/nsswitch.conf && "
                           "exec \"$3\" \"$4\"";
    const ChildResult child = runChild("unshare",
        { "--mount", "--propagation", "private", "sh", "-c", script, "sh", hostsPath, nsswitchPath,
            QCoreApplication::applicationFilePath(), currentTestFilter() },
        environment);
    expectChildPassed(child);
    return true;
}
