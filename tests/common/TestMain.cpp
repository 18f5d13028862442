#include "ChildEntry.h"

#include <gmock/gmock.h>

#include <QCoreApplication>

#include <cstring>
#include <memory>

// Listing tests must work without an application object (and without a display).
static bool isListingOnly(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0)
            return true;
    return false;
}

int main(int argc, char** argv)
{
    const int childResult = zolRunChildEntryIfRequested(argc, argv);
    if (childResult >= 0)
        return childResult;
    ::testing::InitGoogleMock(&argc, argv);
    std::unique_ptr<QCoreApplication> app;
    if (!isListingOnly(argc, argv))
        app = std::make_unique<QCoreApplication>(argc, argv);
    return RUN_ALL_TESTS();
}
