// The forms of data/ui compiled by uic against the library's headers: setupUi builds the real
// classes, the caller field included.
#include "ui_headset.h"
#include "ui_intercomcontrol.h"
#include "ui_intercomdirectory.h"

#include <gtest/gtest.h>

#include <memory>

TEST(FormsThroughUic, SetupUiBuildsTheRealClasses)
{
    QWidget headset;
    Ui::HeadsetForm headsetUi;
    headsetUi.setupUi(&headset);
    EXPECT_TRUE(headsetUi.notchButton->isCheckable());
    EXPECT_EQ(headsetUi.volumeSlider->minimum(), -60);
    EXPECT_NE(headsetUi.pttLabel, nullptr);
    headsetUi.volumeSlider->setValue(-12);
    EXPECT_EQ(headsetUi.volumeValueLabel->text(), QStringLiteral("-12")) << "the form keeps its labels current";

    QWidget control;
    Ui::IntercomControlForm controlUi;
    controlUi.setupUi(&control);
    ColorLineEdit* leader = controlUi.leader;
    EXPECT_STREQ(leader->metaObject()->className(), "ColorLineEdit");
    EXPECT_EQ(controlUi.groupBox->title(), QStringLiteral("Interkommunikation"));

    QWidget directory;
    Ui::IntercomDirectoryForm directoryUi;
    directoryUi.setupUi(&directory);
    EXPECT_EQ(directoryUi.groupBox->title(), QStringLiteral("Telefonbuch"));
    EXPECT_NE(directoryUi.userList, nullptr);
}
