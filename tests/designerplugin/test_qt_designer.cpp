// Qt Designer itself with the staged plug-in (QT_PLUGIN_PATH=<stage>/lib) and a staged
// installation, opening a form that names the collection's twelve widgets and the voice-radio
// panel's own form: it loads the plug-in without error, builds the panels (the headset's mixer
// plays into a private PulseAudio server) and is still running after 10 s. A picture of the screen
// goes to designer_form.png and Designer's output to designer_output.txt in the working directory.
#include "OwnedProcess.h"
#include "PanelForms.h"
#include "PulseAudioHarness.h"
#include "SourceTree.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <QTest>

TEST(QtDesigner, OpensAFormNamingTheCollectionsWidgets)
{
    PanelForms::stage();
    PulseAudioHarness pulse;
    QString error;
    ASSERT_TRUE(pulse.start(&error)) << qPrintable(error);
    const auto installation = PanelForms::installation();
    ASSERT_TRUE(installation->writeConfigurationFile(
        QStringLiteral("ZOL_Mixer.conf"), "[Mixer]\noutput=zolout\ninput=zolin\n"));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_PLUGIN_PATH"), PanelForms::stage() + QStringLiteral("/lib"));
    environment.insert(QStringLiteral("KWN_ZOL_QOD_BASE_DIR"), installation->path());
    environment.insert(QStringLiteral("QT_DEBUG_PLUGINS"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
#ifdef ZOL_TEST_SANITIZER_PRELOAD
    // Designer is not built with the sanitizers that the plug-in needs; its own leaks are not ours.
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(ZOL_TEST_SANITIZER_PRELOAD));
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
#endif
    OwnedProcess designer;
    designer.setProcessEnvironment(environment);
    designer.setProcessChannelMode(QProcess::MergedChannels);
    designer.start(QStringLiteral("designer"),
        { sourceTreePath(QStringLiteral("/tests/designerplugin/TwelveWidgets.ui")),
            installation->path() + QStringLiteral("/data/ui/voiceradio.ui") });
    ASSERT_TRUE(designer.waitForStarted(10000)) << qPrintable(designer.errorString());
    EXPECT_FALSE(designer.waitForFinished(10000)) << "exit code " << designer.exitCode() << "\n"
                                                  << designer.readAll().constData();
    EXPECT_EQ(designer.state(), QProcess::Running);

    // Designer shows its windows once it has built the form: poll the screen until something is drawn.
    QImage screen;
    int colours = 0;
    for (int i = 0; i < 40 && colours <= 8; ++i) {
        if (i > 0)
            QTest::qWait(500);
        screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        QSet<QRgb> seen;
        for (int y = 0; y < screen.height(); y += 7)
            for (int x = 0; x < screen.width(); x += 7)
                seen.insert(screen.pixel(x, y));
        colours = seen.size();
    }
    EXPECT_GT(colours, 8) << "a drawn screen";
    EXPECT_TRUE(screen.save(QStringLiteral("designer_form.png")));
    EXPECT_EQ(designer.state(), QProcess::Running);

    designer.stop();
    const QByteArray bytes = designer.readAll();
    QFile log(QStringLiteral("designer_output.txt"));
    if (log.open(QIODevice::WriteOnly))
        log.write(bytes);
    const QString output = QString::fromLocal8Bit(bytes);
    EXPECT_TRUE(output.contains(QStringLiteral("loaded library \"") + PanelForms::stage()
        + QStringLiteral("/lib/designer/libzolwidgetsplugin.so\"")))
        << qPrintable(output.right(4000));
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        if (line.contains(QStringLiteral("libzolwidgetsplugin"))) {
            EXPECT_FALSE(line.contains(QStringLiteral("Cannot load")) || line.contains(QStringLiteral("rror")))
                << qPrintable(line);
        }
    }
    EXPECT_FALSE(output.contains(QStringLiteral("Sanitizer"))) << qPrintable(output.right(4000));
}
