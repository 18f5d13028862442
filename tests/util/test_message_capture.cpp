// The log capture against a thread that logs while captures come and go: a message under way when
// a capture ends must not reach the capture's freed members.
#include "MessageCapture.h"

#include <gtest/gtest.h>

#include <QtGlobal>

#include <atomic>
#include <thread>

TEST(MessageCapture, EndsSafelyWhileAnotherThreadLogs)
{
    std::atomic<bool> stop { false };
    std::atomic<int> logged { 0 };
    std::thread logger([&] {
        while (!stop.load()) {
            qDebug("from the logging thread");
            ++logged;
        }
    });
    int seen = 0;
    for (int i = 0; i < 300; ++i) {
        MessageCapture capture;
        const int before = logged.load();
        while (logged.load() < before + 2)
            std::this_thread::yield();
        seen += capture.count(QtDebugMsg, QStringLiteral("from the logging thread")) > 0 ? 1 : 0;
    }
    stop = true;
    logger.join();
    EXPECT_EQ(seen, 300) << "every capture heard the other thread";
}
