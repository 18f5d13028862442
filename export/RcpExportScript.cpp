/*
 * Runs one export job as a state machine: download signals come in, data gathers in one temporary
 * file per sub-stream, and closeExportFile turns those into an export file at the script's end or
 * at a split. A lone stream is copied on the spot and the calling slot goes on at once, while a
 * remux is asynchronous and hands control to muxerFinished, which starts the next line or reports
 * the end. The controls therefore check muxer_ to see who starts the next download. Queued units
 * must be written before a file is closed, and the streams must outlive the remux that reads them.
 */
#include "RcpExportScript.h"

#include "ExportFiles_p.h"
#include "ExportNames_p.h"
#include "FileOwnership.h"
#include "MuxerFFMpeg.h"
#include "RcpExportStream.h"
#include "WavFileWriter.h"

#include <QDebug>
#include <QFile>

namespace {

// Also the end test of the WAV copy: a read shorter than this is taken as the last one.
constexpr qint64 kCopyChunk = 65535;

// The whole part of a progress value as a 16-bit count; negative values (a run that starts again
// below the earlier runs) count as 0.
quint16 wholePart(double value)
{
    // Written as a negated comparison so that NaN, which fails every comparison, ends up here too.
    if (!(value > 0.0))
        return 0;
    // Converting a double beyond the range of quint16 is undefined in C++, so the value is capped
    // before the cast.
    if (value >= 65535.0)
        return 65535;
    return quint16(value);
}

} // namespace

// The end marker is an entry whose begin and end both have all 64 bits set; one such timestamp
// alone does not make it a marker.
bool RcpExportScript::_UNIT_ENTRY::isEndOfStream() const
{
    return begin.toHostByteOrder() == ~quint64(0) && end.toHostByteOrder() == ~quint64(0);
}

RcpExportScript::RcpExportScript(const QString& context, QObject* parent)
    : QObject(parent)
    , context_(context)
{
    connect(&downloader_, &ScriptUnitDownloader::downloadFinished, this, &RcpExportScript::slotDownloadFinished);
    connect(&downloader_, &ScriptUnitDownloader::downloadReadyForStart, this,
        &RcpExportScript::slotDownloadReadyForStart);
    connect(&downloader_, &ScriptUnitDownloader::downloadStopAndGo, this, &RcpExportScript::slotDownloadStopAndGo);
    connect(&downloader_, &ScriptUnitDownloader::positionUpdate, this, &RcpExportScript::slotPositionUpdate);
    connect(&downloader_, &ScriptUnitDownloader::nextUnitArrived, this, &RcpExportScript::slotNextUnitArrived);
}

RcpExportScript::~RcpExportScript()
{
    release();
}

QString RcpExportScript::prefix(const char* function) const
{
    // The three values are filled in by a single arg call, so a "%1" inside id_ is not taken for a
    // placeholder.
    return QStringLiteral("[%1] RcpExportScript::%2<%3>").arg(ExportNames::threadText(), QLatin1String(function), id_);
}

