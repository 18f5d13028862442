// The video dialog's queries about its tiles and the commands it applies to every tile.
#include "streams/VideoDialog.h"
#include "streams/VideoPlayer.h"

#include "widgets/workstationhelpers.h"

#include <algorithm>

// The tile's id is stripped of its source mark before the comparison but the argument is not, so
// callers must pass the bare id; one that still carries "(S)" or "(L)" finds nothing.
bool VideoDialog::hasStream(const QString& stream) const
{
    for (const QPointer<VideoPlayer>& tile : tiles())
        if (tile && stripSourceMarker(tile->streamId()) == stream)
            return true;
    return false;
}

// Ids come back in slot order without their source marks. Null entries are skipped, so an index in
// this list need not match a slot, and a stream shown in two tiles appears twice.
QStringList VideoDialog::streams() const
{
    QStringList ids;
    for (const QPointer<VideoPlayer>& tile : tiles())
        if (tile)
            ids.append(stripSourceMarker(tile->streamId()));
    return ids;
}

// The first tile in slot order with this bare id answers, even if a later one shows the same
// stream. 0 is also the result when no tile matches.
int VideoDialog::playState(const QString& stream) const
{
    for (const QPointer<VideoPlayer>& tile : tiles())
        if (tile && stripSourceMarker(tile->streamId()) == stream)
            return tile->playState();
    return 0;
}

// The first entry speaks for the whole dialog. If there is none, or it is null, the result is a
// default-constructed timestamp, even when later tiles are playing.
NTPTimestamp VideoDialog::currentPosition() const
{
    const QList<QPointer<VideoPlayer>> all = tiles();
    return all.isEmpty() || !all.front() ? NTPTimestamp() : all.front()->currentPosition();
}

// Builds the union of the tiles' ranges in Unix seconds. Begin starts at the current time and can
// only fall, end starts at 0 and can only rise: tiles covering 400 to 700 and 500 to 900 give 400
// and 900. Without tiles the result is begin = now and end = 0, so callers must expect an end
// before the begin.
void VideoDialog::getRange(double* begin, double* end)
{
    *begin = NTPTimestamp::fromCurrentTime().toUnixTime();
    *end = 0;
    for (const QPointer<VideoPlayer>& tile : tiles()) {
        if (!tile)
            continue;
        // A tile that cannot tell leaves these as they are.
        double tileBegin = *begin;
        double tileEnd = *end;
        tile->getStreamInfo(&tileBegin, &tileEnd);
        *begin = std::min(*begin, tileBegin);
        *end = std::max(*end, tileEnd);
    }
}

// The result has the form "name" "{id1} {id2} ", both parts in quotes and with a space after each
// closing brace. Ids keep their source marks here, unlike in streams(). In single view only that
// tile is listed, although the overview's tiles may still exist.
QString VideoDialog::getDialogState() const
{
    QString state = QStringLiteral("\"%1\" \"").arg(m_name);
    QList<QPointer<VideoPlayer>> shown;
    if (m_singleView.player)
        shown.append(m_singleView.player);
    else
        shown = tiles();
    for (const QPointer<VideoPlayer>& tile : shown)
        if (tile)
            state += QLatin1Char('{') + tile->streamId() + QStringLiteral("} ");
    return state + QLatin1Char('"');
}

// The name doubles as the tiles' presentation group, so existing tiles must be told about a change
// too.
void VideoDialog::setName(const QString& name)
{
    m_name = name;
    for (const QPointer<VideoPlayer>& tile : tiles())
        if (tile)
            tile->setPresentationGroup(name);
}

// -- Applied to every tile

void VideoDialog::forEachTile(const std::function<void(VideoPlayer*)>& apply) const
{
    // The loop runs over the list tiles() returned, so a call that alters the slots does not
    // disturb it. Each guarded pointer is tested just before its turn, because an earlier call may
    // have deleted that tile.
    for (const QPointer<VideoPlayer>& tile : tiles())
        if (tile)
            apply(tile);
}

void VideoDialog::play(int speed)
{
    qDebug("%s %s %d", ZOL_CODE_POSITION, qUtf8Printable(m_name), speed);
    forEachTile([&](VideoPlayer* tile) { tile->play(speed); });
}

void VideoDialog::pause()
{
    qDebug("%s %s", ZOL_CODE_POSITION, qUtf8Printable(m_name));
    forEachTile([&](VideoPlayer* tile) { tile->pause(); });
}

