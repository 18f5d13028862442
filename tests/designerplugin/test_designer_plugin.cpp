// The Designer plug-in as the form loaders meet it: loaded from the staged lib/designer alone, its
// metadata, its entries, a form naming the four widgets, and the video tile's settings.
#include "SourceTree.h"
#include "widgets/colorbutton.h"
#include "widgets/colorcombobox.h"
#include "widgets/colorlineedit.h"
#include "widgets/videowidgetex.h"
#include "widgets/workstationmixer.h"


#include "PanelForms.h"
#include "PulseAudioHarness.h"
#include "TestInstallation.h"

#include "Configuration.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QPluginLoader>
#include <QUiLoader>
#include <QtUiPlugin/QDesignerCustomWidgetCollectionInterface>

#include <memory>

namespace {

// The staged installation (the build tree, KWN_ZOL_QOD_BASE_DIR in the suite's environment) is
// read before a test points the variable at its own settings: call this first.
QString pluginDirectory()
{
    // A function static: the first call fixes the path for the whole process, and later calls
    // return it even when the base directory has changed in between.
    static const QString directory = Configuration::getLibraryDirectory() + QStringLiteral("/designer");
    return directory;
}

QString pluginFile()
{
    return pluginDirectory() + QStringLiteral("/libzolwidgetsplugin.so");
}

// A loader that sees the staged plug-in only (the system's designer folder holds others).
std::unique_ptr<QUiLoader> stagedLoader()
{
    auto loader = std::make_unique<QUiLoader>();
    loader->clearPluginPaths();
    loader->addPluginPath(pluginDirectory());
    return loader;
}

// The caller owns the form. The open is checked with EXPECT because ASSERT needs a function that
// returns nothing; a form that did not load comes back null, which the callers assert on.
std::unique_ptr<QWidget> loadForm(QUiLoader& loader)
{
    QFile form(sourceTreePath(QStringLiteral("/tests/designerplugin/FourWidgets.ui")));
    EXPECT_TRUE(form.open(QIODevice::ReadOnly));
    return std::unique_ptr<QWidget>(loader.load(&form));
}

// What the collection must report for one widget. The name serves three times: as the entry's
// name, as its "what's this" text and as the class name of the widget it creates.
struct Entry
{
    const char* name;
    const char* toolTip;
    const char* includeFile;
};

// The order counts: MetadataAndEntries compares row i with the collection's entry i, so a widget
// added to the plug-in needs its row at the same place. The other tests use only the names, in any
// order. Tool tips do not identify an entry: "Voice Radio" stands in two rows.
const Entry kEntries[] = {
    { "VoiceRadio", "Voice Radio", "voiceradio.h" },
    { "Headset", "Headset type", "headset.h" },
    { "IntercomControl", "IntercomControl", "intercomcontrol.h" },
    { "IntercomDirectory", "Voice Radio", "intercomdirectory.h" },
    { "Announcement", "Announcement type", "announcement.h" },
    { "RadioChannel", "Radio Channel", "radiochannel.h" },
    { "AnnouncementChannel", "Announcement Channel", "announcementchannel.h" },
    { "ColorButton", "ColorButton type", "colorbutton.h" },
    { "ColorComboBox", "ColorComboBox type", "colorcombobox.h" },
    { "ColorLineEdit", "ColorLineEdit type", "colorlineedit.h" },
    { "MenuComboBox", "MenuComboBox type", "menucombobox.h" },
    { "VideoWidgetEx", "Radio Circuit", "videowidgetex.h" },
};

// A temporary installation with the staged forms (the panels load theirs on construction) and a
// mixer configuration for the private PulseAudio server (the headset panel programs the mixer).
std::unique_ptr<TestInstallation> panelInstallation()
{
    PanelForms::stage();
    auto installation = PanelForms::installation();
    installation->writeConfigurationFile(QStringLiteral("ZOL_Mixer.conf"), "[Mixer]\noutput=zolout\ninput=zolin\n");
    return installation;
}

TEST(DesignerPlugin, MetadataAndEntries)
{
    // Besides checking the file, this first call of pluginFile() fixes the staged folder before
    // panelInstallation() sets up another installation.
    ASSERT_TRUE(QFile::exists(pluginFile())) << qPrintable(pluginFile());
    PulseAudioHarness pulse; // before anything opens an ALSA device
    QString error;
    ASSERT_TRUE(pulse.start(&error)) << qPrintable(error);
    // Held until the end of the test, since the panels read their forms only when createWidget()
    // makes them in the loop below.
    const auto installation = panelInstallation();
    QPluginLoader plugin(pluginFile());
    // Qt reads the metadata without running the plug-in's code, so these checks come before
    // instance(), which loads the library and creates the provider.
    const QJsonObject meta = plugin.metaData();
    EXPECT_EQ(meta.value(QStringLiteral("IID")).toString(),
        QStringLiteral("org.qt-project.Qt.QDesignerCustomWidgetCollectionInterface"));
    EXPECT_EQ(meta.value(QStringLiteral("className")).toString(), QStringLiteral("ZolWidgetsProvider"));
    // An empty object means that the plug-in embeds no JSON data of its own.
    EXPECT_TRUE(meta.value(QStringLiteral("MetaData")).toObject().isEmpty());

    QObject* instance = plugin.instance();
    ASSERT_NE(instance, nullptr) << qPrintable(plugin.errorString());
    EXPECT_EQ(instance, plugin.instance()) << "one provider";
    // The cast goes by the interface's identifier, the same string as the IID checked above; null
    // would mean that the root object does not implement the collection.
    auto* collection = qobject_cast<QDesignerCustomWidgetCollectionInterface*>(instance);
    ASSERT_NE(collection, nullptr);
    const QList<QDesignerCustomWidgetInterface*> widgets = collection->customWidgets();
    // Asserted and not just expected, because the loop indexes kEntries with the collection's size
    // and a longer list would run past the table.
    ASSERT_EQ(widgets.size(), int(std::size(kEntries)));
    for (int i = 0; i < widgets.size(); ++i) {
        QDesignerCustomWidgetInterface* entry = widgets.at(i);
        const Entry& expected = kEntries[i];
        EXPECT_EQ(entry->name(), QString::fromLatin1(expected.name));
        EXPECT_EQ(entry->whatsThis(), QString::fromLatin1(expected.name));
        EXPECT_EQ(entry->toolTip(), QString::fromLatin1(expected.toolTip));
        EXPECT_EQ(entry->includeFile(), QString::fromLatin1(expected.includeFile));
        EXPECT_EQ(entry->group(), QStringLiteral("KWN Ubo"));
        EXPECT_FALSE(entry->isContainer());
        EXPECT_TRUE(entry->icon().isNull());
        // A new entry starts uninitialized. The first initialize() must set the state and the
        // second must leave it set, both with a null form editor, as no Designer is running here.
        EXPECT_FALSE(entry->isInitialized());
        entry->initialize(nullptr);
        entry->initialize(nullptr);
        EXPECT_TRUE(entry->isInitialized());
        // Without a parent the widget belongs to this pointer and is deleted at the end of each
        // pass, so no panel is left when the mixer is destroyed after the loop.
        const std::unique_ptr<QWidget> made(entry->createWidget(nullptr));
        ASSERT_NE(made, nullptr);
        // The meta-object names the object's own class, so this is an exact match; a cast would
        // also accept a subclass.
        EXPECT_STREQ(made->metaObject()->className(), expected.name);
    }
    // Done by hand while the PulseAudio server and the installation still exist: both are locals
    // that go only when the test returns.
    workstation::Mixer::destroy();
}

TEST(DesignerPlugin, AFormLoaderCreatesTheFourWidgetsThroughThePlugin)
{
    // The workstation's way: the installation's library directory on the library paths puts its
    // "designer" folder on every form loader's plug-in paths (beside the system's).
    QCoreApplication::addLibraryPath(QFileInfo(pluginDirectory()).path());
    // A new loader derives its plug-in paths from the library paths when it is constructed, so
    // this temporary one already sees the path added above: <library directory> becomes <library
    // directory>/designer.
    EXPECT_TRUE(QUiLoader().pluginPaths().contains(pluginDirectory())) << qPrintable(QUiLoader().pluginPaths().join(' '));
    TestInstallation installation;
    const std::unique_ptr<QUiLoader> loader = stagedLoader();
    // Proves that the system's folders are gone from this loader; whatever custom widgets it
    // offers below come from the staged plug-in.
    EXPECT_EQ(loader->pluginPaths(), QStringList({ pluginDirectory() }));
    const QStringList available = loader->availableWidgets();
    for (const Entry& entry : kEntries)
        EXPECT_TRUE(available.contains(QString::fromLatin1(entry.name))) << entry.name;
    const std::unique_ptr<QWidget> form = loadForm(*loader);
    ASSERT_NE(form, nullptr) << qPrintable(loader->errorString());
    // When a loader does not know a custom class, it falls back to the base class that the form
    // declares, so a form that loads proves little by itself. The search goes by object name with
    // the plain QWidget type, and the cast then decides about the class. It compares meta-objects,
    // not names, so the plug-in and this test must share one definition of the widget class.
    auto* button = qobject_cast<ColorButton*>(form->findChild<QWidget*>(QStringLiteral("leftChannelButton")));
    ASSERT_NE(button, nullptr) << "a ColorButton, not a QPushButton";
    // Properties from the form must reach the custom widget too, not only its class and object
    // name.
    EXPECT_TRUE(button->isCheckable());
    EXPECT_EQ(button->text(), QStringLiteral("L"));
    EXPECT_NE(qobject_cast<ColorComboBox*>(form->findChild<QWidget*>(QStringLiteral("channelSelector"))), nullptr);
    EXPECT_NE(qobject_cast<ColorLineEdit*>(form->findChild<QWidget*>(QStringLiteral("callerField"))), nullptr);
    EXPECT_NE(qobject_cast<VideoWidgetEx*>(form->findChild<QWidget*>(QStringLiteral("videoTile"))), nullptr);
}

// One settings file and what the video tile must make of it; mode and engine are the tile's
// enumeration values as plain integers.
struct SettingsCase
{
    const char* text; // the application's settings file
    int mode;
    int engine;
};

// The first row gives the defaults, mode 2 and engine 1. Values are matched by exact case:
// "fieldinterpolation" gives mode 1, while "FieldInterpolation" falls back to 2; likewise "auto"
// gives engine 0 and "Auto" stays at 1. "none" and "opengl" end at the defaults as well. The last
// row sets both keys and shows that neither disturbs the other. The group is spelled [%General]
// because QSettings keeps a plain [General] section for keys without a group and escapes a real
// group of that name.
const SettingsCase kSettings[] = {
    { "", 2, 1 },
    { "[%General]\ninterlacingMode=verticalsmoothing\n", 0, 1 },
    { "[%General]\ninterlacingMode=VerticalSmoothing\n", 2, 1 },
    { "[%General]\ninterlacingMode=fieldinterpolation\n", 1, 1 },
    { "[%General]\ninterlacingMode=FieldInterpolation\n", 2, 1 },
    { "[%General]\ninterlacingMode=none\n", 2, 1 },
    { "[%General]\nvideoRenderEngine=auto\n", 2, 0 },
    { "[%General]\nvideoRenderEngine=Auto\n", 2, 1 },
    { "[%General]\nvideoRenderEngine=opengl\n", 2, 1 },
    { "[%General]\ninterlacingMode=fieldinterpolation\nvideoRenderEngine=auto\n", 1, 0 },
};

TEST(DesignerPlugin, TheVideoTileFollowsTheApplicationsGeneralSettings)
{
    // Called only for its effect: the staged path must be fixed before the first TestInstallation
    // of the loop exists.
    pluginDirectory();
    for (const SettingsCase& c : kSettings) {
        // Each case gets its own installation, loader and form, so no setting carries over and the
        // tile is created with this case's file in place.
        TestInstallation installation;
        // The file is named after the running application, here the test program, because the tile
        // takes its settings from whatever application hosts it.
        ASSERT_TRUE(installation.writeConfigurationFile(QCoreApplication::applicationName() + QStringLiteral(".conf"), c.text));
        const std::unique_ptr<QUiLoader> loader = stagedLoader();
        const std::unique_ptr<QWidget> form = loadForm(*loader);
        ASSERT_NE(form, nullptr);
        auto* tile = qobject_cast<VideoWidgetEx*>(form->findChild<QWidget*>(QStringLiteral("videoTile")));
        ASSERT_NE(tile, nullptr);
        // The settings text goes into the message, as the line number is the same for every case.
        EXPECT_EQ(int(tile->deinterlacingMode()), c.mode) << c.text;
        EXPECT_EQ(int(tile->paintEngineRequest()), c.engine) << c.text;
    }
}

// A child that a form must contain, found by its object name, with the exact class it must have.
struct FormChild
{
    const char* form;
    const char* name;
    const char* className;
};

// A row is looked up by form and name together, since names such as "groupBox" and "userList"
// occur in several forms. Only rows whose form is found in data/ui are checked, and a form without
// rows only has to load. Rows with a class of the plug-in, such as "RadioChannel", also prove that
// the loader did not fall back to a base class.
const FormChild kFormChildren[] = {
    { "headset.ui", "groupBox", "QGroupBox" },
    { "headset.ui", "channelButton", "QPushButton" },
    { "headset.ui", "volumePerChannelButton", "QPushButton" },
    { "headset.ui", "lowpassButton", "QPushButton" },
    { "headset.ui", "highpassButton", "QPushButton" },
    { "headset.ui", "notchButton", "QPushButton" },
    { "headset.ui", "volumeSlider", "QSlider" },
    { "headset.ui", "balanceSlider", "QSlider" },
    { "headset.ui", "frequencySlider", "QSlider" },
    { "headset.ui", "channelLabel", "QLabel" },
    { "headset.ui", "volumeLabel", "QLabel" },
    { "headset.ui", "volumeValueLabel", "QLabel" },
    { "headset.ui", "volumeUnitLabel", "QLabel" },
    { "headset.ui", "balanceLabel", "QLabel" },
    { "headset.ui", "balanceValueLabel", "QLabel" },
    { "headset.ui", "balanceUnitLabel", "QLabel" },
    { "headset.ui", "lowpassLabel", "QLabel" },
    { "headset.ui", "highpassLabel", "QLabel" },
    { "headset.ui", "notchLabel", "QLabel" },
    { "headset.ui", "frequencyValueLabel", "QLabel" },
    { "headset.ui", "frequencyUnitLabel", "QLabel" },
    { "headset.ui", "pttLabel", "QLabel" },
    { "intercomcontrol.ui", "groupBox", "QGroupBox" },
    { "intercomcontrol.ui", "userList", "QListWidget" },
    { "intercomcontrol.ui", "leader", "ColorLineEdit" },
    { "intercomcontrol.ui", "dialButton", "QPushButton" },
    { "intercomcontrol.ui", "hangupButton", "QPushButton" },
    { "intercomdirectory.ui", "groupBox", "QGroupBox" },
    { "intercomdirectory.ui", "userList", "QListWidget" },
    { "voiceradio.ui", "groupBox", "QGroupBox" },
    { "voiceradio.ui", "status", "QLineEdit" },
    { "voiceradio.ui", "radioChannel1", "RadioChannel" },
    { "voiceradio.ui", "radioChannel2", "RadioChannel" },
    { "voiceradio.ui", "radioChannel3", "RadioChannel" },
    { "voiceradio.ui", "radioChannel4", "RadioChannel" },
    { "radiochannel.ui", "leftChannelButton", "ColorButton" },
    { "radiochannel.ui", "rightChannelButton", "ColorButton" },
    { "radiochannel.ui", "selection", "ColorComboBox" },
    { "announcementchannel.ui", "leftChannelButton", "ColorButton" },
    { "announcementchannel.ui", "rightChannelButton", "ColorButton" },
    { "announcementchannel.ui", "selection", "MenuComboBox" },
    { "announcement.ui", "groupBox", "QGroupBox" },
    { "announcement.ui", "announcementChannel1", "AnnouncementChannel" },
    { "announcement.ui", "announcementChannel2", "AnnouncementChannel" },
    { "announcement.ui", "announcementChannel3", "AnnouncementChannel" },
    { "announcement.ui", "announcementChannel4", "AnnouncementChannel" },
    { "announcement.ui", "announcementChannel5", "AnnouncementChannel" },
    { "announcement.ui", "announcementChannel6", "AnnouncementChannel" },
    { "announcement.ui", "announcementChannel7", "AnnouncementChannel" },
    { "announcement.ui", "announcementChannel8", "AnnouncementChannel" },
};

// The isolated loader offers exactly the collection's widgets beyond Qt's own, and every form of
// data/ui builds with its children of the right classes.
TEST(DesignerPlugin, TheFormsLoadWithTheirChildren)
{
    // The audio panels start the mixer: its thread must end before the statics it reports into.
    struct MixerEnd
    {
        // Declared first and so destroyed last, after the forms and loaders below it. Being a
        // destructor, it also runs when an ASSERT leaves the test early.
        ~MixerEnd() { workstation::Mixer::destroy(); }
    } mixerEnd;
    // The rows of "voiceradio.ui" load their own form with the application's loader.
    QCoreApplication::addLibraryPath(QFileInfo(pluginDirectory()).path());
    // With no plug-in paths this loader offers only Qt's built-in widgets, the baseline that is
    // subtracted below.
    QUiLoader bare;
    bare.clearPluginPaths();
    const std::unique_ptr<QUiLoader> loader = stagedLoader();
    QStringList added = loader->availableWidgets();
    // For example "QPushButton" is offered by both loaders and drops out, while "ColorButton"
    // stays. A class that the plug-in offers beyond the table would stay as well and fail the
    // comparison.
    for (const QString& name : bare.availableWidgets())
        added.removeAll(name);
    added.sort();
    QStringList expected;
    for (const Entry& entry : kEntries)
        expected << QString::fromLatin1(entry.name);
    // Both lists are sorted because the loader's order need not be the table's; only the contents
    // are compared.
    expected.sort();
    EXPECT_EQ(added, expected);

    QStringList forms = QDir(sourceTreePath(QStringLiteral("/data/ui"))).entryList({ QStringLiteral("*.ui") });
    // Guards the loop below: with a wrong path the list would be empty and the test would pass
    // without loading a form.
    EXPECT_TRUE(forms.contains(QStringLiteral("headset.ui")) && forms.contains(QStringLiteral("intercomcontrol.ui"))
        && forms.contains(QStringLiteral("intercomdirectory.ui")));
    for (const QString& name : forms) {
        QFile file(sourceTreePath(QStringLiteral("/data/ui/")) + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(name);
        // Each form is a top-level widget that is deleted at the end of its pass, so the panels of
        // one form are gone before the next one loads.
        const std::unique_ptr<QWidget> form(loader->load(&file));
        ASSERT_NE(form, nullptr) << qPrintable(name) << " " << qPrintable(loader->errorString());
        for (const FormChild& c : kFormChildren) {
            // The table is scanned once per form and the rows of other forms are passed over, so
            // its order does not matter here.
            if (name != QLatin1String(c.form))
                continue;
            QWidget* child = form->findChild<QWidget*>(QString::fromLatin1(c.name));
            ASSERT_NE(child, nullptr) << c.form << " " << c.name;
            // Compares class names only; whether the type is also the one this test was built with
            // is left to the cast at the end.
            EXPECT_STREQ(child->metaObject()->className(), c.className) << c.form << " " << c.name;
        }
    }
    // Loaded a second time for the cast: the row for "leader" has checked the name
    // "ColorLineEdit", and this shows that code holding the widget can use it as that type.
    QFile control(sourceTreePath(QStringLiteral("/data/ui/intercomcontrol.ui")));
    ASSERT_TRUE(control.open(QIODevice::ReadOnly));
    const std::unique_ptr<QWidget> form(loader->load(&control));
    ASSERT_NE(form, nullptr);
    EXPECT_NE(qobject_cast<ColorLineEdit*>(form->findChild<QWidget*>(QStringLiteral("leader"))), nullptr);
}

} // namespace
