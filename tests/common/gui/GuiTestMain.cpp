// The test main of widget suites: a QApplication. ZOL_TEST_X_SERVER chooses the display:
// "private" starts an Xvfb of the suite's own and uses it through xcb (drawn pictures are read from
// that screen); "none" removes DISPLAY (the offscreen platform then has no OpenGL); unset keeps the
// environment as it is. ZOL_TEST_X_SERVER_ARGS replaces the private server's screen options
// (blank-separated, e.g. "-screen 0 1280x1024x24 -dpi 144").
#include "AddressSanitizer.h"
#include "PrivateXServer.h"
#include "TestRunner.h"

#include <QApplication>

#if ZOL_ASAN && __has_include(<sanitizer/lsan_interface.h>)
#include <sanitizer/lsan_interface.h>
#define ZOL_LSAN_DISABLE() __lsan_disable()
#define ZOL_LSAN_ENABLE() __lsan_enable()
#else
#define ZOL_LSAN_DISABLE()
#define ZOL_LSAN_ENABLE()
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <dlfcn.h>

int main(int argc, char** argv)
{
    // Outlives the application. Made in the process that runs the cases: a server's owner is the
    // process that made it.
    std::unique_ptr<PrivateXServer> server;
    return zolRunTests(argc, argv,
        [&server](int& argc, char** argv, bool listingOnly) -> std::unique_ptr<QCoreApplication> {
        if (listingOnly)
            return nullptr;
        const char* mode = std::getenv("ZOL_TEST_X_SERVER");
        if (mode && std::strcmp(mode, "private") == 0) {
            const QString options = QString::fromLocal8Bit(qgetenv("ZOL_TEST_X_SERVER_ARGS"));
            server = std::make_unique<PrivateXServer>();
            const bool started = options.isEmpty() ? server->start()
                                                   : server->start(options.split(QLatin1Char(' '), Qt::SkipEmptyParts));
            if (!started) {
                std::fprintf(stderr, "private X server: %s\n", server->errorText().constData());
                std::exit(1);
            }
            ::setenv("DISPLAY", server->display().constData(), 1);
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
            // Mesa's software driver keeps allocations that only its own globals reach: it stays loaded
            // until the leak check instead of being unloaded with the last context.
            ::dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
        } else if (mode && std::strcmp(mode, "none") == 0) {
            ::unsetenv("DISPLAY");
        }
        // The platform plugins keep their screens in a reference cycle that outlives the application:
        // what the application's construction allocates is not the tests' leak.
        ZOL_LSAN_DISABLE();
        auto app = std::make_unique<QApplication>(argc, argv);
        ZOL_LSAN_ENABLE();
        return app;
    });
}
