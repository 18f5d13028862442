/*
 * Copies one chosen recording into a private record session by letting the downloader play a
 * script. The verbs change m_state and drive the downloader, whose signals come back to
 * onDownloadReady, onPositionUpdate and onDownloadFinished. The order is choose, then optionally a
 * range or a start, then play: the script is loaded without a range, and the requested one is
 * applied when the download comes ready. sendInfo reports from the members, so these must be up to
 * date before it is called.
 */
#include "streams/LocalRecord.h"

#include "widgets/workstationhelpers.h"

#include "NTPRange.h"
#include "UserContext.h"

namespace workstation {

namespace {

const char* trueFalse(bool value)
{
    return value ? "true" : "false";
}

} // namespace

LocalRecord::LocalRecord(QObject* parent)
    : QObject(parent)
    , m_name(QStringLiteral("LOCAL_RECORD"))
{
    connect(&m_downloader, &ScriptUnitDownloader::downloadReadyForStart, this, &LocalRecord::onDownloadReady);
    connect(&m_downloader, &ScriptUnitDownloader::downloadFinished, this, &LocalRecord::onDownloadFinished);
    connect(&m_downloader, &ScriptUnitDownloader::positionUpdate, this, &LocalRecord::onPositionUpdate);
}

LocalRecord::~LocalRecord() = default;

bool LocalRecord::isChosen(const QString& stream)
{
    if (stream == m_stream)
        return true;
    emit streamStateChanged(m_name, stream, 3);
    return false;
}

void LocalRecord::chooseStream(const QString& stream)
{
    qDebug("%s %s chooseStream %s", ZOL_CODE_POSITION, qUtf8Printable(m_name), qUtf8Printable(stream));
    // Choosing again while something is chosen, even the same stream, ends the running copy first
    // and reports state 3 for the old id before the new one is set.
    if (m_state != 3)
        releaseStream(m_stream);
    // A range or interval given before any choice belongs to no copy.
    clearSettings();
    m_state = 0;
    m_stream = stream;
    sendInfo(15);
}

void LocalRecord::close()
{
    if (m_state != 3)
        releaseStream(m_stream);
    clearSettings();
}

void LocalRecord::releaseStream(const QString& stream)
{
    qDebug("%s %s releaseStream %s", ZOL_CODE_POSITION, qUtf8Printable(m_name), qUtf8Printable(stream));
    unload();
    release();
}

void LocalRecord::unload()
{
    // Clearing the flag cancels an unload still queued by releaseInsideDownloader. Without this, a
    // stream chosen and played before the event loop runs would have its new script unloaded by
    // the old request.
    m_unloadPending = false;
    m_downloader.unload();
}

void LocalRecord::releaseInsideDownloader()
{
    // The downloader goes on with its script after the signal that led here: unload it afterwards,
    // unless a new choice has done so already.
    m_unloadPending = true;
    // The lambda is bound to this object, so Qt drops it if the object is destroyed before the
    // event loop gets there.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_unloadPending)
                unload();
        },
        Qt::QueuedConnection);
    release();
}

void LocalRecord::clearSettings()
{
    m_start = 0;
    m_end = 0;
    m_position = 0;
    m_positionSet = false;
    m_rangeSet = false;
    m_positionInterval = 0;
}

void LocalRecord::release()
{
    m_state = 3;
    clearSettings();
    // Sent while m_stream still holds the id, so that the client learns which stream was released;
    // the id is cleared only afterwards.
    sendInfo(8);
    m_stream.clear();
}

void LocalRecord::play(const QString& stream)
{
    qDebug("%s %s play %s", ZOL_CODE_POSITION, qUtf8Printable(m_name), qUtf8Printable(stream));
    if (!isChosen(stream))
        return;
    // From pause the loaded script goes on if the downloader can start it. From standing by the
    // script is loaded anew, with the range or start given so far. While copying nothing changes
    // and the client just gets the current values again.
    switch (m_state) {
    case 2:
        m_state = 1;
        // A pause while standing by left nothing to resume, and nothing comes ready by itself.
        if (!m_downloader.start() && m_downloader.state() != ScriptUnitDownloader::eLoading)
            download();
        break;
    case 0:
    case 3:
        download();
        break;
    default:
        break;
    }
    sendInfo(14);
}

void LocalRecord::download()
{
    unload();
    // An empty range: the downloader takes the whole recorded range of the stream.
    // Stream ids take their mark in either case; the script names a central recording "(S)" only.
    QString stream = m_stream;
    // In "abc(s)" the size is 6, so index 4, the letter between the brackets, is replaced.
    if (stream.endsWith(QLatin1String("(s)")))
        stream.replace(stream.size() - 2, 1, QLatin1Char('S'));
    const QString line = QStringLiteral("{%1} 100 0 0.00 0.00 0\n").arg(stream);
    qDebug("%s %s script line %s", ZOL_CODE_POSITION, qUtf8Printable(m_name), qUtf8Printable(line.trimmed()));
    m_downloader.downLoadToPrivateRecordSession(*UserContext::getInstance(), line);
    m_state = 1;
}

void LocalRecord::pause(const QString& stream)
{
    qDebug("%s %s pause %s", ZOL_CODE_POSITION, qUtf8Printable(m_name), qUtf8Printable(stream));
    if (!isChosen(stream))
        return;
    m_state = 2;
    m_downloader.pause();
    sendInfo(10);
}

void LocalRecord::stop(const QString& stream)
{
    qDebug("%s %s stop %s", ZOL_CODE_POSITION, qUtf8Printable(m_name), qUtf8Printable(stream));
    if (!isChosen(stream))
        return;
    // The range and start settings survive a stop, so a later play copies the same part again.
    // They are cleared by a release or a new choice.
    m_state = 0;
    m_downloader.stop();
    sendInfo(10);
}

