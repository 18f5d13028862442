#include "TestRunner.h"

#include "ChildEntry.h"

#include <gmock/gmock.h>

#include <cstring>

static bool isListingOnly(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0)
            return true;
    return false;
}

int zolRunTests(int argc, char** argv, const ZolApplicationFactory& makeApplication)
{
    const int childResult = zolRunChildEntryIfRequested(argc, argv);
    if (childResult >= 0)
        return childResult;
    // Before GoogleTest takes its own flags out of argv.
    const bool listingOnly = isListingOnly(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    const std::unique_ptr<QCoreApplication> app = makeApplication(argc, argv, listingOnly);
    return RUN_ALL_TESTS();
}
