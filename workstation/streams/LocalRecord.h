#pragma once

#include "NTPTimestamp.h"
#include "ScriptUnitDownloader.h"

#include <QObject>
#include <QString>

namespace workstation {

// The output device "LOCAL_RECORD" of the stream commands: instead of showing a recording of the
// central servers, it copies it into a recording session of the private local record server, by
// a one-line playback script that its downloader plays there. To the remote client it looks like
// a presentation group with one stream: the same stream signals, its device always
// "LOCAL_RECORD", the stream id as chosen (with its "(S)").
//
// States, reported unmapped: 0 chosen and standing by, 1 copying, 2 paused, 3 nothing chosen.
//
// GUI thread only.
class LocalRecord : public QObject
{
    Q_OBJECT

public:
    explicit LocalRecord(QObject* parent = nullptr);
    ~LocalRecord() override;

    // Releases what was chosen first.
    void chooseStream(const QString& stream);
    // Releases whatever is chosen; the stream is only logged.
    void releaseStream(const QString& stream);
    // The profile closed: a chosen stream is released (its copy stops), and nothing given before a
    // choice is kept.
    void close();
    // The verbs below act only on the chosen stream; any other id gets the state 3 line.
    void play(const QString& stream);
    void pause(const QString& stream);
    void stop(const QString& stream);
    // A start for the copy while standing by and without a range; otherwise only the position line.
    void positionAbsolute(const QString& stream, double unixSeconds);
    // The copy's range, whatever limited says.
    void setMode(const QString& stream, bool limited, double from, double to);
    void positionUpdate(const QString& stream, int ms);
    // Flags: 1 range and mode, 2 position, 4 speed, 8 state; each of them adds the mute line.
    void sendInfo(int flags);

    int state() const { return m_state; }
    const QString& stream() const { return m_stream; }

signals:
    void streamStateChanged(const QString& device, const QString& stream, int state);
    void streamPosChanged(const QString& device, const QString& stream, double pos);
    void streamSpeedChanged(const QString& device, const QString& stream, int speed);
    void streamRangeChanged(const QString& device, const QString& stream, double start, double end);
    void streamModeChanged(const QString& device, const QString& stream, bool playBreaks, bool modeEnabled);
    void streamMuteStateChanged(const QString& device, const QString& stream, bool muted);

private slots:
    void onDownloadFinished(bool error, const QString& errortext);
    void onDownloadReady(quint64 scriptPosMS, quint64 scriptTimeMS, quint16 scriptLine, const QString& curStreamId);
    void onPositionUpdate(quint64 scriptPosMS, quint64 scriptTimeMS, quint16 scriptLine, const QString& curStreamId,
        const QString& curSubStreamId, const NTPTimestamp& absStreamPos);

private:
    // True for the chosen stream; for another id sends its state 3 line.
    bool isChosen(const QString& stream);
    void download();
    void unload();
    // The release after the downloader's own signal: the state, the lines, the unload queued.
    void releaseInsideDownloader();
    // The state and lines of a release, without the unload.
    void release();
    // Range, start position and position interval back to none.
    void clearSettings();

    ScriptUnitDownloader m_downloader;
    const QString m_name;
    int m_state = 3;
    bool m_positionSet = false;
    bool m_rangeSet = false;
    QString m_stream;
    double m_start = 0;
    double m_end = 0;
    double m_position = 0;
    int m_positionInterval = 0;
    bool m_unloadPending = false;
};

} // namespace workstation
