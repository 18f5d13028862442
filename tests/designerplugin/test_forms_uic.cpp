// The forms of data/ui and a form naming the collection's twelve widgets, compiled by uic against
// the library's headers: setupUi builds the real classes, the caller field and the panels' rows
// included. The panels load their own forms from a staged installation, and the headset programs
// the mixer on a private PulseAudio server.
#include "ui_announcement.h"
#include "ui_announcementchannel.h"
#include "ui_headset.h"
#include "ui_intercomcontrol.h"
#include "ui_intercomdirectory.h"
#include "ui_radiochannel.h"
#include "ui_voiceradio.h"
#include "ui_TwelveWidgets.h"

#include "widgets/workstationmixer.h"

#include "PanelForms.h"
#include "PulseAudioHarness.h"

#include <gtest/gtest.h>

#include <memory>

// Runs setupUi for each generated form on a plain QWidget and reads the resulting children back,
// by typed pointer, by class name and by a few properties. The simple forms come first, on hosts
// that live until the test returns. The forms that hold whole panels or rows follow in an inner
// block, so those widgets are gone before the shared mixer is destroyed. The sound server and the
// mixer's configuration have to be in place before any of this.
TEST(FormsThroughUic, SetupUiBuildsTheRealClasses)
{
    PanelForms::stage();
    PulseAudioHarness pulse; // before anything opens an ALSA device
    QString error;
    ASSERT_TRUE(pulse.start(&error)) << qPrintable(error);
    const auto installation = PanelForms::installation();
    // Written ahead of the widgets because the headset panel built further down needs the mixer,
    // whose output and input are named here.
    ASSERT_TRUE(installation->writeConfigurationFile(
        QStringLiteral("ZOL_Mixer.conf"), "[Mixer]\noutput=zolout\ninput=zolin\n"));

    QWidget headset;
    Ui::HeadsetForm headsetUi;
    // setupUi makes the children owned by the host widget; the Ui object only keeps plain pointers
    // to them, so these are valid only while the host lives.
    headsetUi.setupUi(&headset);
    EXPECT_TRUE(headsetUi.notchButton->isCheckable());
    EXPECT_EQ(headsetUi.volumeSlider->minimum(), -60);
    EXPECT_NE(headsetUi.pttLabel, nullptr);
    // -12 lies above the minimum of -60, so the slider takes it unclamped. The label follows by a
    // direct signal connection within this call, so no event loop has to run before it is read.
    headsetUi.volumeSlider->setValue(-12);
    EXPECT_EQ(headsetUi.volumeValueLabel->text(), QStringLiteral("-12")) << "the form keeps its labels current";

    QWidget control;
    Ui::IntercomControlForm controlUi;
    controlUi.setupUi(&control);
    // The typed pointer is a compile-time check: a form declaring a plain QLineEdit here would not
    // build. The class name then checks the object at run time.
    ColorLineEdit* leader = controlUi.leader;
    EXPECT_STREQ(leader->metaObject()->className(), "ColorLineEdit");
    EXPECT_EQ(controlUi.groupBox->title(), QStringLiteral("Interkommunikation"));

    QWidget directory;
    Ui::IntercomDirectoryForm directoryUi;
    directoryUi.setupUi(&directory);
    EXPECT_EQ(directoryUi.groupBox->title(), QStringLiteral("Telefonbuch"));
    EXPECT_NE(directoryUi.userList, nullptr);

    QWidget radioRow;
    Ui::RadioChannel radioRowUi;
    radioRowUi.setupUi(&radioRow);
    ColorButton* left = radioRowUi.leftChannelButton;
    ColorComboBox* selection = radioRowUi.selection;
    EXPECT_STREQ(left->metaObject()->className(), "ColorButton");
    EXPECT_STREQ(selection->metaObject()->className(), "ColorComboBox");
    EXPECT_EQ(radioRowUi.rightChannelButton->text(), QStringLiteral("R"));

    QWidget announcementRow;
    Ui::AnnouncementChannel announcementRowUi;
    announcementRowUi.setupUi(&announcementRow);
    MenuComboBox* menu = announcementRowUi.selection;
    EXPECT_STREQ(menu->metaObject()->className(), "MenuComboBox");
    EXPECT_TRUE(announcementRowUi.leftChannelButton->isCheckable());

    {
        // This block bounds the panels' lives: they are destroyed at its closing brace, in reverse
        // order of declaration.
        QWidget voiceRadio;
        Ui::VoiceRadioForm voiceRadioUi;
        voiceRadioUi.setupUi(&voiceRadio);
        EXPECT_EQ(voiceRadioUi.groupBox->title(), QStringLiteral("Sprechfunk"));
        EXPECT_TRUE(voiceRadioUi.status->isReadOnly());
        for (RadioChannel* row : { voiceRadioUi.radioChannel1, voiceRadioUi.radioChannel2,
                 voiceRadioUi.radioChannel3, voiceRadioUi.radioChannel4 }) {
            EXPECT_STREQ(row->metaObject()->className(), "RadioChannel");
            // findChild searches the whole subtree for both type and name, so null means the row
            // exists but its nested form does not hold the selection box.
            EXPECT_NE(row->findChild<ColorComboBox*>(QStringLiteral("selection")), nullptr)
                << "the row built its own form";
        }

        QWidget announcement;
        Ui::Announcement announcementUi;
        announcementUi.setupUi(&announcement);
        EXPECT_EQ(announcementUi.groupBox->title(), QStringLiteral("Durchsage"));
        for (AnnouncementChannel* row : { announcementUi.announcementChannel1, announcementUi.announcementChannel8 }) {
            EXPECT_STREQ(row->metaObject()->className(), "AnnouncementChannel");
            EXPECT_NE(row->findChild<MenuComboBox*>(QStringLiteral("selection")), nullptr)
                << "the row built its own form";
        }

        QWidget twelve;
        Ui::TwelveWidgets twelveUi;
        twelveUi.setupUi(&twelve);
        // Held as QWidget pointers so that one loop serves unrelated classes; metaObject() is
        // virtual and still reports the real one.
        const QList<QPair<QWidget*, const char*>> made = {
            { twelveUi.voiceRadio, "VoiceRadio" },
            { twelveUi.headset, "Headset" },
            { twelveUi.intercomControl, "IntercomControl" },
            { twelveUi.intercomDirectory, "IntercomDirectory" },
            { twelveUi.announcement, "Announcement" },
            { twelveUi.radioChannel, "RadioChannel" },
            { twelveUi.announcementChannel, "AnnouncementChannel" },
            { twelveUi.colorButton, "ColorButton" },
            { twelveUi.colorComboBox, "ColorComboBox" },
            { twelveUi.colorLineEdit, "ColorLineEdit" },
            { twelveUi.menuComboBox, "MenuComboBox" },
            { twelveUi.videoTile, "VideoWidgetEx" },
        };
        // EXPECT rather than ASSERT, so one run reports every mismatch.
        for (const auto& widget : made)
            EXPECT_STREQ(widget.first->metaObject()->className(), widget.second);
        EXPECT_EQ(twelveUi.colorButton->text(), QStringLiteral("L"));
    }
    // Leaving the scope does not end the mixer, so it is destroyed explicitly, after its panels
    // and while the private sound server, a local of this test, still runs. The ASSERTs all
    // precede the first widget, so a failed check on the forms does not skip this.
    workstation::Mixer::destroy();
}
