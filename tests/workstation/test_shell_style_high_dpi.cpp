// The widget font grows one point on a desktop above 120 dpi (an Xvfb of 144 dpi here).
#include "shell/ApplicationStyle.h"

#include <gtest/gtest.h>

#include <QApplication>

TEST(ApplicationStyleHighDpi, TwelvePoints)
{
    EXPECT_TRUE(workstation::isHighDpi());
    workstation::setTheme(0);
    EXPECT_TRUE(qApp->styleSheet().startsWith("QWidget { font-family: \"Noto Sans\"; font-size: 12pt; } "));
}