// A non-empty basename_ is the mark of an initialized object, which is why an empty one is refused
// and why release clears it. All job state is reset before the script is loaded, so that signals
// raised during loading meet clean values.
bool RcpExportScript::initialize(const QString& id, StreamCategory category, const QString& script,
    const QString& basename, SplitMode splitMode, const QString& filepath, int staticAudioOffsetMS,
    double downloadProgressPart)
{
    const QString thread = ExportNames::threadText();
    if (!basename_.isEmpty()) {
        qWarning().noquote() << QStringLiteral("[%1] RcpExportScript::initialize<%2>() Already initialized.").arg(thread, id);
        return false;
    }
    if (basename.isEmpty()) {
        qWarning().noquote() << QStringLiteral("[%1] RcpExportScript::initialize<%2>() Invalid basename.").arg(thread, id);
        return false;
    }
    basename_ = basename;
    splitMode_ = splitMode;
    filepath_ = filepath;
    id_ = id;
    category_ = category;
    downloadParts_.clear();
    muxParts_.clear();
    muxBase_ = 0.0;
    earlierDownloadShare_ = 0.0;
    lastScriptPosition_ = 0;
    lastAudioEnd_ = NTPTimestamp();
    // A negative offset is built as zero minus its size: -40 becomes NTPTimestamp() minus 40 ms.
    // Widening to qint64 before negating keeps the lowest int value from overflowing.
    staticAudioOffset_ = staticAudioOffsetMS >= 0
        ? NTPTimestamp::fromMilliseconds(quint64(staticAudioOffsetMS))
        : NTPTimestamp() - NTPTimestamp::fromMilliseconds(quint64(-qint64(staticAudioOffsetMS)));
    downloadShare_ = downloadProgressPart;
    currentRange_ = NTPRange();
    heldBack_.clear();
    subStreamQueues_.clear();
    audioOffered_.clear();
    fileFailed_ = false;
    if (!downloader_.downLoadToSignalSlot(context_, script, true)) {
        qWarning().noquote() << QStringLiteral("[%1] RcpExportScript::initialize<%2>() Load script failed.").arg(thread, id);
        return false;
    }
    qDebug().noquote() << QStringLiteral("Script %1 initialized [basename=%2, filepath=%3]").arg(id, basename, filepath);
    // Lets the next slotPositionUpdate pass its position on once; after that signalPositionUpdate
    // comes from recordScriptPosition, together with progress.
    positionPending_ = true;
    return true;
}

// Leaves the object in state 3, so later calls of start, pause and stop end in repeatFinished and
// do not touch the unloaded downloader.
bool RcpExportScript::release()
{
    if (state_ == 1 || state_ == 2)
        downloader_.stop();
    // The muxer goes first: it reads the temporary files that releaseStreams gives up, and
    // deleting it waits for its thread.
    deleteMuxer();
    releaseStreams();
    basename_.clear();
    splitMode_ = SplitOnFormatChange;
    filepath_.clear();
    id_.clear();
    category_ = 0;
    currentStreamName_.clear();
    fileStreamName_.clear();
    scriptDuration_ = 0;
    fileStartTime_ = NTPTimestamp();
    currentRange_ = NTPRange();
    heldBack_.clear();
    subStreamQueues_.clear();
    audioOffered_.clear();
    fileStartPosition_ = 0;
    state_ = 3;
    positionPending_ = false;
    return downloader_.unload();
}

// ---- Controls ----

bool RcpExportScript::repeatFinished()
{
    // While the last remux runs its finished still comes; until then there is no outcome to repeat.
    if (!muxer_)
        emit signalFinished(!fileFailed_);
    // True also when nothing was emitted: the call counts as accepted and the signal follows from
    // muxerFinished.
    return true;
}

// Serves both a first start and the resumption of a pause. A start while already running is
// answered with signalStarted(true) and changes nothing.
bool RcpExportScript::start()
{
    if (state_ == 3)
        return repeatFinished();
    if (state_ != 0 && state_ != 2) {
        emit signalStarted(true);
        return false;
    }
    if (muxer_) {
        // A split is being remuxed: muxerFinished starts the next line's download.
        state_ = 1;
        emit signalStarted(false);
        return true;
    }
    // Opens a new progress part before the downloader runs, because its signals are direct calls
    // and may report positions at once. If the start fails, the part stays 0 and adds nothing to
    // the sum.
    beginDownloadRun();
    if (!downloader_.start()) {
        emit signalStarted(true);
        return false;
    }
    state_ = 1;
    emit signalStarted(false);
    return true;
}

// Valid only while running. During a remux only state_ changes, and muxerFinished sees it and
// leaves the next download to start.
bool RcpExportScript::pause()
{
    if (state_ == 3)
        return repeatFinished();
    if (state_ != 1) {
        emit signalSuspend(true);
        return false;
    }
    // During a split's remux the downloader waits at the line change already; a pause of it there
    // would resume the new line from positions it never had.
    if (!muxer_ && !downloader_.pause()) {
        emit signalSuspend(true);
        return false;
    }
    state_ = 2;
    emit signalSuspend(false);
    return true;
}

