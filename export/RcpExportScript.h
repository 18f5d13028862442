#pragma once

#include "NTPRange.h"
#include "NTPTimestamp.h"
#include "ScriptUnitDownloader.h"
#include "SharedPoolBuffer.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <list>
#include <map>
#include <set>

class MuxerFFMpeg;
class RcpExportStream;

// The worker of one export job: loads a playback script into a ScriptUnitDownloader (stop and go),
// writes every unit through one RcpExportStream per sub-stream and closes an export file at the
// end of the script and at line changes that the split mode or a change of format asks for: a lone
// MPEG-4 visual stream is copied out as "m4v", a lone stream still holding A-law PCM becomes a WAV
// file, everything else is remuxed by a MuxerFFMpeg in the muxer's own thread.
//
// Lives and runs in the thread that creates it (the downloader's signals are direct calls); only
// the muxer's progress and finished arrive queued. Takes no locks.
//
//   RcpExportScript script(context);
//   script.initialize(id, category, text, basename, split, path, offsetMs, share); // signalLoaded
//   script.start();                        // signalStarted, signalProgress, ..., signalFinished
//   script.release();
class RcpExportScript : public QObject
{
    Q_OBJECT

public:
    enum SplitMode
    {
        SplitOnFormatChange = 0,
        SplitEveryLine = 1,
    };
    enum StreamCategory
    {
        Category1 = 1,
        Category2 = 2,
    };

    // One unit waiting to be mixed, or held back until the range of its line is known.
    struct _UNIT_ENTRY
    {
        quint64 scriptPosMS = 0;
        quint64 scriptTimeMS = 0;
        quint16 scriptLine = 0;
        QString streamId;
        QString subStreamId;
        bool mute = false;
        bool pint = false;
        int speed = 0;
        QString sdp;
        NTPTimestamp begin;
        NTPTimestamp end;
        QByteArray data;

        bool isEndOfStream() const;
    };

    explicit RcpExportScript(const QString& context, QObject* parent = nullptr);
    // Calls release.
    ~RcpExportScript() override;

    bool initialize(const QString& id, StreamCategory category, const QString& script, const QString& basename,
        SplitMode splitMode, const QString& filepath, int staticAudioOffsetMS, double downloadProgressPart);
    // Stops the download and a running remux (its unfinished output is removed), removes the
    // temporary stream files and unloads the script.
    bool release();

    bool getDuration(quint64& ms) const;
    bool getActStreamName(QString& name) const;
    bool getActStreamPosition(quint64& scriptPosMS, NTPTimestamp& absStreamPos) const;
    RcpExportStream* getStream(const QString& subStreamId, NTPRange range);

    // The absolute path of the next export file (see MuxerFFMpeg::createFilePathName); a missing
    // directory is created with its parent's owner.
    static QString& createFilePathName(const QString& basename, QString& result, const QString& filepath,
        quint64 lengthMs, const QString& streamName, NTPTimestamp fileStart, const QString& ext);

    int state() const { return state_; }

public slots:
    // Each answers with its signal (false on success); after the end they repeat signalFinished.
    bool start();
    bool pause();
    bool stop();

    void slotDownloadReadyForStart(quint64 scriptPosMS, quint64 scriptTimeMS, quint16 scriptLine,
        const QString& curStreamId);
    void slotDownloadFinished(bool error, const QString& errortext);
    void slotDownloadStopAndGo(quint64 scriptPosMS, quint64 scriptTimeMS, quint16 scriptLine,
        const QString& curStreamId, bool bSDPWillChange);
    void slotPositionUpdate(quint64 scriptPosMS, quint64 scriptTimeMS, quint16 scriptLine,
        const QString& curStreamId, const QString& curSubStreamId, const NTPTimestamp& absStreamPos);
    void slotNextUnitArrived(quint64 scriptPosMS, quint64 scriptTimeMS, quint16 scriptLine,
        const QString& curStreamId, const QString& curSubStreamId, bool mute, bool pint, int speed,
        const QString& sdp, const NTPTimestamp& begin, const NTPTimestamp& end, const SharedPoolBuffer& data);
    void slotNextUnitArrivedMixed(quint64 scriptPosMS, quint64 scriptTimeMS, quint16 scriptLine,
        const QString& curStreamId, const QString& curSubStreamId, bool mute, bool pint, int speed,
        const QString& sdp, const NTPTimestamp& begin, const NTPTimestamp& end, const QByteArray& data);
    // success is the muxer's: false when its output could not be made.
    void muxerFinished(const QStringList& transcodedFiles, bool finalFinish, bool success);
    void muxerProgress(double percent);

signals:
    void signalLoaded(bool bError);
    void signalStarted(bool bError);
    void signalSuspend(bool bError);
    void signalStopped(bool bError);
    // bCompletely is false when any export file of the job could not be made.
    void signalFinished(bool bCompletely);
    void signalProgress(ushort percent);
    void signalPositionUpdate(const quint64& scriptPosMS, const NTPTimestamp& absStreamPos);

private:
    // Tests observe the units of the mixed path and the silence written, and make muxer set-ups
    // fail through this.
    friend class RcpExportScriptTestAccess;