// Tiles go to stand-by and stay in the grid; this does not release them.
void VideoDialog::stop()
{
    qDebug("%s %s", ZOL_CODE_POSITION, qUtf8Printable(m_name));
    forEachTile([&](VideoPlayer* tile) { tile->standBy(); });
}

void VideoDialog::forwardSingleStep()
{
    qDebug("%s %s", ZOL_CODE_POSITION, qUtf8Printable(m_name));
    forEachTile([&](VideoPlayer* tile) { tile->stepForward(); });
}

void VideoDialog::rewindSingleStep()
{
    qDebug("%s %s", ZOL_CODE_POSITION, qUtf8Printable(m_name));
    forEachTile([&](VideoPlayer* tile) { tile->stepBackward(); });
}

void VideoDialog::setSpeed(int speed)
{
    qDebug("%s %s %d", ZOL_CODE_POSITION, qUtf8Printable(m_name), speed);
    forEachTile([&](VideoPlayer* tile) { tile->setSpeed(speed); });
}

void VideoDialog::interpretBreaks(bool interpret)
{
    qDebug("%s %s %d", ZOL_CODE_POSITION, qUtf8Printable(m_name), int(interpret));
    forEachTile([&](VideoPlayer* tile) { tile->interpretBreaks(interpret); });
}

void VideoDialog::setMode(bool limited, double begin, double end)
{
    qDebug("%s %s %d %.3f %.3f", ZOL_CODE_POSITION, qUtf8Printable(m_name), int(limited), begin, end);
    forEachTile([&](VideoPlayer* tile) { tile->setRange(limited, begin, end); });
}

void VideoDialog::positionAbsolute(double seconds)
{
    qDebug("%s %s %.3f", ZOL_CODE_POSITION, qUtf8Printable(m_name), seconds);
    forEachTile([&](VideoPlayer* tile) { tile->positionAbsolute(NTPTimestamp::fromUnixTime(seconds)); });
}

// The target is worked out once from the first tile and then sent to all as an absolute position,
// which also brings tiles that drifted apart together: with the first at 100 s and another at 103
// s, a step of -10 puts both at 90 s.
void VideoDialog::positionRelative(double seconds)
{
    const QList<QPointer<VideoPlayer>> all = tiles();
    // Without a first tile there is no reference position, so no tile is moved.
    if (all.isEmpty() || !all.front())
        return;
    const NTPTimestamp position = NTPTimestamp::fromUnixTime(all.front()->currentPosition().toUnixTime() + seconds);
    qDebug("%s %s %.3f", ZOL_CODE_POSITION, qUtf8Printable(m_name), position.toUnixTime());
    forEachTile([&](VideoPlayer* tile) { tile->positionAbsolute(position); });
}

void VideoDialog::adjustCamera(const QString& command)
{
    qDebug("%s %s %s", ZOL_CODE_POSITION, qUtf8Printable(m_name), qUtf8Printable(command));
    forEachTile([&](VideoPlayer* tile) { tile->adjustCamera(command); });
}

void VideoDialog::updateTime()
{
    forEachTile([&](VideoPlayer* tile) { tile->updateTime(); });
}

void VideoDialog::followPresentationGroup()
{
    forEachTile([&](VideoPlayer* tile) { tile->followPresentationGroup(); });
}

void VideoDialog::setMuted(bool state)
{
    forEachTile([&](VideoPlayer* tile) { tile->setMuted(state); });
}

// Compares the full id including its source mark, unlike hasStream(), so the bare id does not
// match a marked tile. Every tile with that id is switched.
void VideoDialog::setMuted(bool state, const QString& stream)
{
    for (const QPointer<VideoPlayer>& tile : tiles())
        if (tile && tile->streamId() == stream)
            tile->setMuted(state);
}

// A stream of "*" addresses every tile; otherwise the bare id is expected, and all tiles showing
// that stream get the overlay.
void VideoDialog::showTextOverlay(const QString& tmpl, const QString& stream)
{
    for (const QPointer<VideoPlayer>& tile : tiles())
        if (tile && (stream == QLatin1String("*") || stripSourceMarker(tile->streamId()) == stream))
            tile->showTextOverlay(tmpl);
}

void VideoDialog::hideTextOverlay(const QString& tmpl, const QString& stream)
{
    for (const QPointer<VideoPlayer>& tile : tiles())
        if (tile && (stream == QLatin1String("*") || stripSourceMarker(tile->streamId()) == stream))
            tile->hideTextOverlay(tmpl);
}

void VideoDialog::onEscape()
{
    forEachTile([&](VideoPlayer* tile) { tile->onEscape(); });
}