// Works from running and from paused. A remux in progress is not cancelled: it completes its file,
// and muxerFinished then releases the streams.
bool RcpExportScript::stop()
{
    if (state_ == 3)
        return repeatFinished();
    if ((state_ != 1 && state_ != 2) || !downloader_.stop()) {
        emit signalStopped(true);
        return false;
    }
    // The download starts again at the first line: what the unfinished export file holds goes, so
    // that a later start exports afresh. Streams handed to a remux belong to it until it ends.
    if (!muxer_)
        releaseStreams();
    fileStartTime_ = NTPTimestamp();
    fileStartPosition_ = 0;
    fileStreamName_.clear();
    // The progress parts are kept on purpose of continuity: after a restart the new run adds
    // nothing until it passes the position already counted, so the reported percentage does not
    // drop.
    resetLineState();
    state_ = 0;
    emit signalStopped(false);
    return true;
}

// ---- Queries ----

bool RcpExportScript::getDuration(quint64& ms) const
{
    // 0 stands for "not known yet"; the value arrives with slotDownloadReadyForStart.
    ms = scriptDuration_;
    return ms != 0;
}

bool RcpExportScript::getActStreamName(QString& name) const
{
    name = currentStreamName_;
    return !name.isEmpty();
}

// Prefers the first video sub-stream and falls back to the first audio one. scriptPosMS is set
// even when the result is false, while absStreamPos is then left untouched.
bool RcpExportScript::getActStreamPosition(quint64& scriptPosMS, NTPTimestamp& absStreamPos) const
{
    scriptPosMS = lastScriptPosition_;
    RcpExportStream* stream = streams_.value(QStringLiteral("video:0"));
    if (!stream)
        stream = streams_.value(QStringLiteral("audio:0"));
    if (!stream)
        return false;
    absStreamPos = NTPTimestamp::fromMilliseconds(stream->finished_ ? stream->unitEnd_ : stream->unitBegin_);
    return true;
}

// Creates the stream on first use and applies the range on each call, so a stream carried over a
// line change gets the new line's range. The map's pointer is valid until releaseStreams; callers
// should not keep it beyond that.
RcpExportStream* RcpExportScript::getStream(const QString& subStreamId, NTPRange range)
{
    RcpExportStream* stream = streams_.value(subStreamId);
    if (!stream) {
        stream = new RcpExportStream(basename_, subStreamId, filepath_, this);
        streams_.insert(subStreamId, stream);
        stream->initialize();
    }
    stream->setRange(range);
    return stream;
}

QString& RcpExportScript::createFilePathName(const QString& basename, QString& result, const QString& filepath,
    quint64 lengthMs, const QString& streamName, NTPTimestamp fileStart, const QString& ext)
{
    result = ExportNames::exportFilePath(
        basename, filepath, lengthMs, streamName, fileStart, ext, QStringLiteral("RcpExportScript"));
    return result;
}

// ---- Downloader ----

void RcpExportScript::slotDownloadReadyForStart(
    quint64 /*scriptPosMS*/, quint64 scriptTimeMS, quint16 scriptLine, const QString& curStreamId)
{
    scriptDuration_ = scriptTimeMS;
    currentStreamName_ = curStreamId;
    if (scriptLine == 1)
        emit signalLoaded(false);
}

void RcpExportScript::slotPositionUpdate(quint64 scriptPosMS, quint64 /*scriptTimeMS*/, quint16 /*scriptLine*/,
    const QString& /*curStreamId*/, const QString& curSubStreamId, const NTPTimestamp& absStreamPos)
{
    RcpExportStream* stream = getStream(curSubStreamId, currentRange_);
    stream->unitBegin_ = absStreamPos.toMilliseconds();
    if (positionPending_) {
        positionPending_ = false;
        emit signalPositionUpdate(scriptPosMS, absStreamPos);
    }
}

void RcpExportScript::slotDownloadFinished(bool error, const QString& errortext)
{
    state_ = 3;
    // A download error is answered with signalLoaded(true) and ends the slot before any export
    // file is closed.
    if (error) {
        qWarning().noquote() << prefix("slotDownloadFinished") + QStringLiteral("() Download script failed: ") + errortext;
        emit signalLoaded(true);
        return;
    }
    lastScriptPosition_ = scriptDuration_;
    // The last unit begins before the end: the download side takes its whole share now.
    updateDownloadPart(scriptDuration_, true);
    qDebug().noquote() << prefix("slotDownloadFinished") + QStringLiteral("() Download script succeeded");
    // Order matters: the mixer's queue and the held-back audio must reach the temporary files
    // before closeExportFile reads them.
    drainMixingQueues();
    writeHeldBackAtLineEnd();
    // False means that no remux runs and no muxer signal will follow, so the end is reported here.
    // Otherwise muxerFinished reports it.
    if (!closeExportFile("slotDownloadFinished", scriptDuration_ - fileStartPosition_, true))
        emit signalFinished(!fileFailed_);
}

