#include "TestRunner.h"

#include "ChildEntry.h"

#include <gmock/gmock.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fnmatch.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A run whose every case was skipped says so with this code; the CTest entry takes it as a skip.
constexpr int kSkippedExitCode = 77;

bool isListingOnly(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0)
            return true;
    return false;
}

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

bool matchesAny(const std::vector<std::string>& patterns, const std::string& name)
{
    for (const std::string& pattern : patterns)
        if (!pattern.empty() && fnmatch(pattern.c_str(), name.c_str(), 0) == 0)
            return true;
    return false;
}

// The cases GoogleTest would run under its filter ("positive-negative", ':'-separated globs) and
// its disabled-test rule, in registration order.
std::vector<std::string> selectedCases()
{
    const std::string filter = GTEST_FLAG_GET(filter);
    const std::string::size_type dash = filter.find('-');
    std::vector<std::string> positive = split(filter.substr(0, dash), ':');
    if (positive.size() == 1 && positive.front().empty())
        positive = { "*" };
    const std::vector<std::string> negative
        = dash == std::string::npos ? std::vector<std::string>() : split(filter.substr(dash + 1), ':');
    const bool withDisabled = GTEST_FLAG_GET(also_run_disabled_tests);

    std::vector<std::string> cases;
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
        const testing::TestSuite& suite = *unit.GetTestSuite(i);
        for (int j = 0; j < suite.total_test_count(); ++j) {
            const std::string caseName = suite.GetTestInfo(j)->name();
            const std::string name = std::string(suite.name()) + '.' + caseName;
            const bool disabled = std::strncmp(suite.name(), "DISABLED_", 9) == 0
                || caseName.compare(0, 9, "DISABLED_") == 0;
            if ((withDisabled || !disabled) && matchesAny(positive, name) && !matchesAny(negative, name))
                cases.push_back(name);
        }
    }
    return cases;
}

int caseTimeoutSeconds()
{
    const char* value = std::getenv("ZOL_TEST_CASE_TIMEOUT");
    const int seconds = value ? std::atoi(value) : 0;
    return seconds > 0 ? seconds : 600;
}

// Waits for the child at most timeoutSeconds; kills it when the time is up. Returns the wait
// status, or nullopt after a time-out.
std::optional<int> waitForChild(pid_t pid, int timeoutSeconds)
{
    bool timedOut = false;
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidFd >= 0) {
        pollfd entry = { pidFd, POLLIN, 0 };
        int ready;
        do
            ready = ::poll(&entry, 1, timeoutSeconds * 1000);
        while (ready < 0 && errno == EINTR);
        ::close(pidFd);
        timedOut = ready == 0;
        if (timedOut)
            ::kill(pid, SIGKILL);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut)
        return std::nullopt;
    return status;
}

std::string describe(std::optional<int> status, int timeoutSeconds)
{
    if (!status)
        return "timed out after " + std::to_string(timeoutSeconds) + " s and was killed";
    if (WIFSIGNALED(*status))
        return std::string("ended by signal ") + strsignal(WTERMSIG(*status));
    return "exit code " + std::to_string(WEXITSTATUS(*status));
}

// Every case in a process of its own, forked before the application object exists: a case starts
// from the same state as in a program started for it alone, without paying for the program's start
// (loading, relocation, sanitizer set-up) again. Returns the program's exit code in the parent;
// returns nullopt in a child, whose filter then names its one case.
std::optional<int> runEachCaseInAChild()
{
    const std::vector<std::string> cases = selectedCases();
    if (cases.size() <= 1)
        return std::nullopt;
    const int timeoutSeconds = caseTimeoutSeconds();
    std::vector<std::string> failed;
    int skipped = 0;
    for (const std::string& name : cases) {
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid < 0) {
            std::fprintf(stderr, "[  FAILED  ] %s: cannot fork: %s\n", name.c_str(), std::strerror(errno));
            failed.push_back(name);
            continue;
        }
        if (pid == 0) {
            // A killed runner leaves no case behind.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            GTEST_FLAG_SET(filter, name);
            return std::nullopt;
        }
        const std::optional<int> status = waitForChild(pid, timeoutSeconds);
        if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            continue;
        if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == kSkippedExitCode) {
            ++skipped;
            continue;
        }
        std::printf("[  FAILED  ] %s: its process %s\n", name.c_str(), describe(status, timeoutSeconds).c_str());
        failed.push_back(name);
    }
    std::printf("[==========] %zu cases, each in a process of its own: %zu passed, %d skipped, %zu failed\n",
        cases.size(), cases.size() - failed.size() - skipped, skipped, failed.size());
    for (const std::string& name : failed)
        std::printf("[  FAILED  ] %s\n", name.c_str());
    std::fflush(stdout);
    if (!failed.empty())
        return 1;
    return skipped == static_cast<int>(cases.size()) ? kSkippedExitCode : 0;
}

} // namespace

int zolRunTests(int argc, char** argv, const ZolApplicationFactory& makeApplication)
{
    const int childResult = zolRunChildEntryIfRequested(argc, argv);
    if (childResult >= 0)
        return childResult;
    // Before GoogleTest takes its own flags out of argv.
    const bool listingOnly = isListingOnly(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    if (!listingOnly)
        if (const std::optional<int> result = runEachCaseInAChild())
            return *result;
    const std::unique_ptr<QCoreApplication> app = makeApplication(argc, argv, listingOnly);
    const int result = RUN_ALL_TESTS();
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    if (!listingOnly && result == 0 && unit.skipped_test_count() > 0 && unit.successful_test_count() == 0)
        return kSkippedExitCode;
    return result;
}
