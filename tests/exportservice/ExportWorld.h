#pragma once

#include "ChildProcess.h"
#include "ConfigClientEnvironment.h"
#include "ConfigServiceSimulator.h"
#include "Configuration.h"
#include "ExportFileProbe.h"
#include "PlaybackServerSimulator.h"
#include "RecordedMedia.h"
#include "ScriptTestText.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

#include <cmath>
#include <memory>

// What an export needs around it: a playback server simulator serving ffmpeg-made H.264 with AAC
// ("Cam") and G.711 alone ("Phone"), announced by the configuration service simulator as a
// server session of the contexts "Default", "CtxA" and "CtxB"; this process's configuration
// client on it (its private installation, KWN_ZOL_QOD_BASE_DIR); an export root "exports" inside
// the installation as "General/FilePath" of "ZOL_Export.conf".
class ExportWorld
{
public:
    static constexpr double kT0 = 1700000000; // 2023-11-14 22:13:20 UTC
    static constexpr double kSeconds = 2.0;

    struct Media
    {
        RecordedMedia video;
        RecordedMedia aac;
        RecordedMedia alaw;
    };

    // Made once per test program.
    static const Media& media()
    {
        static const Media made = [] {
            QTemporaryDir dir;
            Media m { RecordedMedia::h264(dir.path(), rawAt(kT0), kSeconds, 25, 25, false),
                RecordedMedia::aac(dir.path(), rawAt(kT0), kSeconds, 100, 440),
                RecordedMedia::alaw(dir.path(), rawAt(kT0), kSeconds, 200) };
            // Frame times without the rounding of a 40 ms step.
            for (int i = 0; i < m.video.units.size(); ++i) {
                m.video.units[i].begin = rawAt(kT0) + RecordedMedia::rawDuration(quint64(i), 25);
                m.video.units[i].end = rawAt(kT0) + RecordedMedia::rawDuration(quint64(i) + 1, 25);
            }
            return m;
        }();
        return made;
    }

    // clientStarts: start this process's configuration client (the in-process tests).
    bool start(bool clientStarts = true)
    {
        const Media& m = media();
        for (const RecordedMedia* r : { &m.video, &m.aac, &m.alaw }) {
            if (!r->error.isEmpty()) {
                error = r->error;
                return false;
            }
        }
        if (!env.isValid() || !playback.listen())
            return false;
        playback.addStream("Cam/video:0", m.video.units);
        playback.addStream("Cam/audio:0", m.aac.units);
        playback.addStream("Phone/audio:0", m.alaw.units);
        playback.setPlaybackUsage(0);
        const QString port = QString::number(playback.controlPort());
        config.setContents({
            ConfigValueForDataStream({ "ActivePlaybackSessions", "Default", "Archive", "127.0.0.1:1" }, port),
            ConfigValueForDataStream({ "ActivePlaybackSessions", "CtxA", "ArchiveA", "127.0.0.1:2" }, port),
            ConfigValueForDataStream({ "ActivePlaybackSessions", "CtxB", "ArchiveB", "127.0.0.1:3" }, port),
        });
        if (!config.start())
            return false;
        env.useServers({ &config });
        root = Configuration::getInstallationDirectory() + "/exports";
        QDir().mkpath(root);
        setSetting("General/FilePath", root);
        return !clientStarts || env.startClient();
    }

    void setSetting(const QString& key, const QVariant& value)
    {
        QSettings settings(Configuration::getConfigurationDirectory() + "/ZOL_Export.conf", QSettings::IniFormat);
        settings.setValue(key, value);
    }

    // The whole recording of a stream as a one-line script.
    static QString script(const char* stream, double seconds = kSeconds)
    {
        return scriptLine(stream, kT0, kT0 + seconds);
    }
    // The script quoted as one argument of a command line (a line feed inside quotes does not end it).
    static QByteArray quoted(const QString& text)
    {
        return "\"" + text.toUtf8() + "\"";
    }

    QStringList exportFiles(const QString& base) const
    {
        return QDir(root + "/" + base).entryList(QDir::Files, QDir::Name);
    }

    QString error;
    ConfigClientEnvironment env;
    ConfigServiceSimulator config;
    PlaybackServerSimulator playback;
    QString root;
};
