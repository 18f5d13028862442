#pragma once

#include "NTPRange.h"
#include "NTPTimestamp.h"

#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <memory>
#include <vector>

class ScriptInterpreter;
class ScriptUnitDownloader;

namespace workstation {

// The state of a loaded script as the remote-control lines report it.
enum ScriptState
{
    ScriptStopped = 0,
    ScriptRunning = 1,
    ScriptPaused = 2,
    ScriptNotReady = 3, // also the answer for a script the handler does not hold
};

// One script that the remote control loaded into one output device.
struct LoadedScript
{
    QSharedPointer<ScriptUnitDownloader> downloader; // "LOCAL_RECORD" only
    QSharedPointer<ScriptInterpreter> interpreter; // every other output device
    QString scriptId;
    QString dialog;
    int state = ScriptNotReady;
    QString stream; // of the current line, with "(S)" or "(L)"
    double position = 0; // script milliseconds
    NTPTimestamp streamTime; // of that position
    NTPRange range; // of the current line
    quint16 line = 0; // the interpreter's number of the current line, from 0
    double duration = 0; // of the whole script, milliseconds
    int interval = 0; // position reports, milliseconds, from the last start
    double volumeFactor = 1;
    int speed = 100;
};

// Runs the playback scripts of the remote control, one per script id and output device. In a
// video dialog an interpreter maps script positions to stream times, and the stream manager is
// told (by signals only) which stream of which line to choose, where to put it and when to start,
// pause and stop it; its reports of end of range and position move the script on. In the output
// device "LOCAL_RECORD" a downloader copies the material into the private local recording
// instead, and its state and position are only relayed. Every change goes out as a 230, 231 or
// 233 line through rcpMessage.
//
// Process-wide, without parent; GUI thread only, every connection direct.
class ScriptHandler : public QObject
{
    Q_OBJECT

public:
    // Scripts one output device holds at most; SetScript beyond it is answered 401.
    static constexpr int kMaxScriptsPerDevice = 16;
    // Scripts of all output devices together.
    static constexpr int kMaxScripts = 256;

    static ScriptHandler* getInstance();
    static void destroyInstance();

    // False when setScript would hold a new script beyond the bounds (replacing one never is).
    bool canLoad(const QString& scriptId, const QString& dialog) const;
    // Releases every script (with its 231 line): the profile closed.
    void releaseAll();

    void setScript(const QString& scriptId, const QString& dialog, const QString& script);
    // scriptId "*": every script of the dialog.
    void releaseScript(const QString& scriptId, const QString& dialog, bool notify);
    // interval: 0 (keep) or 10 to 1000 ms, checked by the command.
    void start(const QString& scriptId, const QString& dialog, int interval);
    void pause(const QString& scriptId, const QString& dialog);
    void stop(const QString& scriptId, const QString& dialog);
    void setPosition(const QString& scriptId, const QString& dialog, double seconds);
    void info(const QString& scriptId, const QString& dialog);
    int getState(const QString& scriptId, const QString& dialog) const;

signals:
    void rcpMessage(const QString& msg);
    void chooseStream(const QString& dialog, const QString& stream, bool mute, bool pint, bool keepPlayer);
    void startScript(const QString& dialog, const QString& stream, int interval, double volumeFactor, int speed);
    void stopScript(const QString& dialog, bool removeAudioChannels);
    void pauseScript(const QString& dialog);
    void positionAbsolute(const QString& dialog, const QString& stream, const NTPTimestamp& ts);
    void setRange(const QString& dialog, const QString& stream, const NTPRange& ts);
    void releaseScript(const QString& dialog);

public slots:
    // From the presentation groups through the stream manager; never for "LOCAL_RECORD".
    void onDialogClosed(const QString& name);
    void onPlaybackSessionReady(const QString& dialog, bool valid);
    void onEndOfRangeReached(const QString& dialog);
    void onPositionUpdate(const QString& dialog, const NTPTimestamp& pos);

private slots:
    void onScriptLoadFinished(bool error, const QString& errortext);
    void onDownloadReady(qulonglong scriptPosMS, qulonglong scriptTimeMS, ushort scriptLine, const QString& curStreamId);
    void onDownloadFinished(bool error, const QString& errortext);
    void onPositionUpdate(qulonglong scriptPosMS, qulonglong scriptTimeMS, ushort scriptLine,
        const QString& curStreamId, const QString& curSubStreamId, const NTPTimestamp& absStreamPos);

private:
    ScriptHandler();
    ~ScriptHandler() override;

    LoadedScript* find(const QString& scriptId, const QString& dialog) const;
    // The first record of the dialog that plays through an interpreter.
    LoadedScript* firstOfDialog(const QString& dialog) const;
    LoadedScript* recordOfSender() const;
    // Pause (ScriptPaused) or stop (ScriptStopped).
    void halt(const QString& scriptId, const QString& dialog, int state);
    // Takes the line's stream, range, duration, speed and volume into the record.
    void takeLine(LoadedScript* script, quint16 line);
    void chooseLineStream(const LoadedScript& script);

    void sendInfo(const LoadedScript& script, double durationSeconds);
    void sendState(const QString& scriptId, const QString& dialog, int state);
    void sendPosition(const LoadedScript& script);

    std::vector<std::unique_ptr<LoadedScript>> m_scripts;
};

} // namespace workstation