// At a line change the file either goes on with the same streams or is closed and a new one begun.
// While a remux runs the next download is not started here, since the streams are still being
// read.
void RcpExportScript::slotDownloadStopAndGo(quint64 scriptPosMS, quint64 scriptTimeMS, quint16 scriptLine,
    const QString& curStreamId, bool bSDPWillChange)
{
    drainMixingQueues();
    writeHeldBackAtLineEnd();
    if (bSDPWillChange || splitMode_ == SplitEveryLine) {
        if (closeExportFile("slotDownloadStopAndGo", scriptPosMS - fileStartPosition_, false)) {
            resetLineState();
            fileStartTime_ = NTPTimestamp();
            return; // muxerFinished continues the download
        }
        // Without a remux nobody needs the temporary files any more, so the next file can begin at
        // once with its own start position and stream name.
        releaseStreams();
        fileStartTime_ = NTPTimestamp();
        fileStartPosition_ = scriptPosMS;
        fileStreamName_ = curStreamId;
    }
    // Matters when the export file continues across the line: the streams stay but treat the next
    // unit as the first of a line. After a split the map is empty and the loop does nothing.
    for (RcpExportStream* stream : qAsConst(streams_)) {
        stream->ignored_ = false;
        stream->firstUnit_ = true;
        stream->lastBeginSet_ = false;
    }
    resetLineState();
    // Paused or stopped meanwhile: the next start goes on from here.
    if (state_ != 1)
        return;
    beginDownloadRun();
    if (!downloader_.start())
        qWarning().noquote() << prefix("slotDownloadStopAndGo")
                + QStringLiteral("(%1, %2, %3, %4, %5) start next download failed")
                      .arg(scriptPosMS)
                      .arg(scriptTimeMS)
                      .arg(scriptLine)
                      .arg(curStreamId, bSDPWillChange ? QStringLiteral("true") : QStringLiteral("false"));
}

// Discards whatever is still queued, so at a line change it has to come after drainMixingQueues
// and writeHeldBackAtLineEnd.
void RcpExportScript::resetLineState()
{
    lastAudioEnd_ = NTPTimestamp();
    currentRange_ = NTPRange();
    heldBack_.clear();
    subStreamQueues_.clear();
    audioOffered_.clear();
}

void RcpExportScript::writeHeldBackAtLineEnd()
{
    // Audio of a video line whose video never came: written with the line's own range.
    if (heldBack_.empty())
        return;
    // currentLine_ still names the line that has just ended, because it follows the last unit. The
    // downloader is asked for the range only when no unit has set currentRange_.
    const NTPRange range = currentRange_.isEmpty() ? downloader_.getRangeOfScriptLine(currentLine_) : currentRange_;
    writeHeldBack(range);
}

// The streams leave the map immediately, but the objects live until the event loop runs, so a call
// still on the stack inside one of them can return.
void RcpExportScript::releaseStreams()
{
    for (RcpExportStream* stream : qAsConst(streams_)) {
        stream->disconnect();
        stream->release();
        stream->deleteLater();
    }
    streams_.clear();
}

// ---- Export files ----

void RcpExportScript::fileFailed(const char* slotName, const char* what)
{
    // Stays set for the rest of the job: one failed split makes the final signalFinished carry
    // false, though later files are still exported.
    fileFailed_ = true;
    qWarning().noquote() << QStringLiteral("[%1] RcpExportScript::%2<%3>(): %4")
                                .arg(ExportNames::threadText(), QLatin1String(slotName), id_, QLatin1String(what));
}

