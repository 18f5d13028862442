#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A private PulseAudio server for the sound tests of one test process: there is no sound card
// here, and ALSA's null and file devices do not keep time, while a PulseAudio null sink paces
// writes like a card and can be recorded bit-exactly through its monitor.
//
// The constructor points HOME, XDG_RUNTIME_DIR and PULSE_SERVER at a temporary directory and
// writes there ~/.asoundrc (ALSA reads it once per process, so build the harness before anything
// opens an ALSA device) and ~/.config/pulse/client.conf (no autospawn). ALSA names:
//   "zolout"  playback into the null sink "S" (a plug over the pulse device, which lacks the
//             memory-mapped access PcmDevice asks for), and its control "zolout";
//   "zolin"   capture from "S.monitor";
//   "zolmic"  capture from "M.monitor", a microphone stand-in once addMicrophoneSink has made "M";
//   "pulse"   the plain pulse device;
//   "zolfile" a file PCM that takes every write at once into outputFile() (raw 48 kHz stereo
//             s16le as written): for a caller that paces itself, the exact output with no
//             server in the way.
// start() runs "pulseaudio --daemonize=no --exit-idle-time=-1 -n" with the native protocol and a
// 48 kHz stereo null sink "S", in a session of its own; it also dies with this process
// (parent-death signal). The destructor ends the server and any capture by their process groups.
//
// Tests run as root here: pulseaudio warns that it is not meant for root but runs in user mode.
class PulseAudioHarness
{
public:
    PulseAudioHarness();
    ~PulseAudioHarness();
    PulseAudioHarness(const PulseAudioHarness&) = delete;
    PulseAudioHarness& operator=(const PulseAudioHarness&) = delete;

    bool isValid() const { return m_dir.isValid(); }
    // Starts the server and waits until it answers; false with the reason in *error.
    bool start(QString* error);
    // Ends the server (its whole process group) and waits for it.
    void stop();
    bool isRunning() const;
    qint64 serverPid() const;

    // Records S.monitor as raw 48 kHz stereo s16le until stopCapture, which returns the bytes.
    // Returns once the server records into the capture (which may take a second or two on a
    // loaded machine); compare by content all the same.
    bool startCapture(QString* error);
    QByteArray stopCapture();
    // The last bytes (whole frames) recorded so far, while the capture runs: lets a test wait
    // until the sink plays what it expects instead of sleeping for a guess.
    QByteArray capturedTail(qint64 bytes) const;
    // The bytes recorded so far (whole frames), while the capture runs.
    qint64 capturedSize() const;
    // What "zolfile" was given, and its last bytes (whole frames) while it is written.
    QString outputFile() const;
    QByteArray outputFileTail(qint64 bytes) const;

    // Appends ALSA definitions to ~/.asoundrc (a device of the test's own, e.g. a capture PCM read
    // from a file); only before this process opens its first ALSA device.
    bool appendAlsaConfiguration(const QByteArray& text);

    // Loads a 48 kHz mono null sink "M" whose monitor "zolmic" captures; the default sink and
    // source stay what they were.
    bool addMicrophoneSink(QString* error);
    // Plays the file (paplay) into the sink until it ends or stopPlayback.
    bool startPlayback(const QString& file, const QString& sink, QString* error);
    void stopPlayback();

    // pactl with this server; the standard output, or an empty text with *ok false.
    QString pactl(const QStringList& arguments, bool* ok = nullptr) const;
    // The channel volumes in percent that pactl shows for the sink "S" and the default source.
    QList<int> sinkVolume() const;
    QList<int> sourceVolume() const;
    bool sinkMuted() const;

    QString home() const;
    QString runtimeDirectory() const;
    // PULSE_SERVER for a client of this server.
    QString serverAddress() const;
    // What the server wrote (for failure messages).
    QString serverLog() const;

private:
    bool writeFiles(QString* error) const;
    // Starts the program (in a session of its own) as *process, its standard output into the file
    // outputName (when given) and its errors into logName, both in the harness's directory.
    bool startTool(std::unique_ptr<QProcess>* process, const QStringList& argv, const QString& outputName,
        const QString& logName, QString* error);
    QProcessEnvironment environment() const;
    static void endGroup(QProcess* process);
    static QByteArray fileTail(const QString& path, qint64 bytes);

    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_server;
    std::unique_ptr<QProcess> m_capture;
    std::unique_ptr<QProcess> m_playback;
    QList<QPair<QByteArray, QByteArray>> m_savedEnvironment; // name, value ("\0" when unset)
};