void LocalRecord::positionAbsolute(const QString& stream, double unixSeconds)
{
    qDebug("%s %s positionAbsolute %s %.2f", ZOL_CODE_POSITION, qUtf8Printable(m_name), qUtf8Printable(stream),
        unixSeconds);
    if (!isChosen(stream))
        return;
    // A range takes precedence over a single start, and a copy that is running or paused is not
    // moved: in those cases m_position stays as it was and is merely reported again.
    if (m_state == 0 && !m_rangeSet) {
        m_positionSet = true;
        m_start = unixSeconds;
        m_position = unixSeconds;
    }
    sendInfo(2);
}

void LocalRecord::setMode(const QString& stream, bool limited, double from, double to)
{
    qDebug("%s %s setMode %s %s %.2f %.2f", ZOL_CODE_POSITION, qUtf8Printable(m_name), qUtf8Printable(stream),
        trueFalse(limited), from, to);
    if (!isChosen(stream))
        return;
    m_rangeSet = true;
    m_start = from;
    m_end = to;
    m_position = from;
    sendInfo(1);
}

void LocalRecord::positionUpdate(const QString& stream, int ms)
{
    qDebug("%s %s positionUpdate %s %d", ZOL_CODE_POSITION, qUtf8Printable(m_name), qUtf8Printable(stream), ms);
    if (!isChosen(stream))
        return;
    // 0 asks for no more reports; the downloader would report every 20 ms instead.
    m_positionInterval = qMax(ms, 0);
    // The interval is stored as well as passed on, because onDownloadReady hands it to the
    // downloader again for a script loaded later.
    if (m_positionInterval > 0)
        m_downloader.updatePositionEveryMS(unsigned(m_positionInterval));
}

// The flags are added up: 15 sends all the lines, 14 leaves out range and mode, 10 is position and
// state. The mute line goes out last, once per call.
void LocalRecord::sendInfo(int flags)
{
    qDebug("%s %s type: %d", ZOL_CODE_POSITION, qUtf8Printable(m_name), flags);
    if (flags & 1)
        emit streamRangeChanged(m_name, m_stream, m_start, m_end);
    if (flags & 2)
        emit streamPosChanged(m_name, m_stream, m_position);
    if (flags & 4)
        emit streamSpeedChanged(m_name, m_stream, 100);
    if (flags & 8)
        emit streamStateChanged(m_name, m_stream, m_state);
    if (flags & 1)
        emit streamModeChanged(m_name, m_stream, false, false);
    if (flags & 15)
        emit streamMuteStateChanged(m_name, m_stream, true);
}

void LocalRecord::onDownloadReady(quint64 scriptPosMS, quint64 scriptTimeMS, quint16 scriptLine, const QString& curStreamId)
{
    qDebug("%s %s download ready %llu %llu line %u %s", ZOL_CODE_POSITION, qUtf8Printable(m_name), scriptPosMS,
        scriptTimeMS, unsigned(scriptLine), qUtf8Printable(curStreamId));
    // Starts from the range of the script line. A start position replaces just its beginning,
    // while a full range replaces both ends and so wins if both were given. The change must be
    // made before start, which begins the copy.
    NTPRange range = m_downloader.getRangeOfScriptLine(scriptLine);
    if (m_positionSet)
        range.begin = NTPTimestamp::fromUnixTime(m_start);
    if (m_rangeSet)
        range = NTPRange(NTPTimestamp::fromUnixTime(m_start), NTPTimestamp::fromUnixTime(m_end));
    m_downloader.modifyRangeOfScriptLine(scriptLine, range);
    m_position = m_start;
    if (!m_downloader.start()) {
        qDebug("%s %s releaseStream %s", ZOL_CODE_POSITION, qUtf8Printable(m_name), qUtf8Printable(m_stream));
        // This runs inside a signal of the downloader, so its script must not be unloaded
        // directly. The return skips the report, since release has already sent state 3.
        releaseInsideDownloader();
        return;
    }
    sendInfo(10);
    if (m_positionInterval > 0)
        m_downloader.updatePositionEveryMS(unsigned(m_positionInterval));
}

void LocalRecord::onPositionUpdate(quint64 scriptPosMS, quint64 scriptTimeMS, quint16 scriptLine,
    const QString& curStreamId, const QString& curSubStreamId, const NTPTimestamp& absStreamPos)
{
    Q_UNUSED(scriptPosMS)
    Q_UNUSED(scriptTimeMS)
    Q_UNUSED(scriptLine)
    Q_UNUSED(curStreamId)
    Q_UNUSED(curSubStreamId)
    // The rest of a released copy's last report.
    if (m_unloadPending)
        return;
    // Stored even when the report is suppressed below, so that a later sendInfo with flag 2
    // carries the current position.
    m_position = absStreamPos.toUnixTime();
    // The downloader's timer runs on after a position interval of 0: its reports are not wanted.
    if (m_positionInterval == 0 && m_downloader.positionIntervalMs() > 0)
        return;
    sendInfo(2);
}

void LocalRecord::onDownloadFinished(bool error, const QString& errortext)
{
    qDebug("%s %s download finished %s %s", ZOL_CODE_POSITION, qUtf8Printable(m_name), trueFalse(error),
        qUtf8Printable(errortext));
    m_state = 0;
    if (error) {
        qWarning("%s DownloadError: %s", ZOL_CODE_POSITION, qUtf8Printable(errortext));
        qDebug("%s %s releaseStream %s", ZOL_CODE_POSITION, qUtf8Printable(m_name), qUtf8Printable(m_stream));
        releaseInsideDownloader();
    }
    sendInfo(10);
}

} // namespace workstation