    using UnitQueues = std::map<QString, std::list<_UNIT_ENTRY>>;

    // Closing an export file (one per split or the end); true when a remux was started.
    bool closeExportFile(const char* slotName, quint64 lengthMs, bool finalFinish);
    bool writeWavFile(RcpExportStream* stream, const QString& fileName);
    bool copyM4vFile(RcpExportStream* stream, const QString& fileName);
    // True when a remux runs; a muxer that failed or got no input is deleted at once.
    bool startRemux(const char* slotName, const QString& extension, quint64 lengthMs, bool finalFinish);
    void deleteMuxer();
    void releaseStreams();
    void resetLineState();
    void writeHeldBackAtLineEnd();
    void fileFailed(const char* slotName, const char* what);
    bool repeatFinished();

    // Progress.
    void beginDownloadRun();
    void recordScriptPosition(quint64 scriptPosMS, const NTPTimestamp& absTime);
    // True when the download's part grew (signalProgress emitted): by a whole point, or by any
    // amount when anyGrowth.
    bool updateDownloadPart(quint64 scriptPosMS, bool anyGrowth);
    void updateMuxPart(double percent, bool anyGrowth);
    void emitProgress();

    // Unit path.
    // Mixes the queued A-law units of a multi-track line; drain writes what is queued also where a
    // track has nothing (its silence), as at a line change and at the end.
    void runMixingLoop(quint16 scriptLine, bool drain = false);
    void drainMixingQueues();
    void writeHeldBack(const NTPRange& range);
    // Silence for a gap in A-law audio, or a new export file after a long one.
    void handlePause(quint64 scriptPosMS, quint64 scriptTimeMS, const QString& curStreamId,
        const QString& curSubStreamId, const QString& sdp, const NTPTimestamp& b, const NTPTimestamp& e);
    void writeSilence(RcpExportStream* stream, quint64 scriptPosMS, quint64 scriptTimeMS, const QString& sdp,
        const NTPTimestamp& from, const NTPTimestamp& to, quint64 ms, bool filler);
    QString prefix(const char* function) const;

    QMap<QString, RcpExportStream*> streams_;
    MuxerFFMpeg* muxer_ = nullptr;
    QString muxerOutput_; // removed when a running remux is stopped
    quint64 muxerGeneration_ = 0; // signals of an earlier muxer are ignored
    ScriptUnitDownloader downloader_;
    const QString context_;
    QString id_;
    QString basename_;
    QString filepath_;
    SplitMode splitMode_ = SplitOnFormatChange;
    int category_ = 0;
    quint64 scriptDuration_ = 0;
    QString currentStreamName_;
    int state_ = 0; // 0 idle, 1 running, 2 paused, 3 finished
    // Whether any export file of the job could not be made; signalFinished carries it.
    bool fileFailed_ = false;

    QList<double> downloadParts_;
    QList<double> muxParts_;
    double muxBase_ = 0.0;
    double earlierDownloadShare_ = 0.0;
    quint64 lastScriptPosition_ = 0;
    bool positionPending_ = false;

    NTPTimestamp lastAudioEnd_;
    NTPTimestamp fileStartTime_;
    quint64 fileStartPosition_ = 0;
    QString fileStreamName_;
    NTPRange currentRange_;
    quint16 currentLine_ = 0; // of the last unit; held-back audio is written with its range
    UnitQueues heldBack_;
    UnitQueues subStreamQueues_;
    // Sub-streams that were offered audio in the current line, even audio a stream skipped as
    // before its range: the silence filler is not for them.
    std::set<QString> audioOffered_;
    NTPTimestamp staticAudioOffset_;
    double downloadShare_ = 0.0;

    std::function<void(const _UNIT_ENTRY&)> mixedUnitTap_;
    std::function<void(const NTPTimestamp& from, const NTPTimestamp& to, quint64 ms, bool filler)> silenceTap_;
    int failingMuxerSetUps_ = 0;
};