// Picks the container from the set of streams. A lone MPEG-4 video or A-law stream is written
// here, leaves extension empty and gives false; A-law audio beside video gives "mp4"; a lone
// MPEG-2 video gives "mpeg". With no streams nothing is written and the result is false.
bool RcpExportScript::closeExportFile(const char* slotName, quint64 lengthMs, bool finalFinish)
{
    QString extension;
    const QString mp4 = QStringLiteral("mp4");
    const int count = streams_.size();
    for (RcpExportStream* stream : qAsConst(streams_)) {
        switch (stream->mediaType_) {
        case EXPORT_MEDIA_MPEG4_VIDEO:
            if (count == 1) {
                stream->ignored_ = true;
                QString name;
                createFilePathName(basename_, name, filepath_, lengthMs, fileStreamName_, fileStartTime_,
                    QStringLiteral("m4v"));
                if (!copyM4vFile(stream, name))
                    fileFailed(slotName, "Creating export file failed");
            } else if (extension.isEmpty()) {
                extension = mp4;
            }
            break;
        case EXPORT_MEDIA_PCMA:
            // The media type alone is not enough: a PCMA stream whose codec is no longer A-law
            // cannot be copied as A-law and is remuxed even when it is alone.
            if (stream->codecId_ == AV_CODEC_ID_PCM_ALAW) {
                if (count == 1) {
                    stream->ignored_ = true;
                    QString name;
                    createFilePathName(basename_, name, filepath_, lengthMs, fileStreamName_, fileStartTime_,
                        QStringLiteral("wav"));
                    if (!writeWavFile(stream, name))
                        fileFailed(slotName, "Creating export file failed");
                } else {
                    // Assigned without a check, unlike the video cases, so "mpeg" chosen earlier
                    // in the loop gives way to "mp4" once such audio is present.
                    extension = mp4;
                }
            } else if (extension.isEmpty()) {
                extension = mp4;
            }
            break;
        case EXPORT_MEDIA_PCM_S16BE:
        case EXPORT_MEDIA_MPEG_AUDIO:
            extension = mp4;
            break;
        case EXPORT_MEDIA_MPEG2_VIDEO:
            // Keeps an "mp4" that an audio stream has already asked for.
            if (extension.isEmpty())
                extension = QStringLiteral("mpeg");
            break;
        default:
            if (extension.isEmpty())
                extension = mp4;
            break;
        }
    }
    if (extension.isEmpty())
        return false;
    return startRemux(slotName, extension, lengthMs, finalFinish);
}

bool RcpExportScript::copyM4vFile(RcpExportStream* stream, const QString& fileName)
{
    // Ends the stream's writing before its temporary file is opened for reading.
    stream->finished();
    QFile source(stream->tempFilePath_);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    // A copy, because createFile takes the name by address; the removal below uses this same
    // variable and so hits the file that was created.
    QString path = fileName;
    FileDescriptor target = ExportFiles::createFile(&path);
    if (!target.isValid())
        return false;
    bool ok = true;
    while (ok && !source.atEnd()) {
        const QByteArray chunk = source.read(kCopyChunk);
        // An empty chunk before the end of the source is a read error and fails the copy. An empty
        // source skips the loop and gives an empty file.
        ok = !chunk.isEmpty() && ExportFiles::writeAll(target.get(), chunk.constData(), size_t(chunk.size()));
    }
    // close stands on the left so that it runs after a failed copy too, and its own failure makes
    // the file count as failed.
    ok = target.close() && ok;
    if (!ok)
        ExportFiles::removeFile(path);
    return ok;
}

bool RcpExportScript::writeWavFile(RcpExportStream* stream, const QString& fileName)
{
    QFile source(stream->tempFilePath_);
    if (stream->tempFilePath_.isEmpty() || !source.open(QIODevice::ReadOnly))
        return false;
    WavFileWriter writer(fileName, stream->clockRate_);
    if (!writer.open())
        return false;
    QByteArray chunk;
    // A source of 140000 bytes is read as 65535, 65535 and 8930, and the short third chunk ends
    // the loop. If the size is an exact multiple, one more read comes back empty and ends it.
    do {
        chunk = source.read(kCopyChunk);
        if (chunk.isEmpty())
            break;
        if (writer.putData(chunk.constData(), chunk.size()) != chunk.size())
            break;
    } while (chunk.size() == kCopyChunk);
    writer.close();
    return true;
}

