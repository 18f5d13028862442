#pragma once

// What the presentation group and stream manager suites share: the configuration simulator, an
// installation with the staged forms and this program's settings, the process-wide Mixer on a
// private PulseAudio, and recorded material for the playback-server simulators. The Mixer ends
// after everything the test made (declare the groups after the world).
#include "StreamAudio.h"
#include "VideoWorld.h"

#include "streams/PresentationGroup.h"

#include "EventLoopHelpers.h"
#include "PlaybackServerSimulator.h"
#include "QStringPrinter.h"
#include "RecordedMedia.h"
#include "ScriptTestText.h"
#include "SegmentedVideo.h"

#include "UserContext.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>

#include <memory>
#include <utility>

namespace streamworld {

constexpr double kT0 = 1700000000;

// Seconds with two decimals, as the stream lines carry them.
inline QString seconds(double value)
{
    return QString::number(value, 'f', 2);
}

// The recorded material of the suites: 10 s from kT0 of H.264 pictures (one unit per second) and
// of A-law tones (200 ms units) at 1000 and 500 Hz.
struct Material
{
    SegmentedVideo video;
    RecordedMedia tone1000;
    RecordedMedia tone500;

    QString error() const
    {
        return !video.error.isEmpty() ? video.error : !tone1000.error.isEmpty() ? tone1000.error : tone500.error;
    }

    static Material make()
    {
        QTemporaryDir dir;
        Material made;
        made.video = SegmentedVideo::make(dir.path(), SegmentedVideo::H264, rawAt(kT0), 250,
            { "-c:v", "libx264", "-g", "25", "-keyint_min", "25", "-sc_threshold", "0", "-bf", "0" });
        made.tone1000 = RecordedMedia::alaw(dir.path(), rawAt(kT0), 10.0, 200, 1000);
        made.tone500 = RecordedMedia::alaw(dir.path(), rawAt(kT0), 10.0, 200, 500);
        return made;
    }
};

// Every stream signal of a presentation group as one text, in emission order.
class GroupLines
{
public:
    explicit GroupLines(workstation::PresentationGroup* group)
        : m_name(group->name())
    {
        using workstation::PresentationGroup;
        const auto add = [this](const QString& device, const QString& text) {
            if (device != m_name)
                ++wrongDevices;
            texts.append(text);
        };
        QObject::connect(group, &PresentationGroup::streamRangeChanged,
            [add](const QString& d, const QString& s, double a, double b) {
                add(d, QStringLiteral("range %1 %2 %3").arg(s, seconds(a), seconds(b)));
            });
        QObject::connect(group, &PresentationGroup::streamPosChanged,
            [add](const QString& d, const QString& s, double p) { add(d, QStringLiteral("pos %1 %2").arg(s, seconds(p))); });
        QObject::connect(group, &PresentationGroup::streamSpeedChanged,
            [add](const QString& d, const QString& s, int v) { add(d, QStringLiteral("speed %1 %2").arg(s).arg(v)); });
        QObject::connect(group, &PresentationGroup::streamStateChanged,
            [add](const QString& d, const QString& s, int v) { add(d, QStringLiteral("state %1 %2").arg(s).arg(v)); });
        QObject::connect(group, &PresentationGroup::streamModeChanged,
            [add](const QString& d, const QString& s, bool a, bool b) {
                add(d, QStringLiteral("mode %1 %2 %3").arg(s).arg(int(a)).arg(int(b)));
            });
        QObject::connect(group, &PresentationGroup::streamMuteStateChanged,
            [add](const QString& d, const QString& s, bool m) { add(d, QStringLiteral("mute %1 %2").arg(s).arg(int(m))); });
        QObject::connect(group, &PresentationGroup::streamVolumeChangedLegacy,
            [add](const QString& d, const QString& s, double v) {
                add(d, QStringLiteral("volume %1 %2").arg(s, QString::number(v, 'g', 6)));
            });
        QObject::connect(group, &PresentationGroup::streamVolumeChangedUser,
            [add](const QString& d, const QString& s, int v) { add(d, QStringLiteral("user %1 %2").arg(s).arg(v)); });
    }

    QStringList take() { return std::exchange(texts, {}); }
    // The texts of one kind ("pos", "state", ...) since the last take.
    QStringList of(const QString& kind) const { return texts.filter(QRegularExpression(QLatin1Char('^') + kind + ' ')); }

    QStringList texts;
    int wrongDevices = 0;

private:
    QString m_name;
};

// The configuration simulator, the installation (forms, settings) and the Mixer on PulseAudio,
// started in that order with the client last.
class StreamWorld : public testing::Test
{
protected:
    void SetUp() override
    {
        PanelForms::stage();
        *UserContext::getInstance() = QStringLiteral("Default");
    }

    ::testing::AssertionResult startWorld(
        const QList<ConfigValueForDataStream>& contents, const QByteArray& settings = QByteArray())
    {
        sim.setContents(contents);
        if (!sim.start())
            return ::testing::AssertionFailure() << qPrintable(sim.errorString());
        QString error;
        env = videoInstallation(sim, settings, &error);
        if (!env)
            return ::testing::AssertionFailure() << qPrintable(error);
        if (!audio.start(&error))
            return ::testing::AssertionFailure() << qPrintable(error);
        if (!env->startClient())
            return ::testing::AssertionFailure() << "no configuration client";
        return ::testing::AssertionSuccess();
    }

    ConfigServiceSimulator sim;
    std::unique_ptr<ConfigClientEnvironment> env;
    StreamAudio audio;
};

// A world whose suite makes the recorded material once.
class RecordedWorld : public StreamWorld
{
protected:
    static void SetUpTestSuite() { material() = new Material(Material::make()); }
    static void TearDownTestSuite()
    {
        delete material();
        material() = nullptr;
    }
    static Material*& material()
    {
        static Material* made = nullptr;
        return made;
    }

    void SetUp() override
    {
        StreamWorld::SetUp();
        ASSERT_TRUE(material()->error().isEmpty()) << qPrintable(material()->error());
    }

    // "cam1" (video:0, audio:1 at 1000 Hz) and "rec3" (audio:0 at 1000 Hz) on a server that
    // listens, reporting playback usage 0 so that its streams are chosen.
    static ::testing::AssertionResult serveCam1AndRec3(PlaybackServerSimulator* server)
    {
        if (!server->listen())
            return ::testing::AssertionFailure() << "the playback server does not listen";
        server->addStream(QStringLiteral("cam1/video:0"), material()->video.units);
        server->addStream(QStringLiteral("cam1/audio:1"), material()->tone1000.units);
        server->addStream(QStringLiteral("rec3/audio:0"), material()->tone1000.units);
        server->setPlaybackUsage(0);
        return ::testing::AssertionSuccess();
    }
};

} // namespace streamworld