bool RcpExportScript::startRemux(const char* slotName, const QString& extension, quint64 lengthMs, bool finalFinish)
{
    // One remux at a time: muxer_, muxerOutput_ and the generation describe a single run.
    if (muxer_) {
        fileFailed(slotName, "Initialize Muxing failed");
        return false;
    }
    muxer_ = new MuxerFFMpeg;
    muxer_->setParent(this); // a deleteLater still pending goes with the script
    // Both lambdas capture this number by value. If this muxer gets 1 and deleteMuxer raises the
    // counter to 2, a finished still queued with 1 is dropped, and the next muxer gets 3.
    const quint64 generation = ++muxerGeneration_;
    connect(muxer_, &MuxerFFMpeg::finished, this,
        [this, generation](const QStringList& files, bool isFinal, bool success) {
            // A muxer deleted at release may still have its finished queued.
            if (generation == muxerGeneration_)
                muxerFinished(files, isFinal, success);
        });
    connect(muxer_, &MuxerFFMpeg::progress, this, [this, generation](double percent) {
        if (generation == muxerGeneration_)
            muxerProgress(percent);
    });
    // Each set-up uses up one requested failure; initialize is then skipped by the short circuit.
    const bool failSetUp = failingMuxerSetUps_ > 0;
    failingMuxerSetUps_ -= failSetUp ? 1 : 0;
    if (failSetUp || !muxer_->initialize(extension, basename_, filepath_, lengthMs, fileStreamName_, fileStartTime_)) {
        fileFailed(slotName, "Initialize Muxing failed");
        deleteMuxer(); // so that the next split can have one
        return false;
    }
    // Stored only after a successful set-up, so deleteMuxer has no file to remove when initialize
    // failed.
    muxerOutput_ = muxer_->outputFileName();
    int added = 0;
    for (RcpExportStream* stream : qAsConst(streams_)) {
        // Called for ignored streams too; only the others are offered to the muxer, and only those
        // it accepts are counted.
        stream->finished();
        if (!stream->ignored_ && muxer_->addFile(stream->tempFilePath_, stream->codecId_, stream->frameRate_))
            ++added;
    }
    if (added == 0) {
        deleteMuxer(); // its empty output goes with it
        return false;
    }
    // finalFinish comes back with the finished signal and tells muxerFinished whether to report
    // the end or go on with the next line.
    muxer_->startMuxer(QStringList(), finalFinish);
    return true;
}

void RcpExportScript::deleteMuxer()
{
    if (!muxer_)
        return;
    ++muxerGeneration_;
    // Stops a running copy and waits for its thread. Until muxerFinished the output is no export
    // file of this job, even when the copy happened to end just now.
    delete muxer_;
    muxer_ = nullptr;
    // Done after the delete, when the muxer's thread has ended and can no longer write to the
    // file.
    if (!muxerOutput_.isEmpty())
        ExportFiles::removeFile(muxerOutput_);
    muxerOutput_.clear();
}

// Reached through the queued finished signal. It clears away the remux, then reports the end of
// the job or starts the download that slotDownloadStopAndGo left waiting.
void RcpExportScript::muxerFinished(const QStringList& transcodedFiles, bool finalFinish, bool success)
{
    if (success)
        updateMuxPart(100.0, true); // the remux's whole weight, also where its last report fell short
    else
        fileFailed_ = true;
    for (int i = transcodedFiles.size() - 1; i >= 0; --i) {
        const QString& file = transcodedFiles.at(i);
        // A file that is already gone is no error, so only an existing one that resists removal is
        // logged.
        if (QFile::exists(file) && !QFile::remove(file))
            qWarning().noquote() << QStringLiteral("[%1] RcpExportScript::muxerFinished() Delete temporary stream file %2 failed")
                                        .arg(ExportNames::threadText(), file);
    }
    releaseStreams();
    if (muxer_) {
        ++muxerGeneration_;
        muxer_->deleteLater();
        muxer_ = nullptr;
        // Forgotten without being removed: the output is now an export file, and a later
        // deleteMuxer must not delete it.
        muxerOutput_.clear();
    }
    if (finalFinish) {
        // muxer_ is null by now, so a start called from a connected handler can repeat the
        // outcome.
        emit signalFinished(!fileFailed_);
        return;
    }
    // Paused or stopped during the remux: the next start continues.
    if (state_ != 1)
        return;
    beginDownloadRun();
    if (!downloader_.start())
        qWarning().noquote() << QStringLiteral("[%1] RcpExportScript::muxerFinished() start next download failed")
                                    .arg(ExportNames::threadText());
}

// ---- Progress ----

void RcpExportScript::beginDownloadRun()
{
    // Positions count from the script's start, so a new run must subtract what earlier runs
    // reported. With a share of 0.5 and a pause at 40 %, the first part is 20; at 60 % the second
    // is 30 - 20 = 10, and the sum is 30.
    double sum = 0.0;
    for (double part : qAsConst(downloadParts_))
        sum += part;
    earlierDownloadShare_ = sum;
    downloadParts_.append(0.0);
}

// The position is stored for each call, but the signal goes out only when the progress has grown,
// which limits it to roughly one per point.
void RcpExportScript::recordScriptPosition(quint64 scriptPosMS, const NTPTimestamp& absTime)
{
    lastScriptPosition_ = scriptPosMS;
    if (updateDownloadPart(scriptPosMS, false))
        emit signalPositionUpdate(scriptPosMS, absTime);
}

bool RcpExportScript::updateDownloadPart(quint64 scriptPosMS, bool anyGrowth)
{
    // Without a duration or a positive share the download adds nothing.
    if (scriptDuration_ == 0 || !(downloadShare_ > 0.0))
        return false;
    if (downloadParts_.isEmpty())
        downloadParts_.append(0.0);
    // Position 30000 of 120000 with a share of 0.8 gives 0.25 * 0.8 * 100 = 20 points, less what
    // earlier runs hold.
    const double v = double(scriptPosMS) / double(scriptDuration_) * downloadShare_ * 100.0 - earlierDownloadShare_;
    // The added 0.5 avoids reports for tiny steps over a whole number: after 3.2 the value must
    // reach 4, after 3.6 it must reach 5. v is compared with the last reported value, so small
    // steps still add up.
    const bool grew = anyGrowth ? v > downloadParts_.last() : wholePart(v) > wholePart(downloadParts_.last() + 0.5);
    if (!grew)
        return false;
    downloadParts_.last() = v;
    emitProgress();
    return true;
}

void RcpExportScript::muxerProgress(double percent)
{
    updateMuxPart(percent, false);
}

void RcpExportScript::updateMuxPart(double percent, bool anyGrowth)
{
    // True on the first report of a remux. Its base is the sum of the download parts added since
    // the previous one: parts 20 and 10 give 30. muxParts_ is filled to the same length, so later
    // reports keep that base and update the last entry.
    if (downloadParts_.size() > muxParts_.size()) {
        muxBase_ = 0.0;
        for (int i = muxParts_.size(); i < downloadParts_.size(); ++i) {
            muxBase_ += downloadParts_.at(i);
            muxParts_.append(0.0);
        }
    }
    if (muxParts_.isEmpty() || !(downloadShare_ > 0.0))
        return;
    // Scales the remux to the share the download leaves over. With a share of 0.8 the factor is 1
    // / 0.8 - 1 = 0.25, so a base of 80 yields 10 points at 50 percent and 20 at the end, 100 in
    // total. A share of 1 gives the remux no weight.
    const double v = (1.0 / downloadShare_ - 1.0) * (percent / 100.0 * muxBase_);
    const bool grew = anyGrowth ? v > muxParts_.last() : wholePart(v) > wholePart(muxParts_.last() + 0.5);
    if (grew) {
        muxParts_.last() = v;
        emitProgress();
    }
}

void RcpExportScript::emitProgress()
{
    double sum = 0.0;
    for (double part : qAsConst(downloadParts_))
        sum += part;
    for (double part : qAsConst(muxParts_))
        sum += part;
    // The fraction is cut off after summing, not per part: 79.6 and 10.2 report 89. The cap holds
    // the result at 100 should the parts add up to more.
    emit signalProgress(qMin<quint16>(wholePart(sum), 100));
}
