/*
 * Turns the units of one sub-stream into a temporary file: video payload is written through, with
 * one flag set for MPEG-2, while audio is decoded to PCM and encoded to AAC. initialize picks the
 * path, and the file is opened with the first unit that needs it. onUnit reads the SDP, holds the
 * stream to one media type and hands over to onVideoUnit or onAudioUnit. The range should be set
 * before the first audio unit, which encodeFirstUnit fits to it. finished closes the file and
 * leaves it on disk; release deletes it and resets the state.
 */
#include "RcpExportStream.h"

#include "AACEncoderThread_p.h"
#include "ExportFiles_p.h"
#include "ExportNames_p.h"
#include "FileOwnership.h"

#include "mixer/Decoder.h"
#include "mixer/G711.h"
#include "mixer/MixerUtil.h"

#include "Configuration.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

// One row per media type, tested top to bottom against the rtpmap encoding name.
struct MediaTypeRow
{
    ZOL_EXPORT_MEDIA_TYPE type;
    // The second name may be null and is then passed over.
    const char* names[2];
    AVCodecID codecId;
    bool audio;
};

// The order matters because a name may match anywhere in the encoding: MP2V also contains MP2, so
// the video row has to stand before the MPEG audio row.
const MediaTypeRow kMediaTypes[] = {
    { EXPORT_MEDIA_MPEG2_VIDEO, { "MP2V", "MPEG2VIDEO" }, AV_CODEC_ID_MPEG2VIDEO, false },
    { EXPORT_MEDIA_MPEG4_VIDEO, { "MP4V", nullptr }, AV_CODEC_ID_MPEG4, false },
    { EXPORT_MEDIA_H264, { "H264", nullptr }, AV_CODEC_ID_H264, false },
    { EXPORT_MEDIA_MPEG_AUDIO, { "MPA", "MP2" }, AV_CODEC_ID_MP2, true },
    { EXPORT_MEDIA_AAC, { "AAC", nullptr }, AV_CODEC_ID_AAC, true },
    { EXPORT_MEDIA_PCMA, { "PCMA", nullptr }, AV_CODEC_ID_PCM_ALAW, true },
    { EXPORT_MEDIA_AC3, { "AC3", nullptr }, AV_CODEC_ID_AC3, true },
    { EXPORT_MEDIA_PCM_S16BE, { "PCM_S16BE", nullptr }, AV_CODEC_ID_PCM_S16BE, true },
};

// Decoded PCM is 48 kHz 16-bit mono: the cut and the silence count in these bytes, whatever the
// SDP's clock rate.
constexpr quint64 kPcmBytesPerMs = 96;
// The largest growth of a payload in decoding: A-law at 8 kHz gives six 16-bit samples per byte.
constexpr quint64 kMaxPcmBytesPerPayloadByte = 12;
// Two seconds of PCM at 96 bytes per millisecond, added to the computed size.
constexpr quint64 kPcmHeadroom = 192000;
// One second of PCM, and an even number, so that no 16-bit sample is split between two writes.
constexpr int kSilenceChunk = 96000;
// About 43 seconds of PCM; a buffer that has grown beyond this is given back after the unit.
constexpr unsigned kKeptPcmCapacity = 4 * 1024 * 1024;

const uchar kGopStartCode[4] = { 0x00, 0x00, 0x01, 0xB8 };
// A 25-bit time code and the closed_gop bit follow the four start code bytes. That puts
// broken_link in byte 7, third bit from the top, which is 0x20.
constexpr int kBrokenLinkOffset = 7; // from the start code's first byte
constexpr uchar kBrokenLinkBit = 0x20;

} // namespace

RcpExportStream::RcpExportStream(
    const QString& baseName, const QString& streamId, const QString& exportPath, QObject* parent)
    : QObject(parent)
    , streamId_(streamId)
    , baseName_(baseName)
    , exportPath_(exportPath)
{
    _G711_SetALawMode(false, false, 0x55, 0x55);
}

RcpExportStream::~RcpExportStream()
{
    release();
}

QString RcpExportStream::logPrefix(const char* function) const
{
    return QStringLiteral("[%1] RcpExportStream::%2<%3>() ").arg(ExportNames::threadText(), QLatin1String(function), streamId_);
}

// Fails only when there is no rtpmap line. An unknown encoding still returns true, with mediaType
// EXPORT_MEDIA_NONE and isAudio false. codecId and frameRate are written only on a match, so the
// caller has to preset them. Example: "a=rtpmap:8 PCMA/8000" gives EXPORT_MEDIA_PCMA, audio and a
// clock rate of 8000.
bool RcpExportStream::analyseSDP(const QString& sdp, ZOL_EXPORT_MEDIA_TYPE& mediaType, bool& isAudio,
    AVCodecID& codecId, unsigned& clockRate, float& frameRate)
{
    static const QRegularExpression rtpmap(QStringLiteral("a=rtpmap:([0-9]+)\\s+([\\w\\-]+)/([0-9]+)"));
    static const QRegularExpression framerate(QStringLiteral("a=framerate:([0-9]+(.[0-9]+)?)"));
    mediaType = EXPORT_MEDIA_NONE;
    isAudio = false;
    clockRate = 0;
    const QRegularExpressionMatch map = rtpmap.match(sdp);
    if (!map.hasMatch()) {
        qWarning().noquote() << QStringLiteral("[%1] RcpExportStream::onUnit() Invalid SDP").arg(ExportNames::threadText());
        return false;
    }
    const QString encoding = map.captured(2);
    for (const MediaTypeRow& row : kMediaTypes) {
        const bool matches = std::any_of(std::begin(row.names), std::end(row.names), [&](const char* name) {
            return name && encoding.contains(QLatin1String(name), Qt::CaseInsensitive);
        });
        if (matches) {
            mediaType = row.type;
            codecId = row.codecId;
            isAudio = row.audio;
            break;
        }
    }
    clockRate = map.captured(3).toUInt();
    const QRegularExpressionMatch rate = framerate.match(sdp);
    if (rate.hasMatch())
        frameRate = rate.captured(1).toFloat();
    return true;
}

// release comes first because it deletes the old file by tempFilePath_ and then empties that path;
// a path made before it would be lost.
bool RcpExportStream::initialize()
{
    if (file_ || aacEncoder_)
        release();
    createFilePathName();
    hasData_ = false;
    return true;
}

void RcpExportStream::setRange(NTPRange range)
{
    range_ = range;
    // Done once, for the first range with an end. Giving both marks the same value is what lets
    // encodeFirstUnit put silence before a late first unit; later calls change range_ alone.
    if (!lastBeginSet_ && range.end.toMilliseconds() != 0) {
        qDebug("RcpExportStream::setRange() : lastBegin_: %s", qUtf8Printable(range.begin.toString(false)));
        lastBegin_ = range.begin.toMilliseconds();
        lastEnd_ = lastBegin_;
        lastBeginSet_ = true;
    }
}

const QString& RcpExportStream::createFilePathName()
{
    const QString name = ExportNames::fileNamePart(baseName_.isEmpty() ? QStringLiteral("Stream") : baseName_);
    const QString extension = ExportNames::fileNamePart(streamId_.isEmpty() ? QStringLiteral("substreamid") : streamId_);
    const QString base = exportPath_.isEmpty()
        ? Configuration::makeDirectory(Configuration::getDataDirectory(), QStringLiteral("export"))
        : exportPath_;
    const QString directory = QDir(Configuration::makeDirectory(base, QStringLiteral("tmp"))).absolutePath();
    // A directory that does not exist yet starts at 0, otherwise nextCounter supplies the number.
    // It is padded to eight digits, so 12 gives a name beginning with 00000012-.
    quint64 counter = 0;
    const QDir dir(directory);
    if (dir.exists()) {
        counter = ExportNames::nextCounter(dir, 8);
    } else if (!createPathInheritedOwner(directory)) {
        qWarning().noquote() << logPrefix("createFilePathName") + QStringLiteral("Create directory ") + directory
                + QStringLiteral(" failed");
    }
    const QString file = QStringLiteral("%1-%2.%3")
                             .arg(QStringLiteral("%1").arg(counter, 8, 10, QLatin1Char('0')), name, extension);
    tempFilePath_ = dir.absoluteFilePath(file);
    return tempFilePath_;
}

// Keeps the decoder while the codec stays the same, so its state carries over from unit to unit.
// The pointer belongs to decoder_ and is good until the codec changes or finished or release is
// called. It can be null, which onAudioUnit checks.
Decoder* RcpExportStream::getDecoder(const QString& codecName)
{
    if (decoder_ && decoder_->getType() == Decoder::getTypeForName(codecName))
        return decoder_.get();
    decoder_.reset(Decoder::getDecoderByName(codecName, 1.0));
    return decoder_.get();
}

// Reads the SDP anew for each unit. One with an unknown encoding is not refused: isAudio is false,
// so onVideoUnit writes it as it is.
bool RcpExportStream::onUnit(quint64 position, quint64 total, const QString& sdp, const NTPTimestamp& begin,
    const NTPTimestamp& end, const QByteArray& data, bool filler)
{
    ZOL_EXPORT_MEDIA_TYPE type = EXPORT_MEDIA_NONE;
    bool isAudio = false;
    AVCodecID codecId = AV_CODEC_ID_NONE;
    unsigned clockRate = 0;
    float frameRate = 0.0f;
    if (!analyseSDP(sdp, type, isAudio, codecId, clockRate, frameRate)) {
        qWarning().noquote() << logPrefix("onUnit") + QStringLiteral("Analyse sdp failed");
        return false;
    }
    clockRate_ = clockRate;
    frameRate_ = frameRate;
    // The first recognised type decides for the stream. A unit of another type is refused, as both
    // cannot share one file.
    if (mediaType_ == EXPORT_MEDIA_NONE) {
        mediaType_ = type;
        codecId_ = codecId;
        qDebug().noquote() << logPrefix("onUnit") + QStringLiteral("media type [%1] detected").arg(mediaType_);
    } else if (mediaType_ != type) {
        qWarning().noquote() << logPrefix("onUnit") + QStringLiteral("Different media type");
        return false;
    }
    // Kept for the export script, which needs an SDP of this stream when it writes filler silence
    // while handling a video unit.
    lastSdp_ = sdp;
    return isAudio ? onAudioUnit(sdp, begin, end, data, filler)
                   : onVideoUnit(position, total, begin, end, data, filler);
}

// Ownership is given up only when the removal worked, so that release can try again.
void RcpExportStream::removeOwnFile()
{
    // A file made again (after finished) replaces ours, as truncating it would have.
    if (ownsFile_ && ExportFiles::removeFile(tempFilePath_))
        ownsFile_ = false;
}

bool RcpExportStream::openVideoFile()
{
    removeOwnFile();
    FileDescriptor descriptor = ExportFiles::createFile(&tempFilePath_);
    // Or-ed, so that an own file that could not be removed stays owned when no new one was
    // created.
    ownsFile_ = ownsFile_ || descriptor.isValid();
    auto file = std::make_unique<QFile>();
    // Until open succeeds the descriptor object keeps the handle; releasing it afterwards prevents
    // a second close. Unbuffered lets write() report what the system took, which onVideoUnit
    // compares with the unit's size.
    if (descriptor.isValid()
        && file->open(descriptor.get(), QIODevice::ReadWrite | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        descriptor.release(); // the QFile closes it now
        file_ = std::move(file);
        return true;
    }
    qWarning().noquote() << logPrefix("onUnit") + QStringLiteral("Open file ") + tempFilePath_
            + QStringLiteral(" failed");
    return false;
}

bool RcpExportStream::onVideoUnit(quint64 position, quint64 total, const NTPTimestamp& begin,
    const NTPTimestamp& end, const QByteArray& data, bool filler)
{
    unitBegin_ = begin.toMilliseconds();
    unitEnd_ = end.toMilliseconds();
    bool written = false;
    // The file is opened last, so a unit without a duration or payload does not create one.
    if (unitBegin_ != unitEnd_ && !data.isEmpty() && (file_ || openVideoFile())) {
        QByteArray marked;
        const QByteArray* out = &data;
        // For MPEG-2, firstUnit_ stays true until markBrokenLink has set the flag, so several
        // units may be scanned; they are written all the same. The other video types have nothing
        // to mark and clear it at once.
        if (!firstUnit_) {
            // Units not scanned break the start-code scan's continuity.
            startCodeCarryLength_ = 0;
            brokenLinkPending_ = -1;
        } else if (mediaType_ == EXPORT_MEDIA_MPEG2_VIDEO) {
            // A deep copy, because the flag is set in place and the caller's payload must not
            // change.
            marked = QByteArray(data.constData(), data.size());
            markBrokenLink(reinterpret_cast<uchar*>(marked.data()),
                reinterpret_cast<uchar*>(marked.data()) + marked.size());
            out = &marked;
        } else if (mediaType_ == EXPORT_MEDIA_NONE || mediaType_ == EXPORT_MEDIA_MPEG4_VIDEO
            || mediaType_ == EXPORT_MEDIA_H264) {
            firstUnit_ = false;
        } else {
            qWarning().noquote() << logPrefix("onUnit") + QStringLiteral("Unsupported media type %1").arg(mediaType_);
        }
        // A short write counts as a failure, and the unit is reported as discarded.
        written = file_->write(*out) == out->size();
        if (written) {
            // Silence or other filler must not look like real content to those who ask hasData_.
            if (!filler)
                hasData_ = true;
            updateProgress(position, total);
        }
    }
    if (!written)
        qWarning().noquote() << logPrefix("onUnit")
                + QStringLiteral("Unit for media type %1 discarded ").arg(mediaType_);
    lastBegin_ = unitBegin_;
    lastEnd_ = unitEnd_;
    return written;
}

// Decodes a unit into pcmBuffer_ and gives the PCM to the AAC encoder. While firstUnit_ is true it
// goes through encodeFirstUnit, which places it in the range; later units are appended without
// looking at their times.
bool RcpExportStream::onAudioUnit(
    const QString& sdp, const NTPTimestamp& begin, const NTPTimestamp& end, const QByteArray& data, bool filler)
{
    QString codecName;
    int payloadType = 0;
    long clockRate = 0;
    QString configuration;
    if (!MixerUtil::parseSdp(sdp, &codecName, &payloadType, &clockRate, &configuration))
        return false;
    // Unit times come from the playback server and size the PCM buffer and the silence put
    // before a first unit: both count only within the line's range. A first unit after the
    // range would be preceded by silence up to its begin: refused. Later units pass as before
    // (the last frames of a line may reach past its end).
    if (firstUnit_ && !range_.isEmpty() && begin > range_.end) {
        qWarning().noquote() << logPrefix("onUnit")
                + QStringLiteral("Unit %1 - %2 lies outside its line's range %3 - %4: refused")
                      .arg(begin.toString(false), end.toString(false), range_.begin.toString(false),
                          range_.end.toString(false));
        return false;
    }
    Decoder* decoder = getDecoder(codecName);
    if (!decoder)
        return false;
    decoder->configure(configuration);

    // Room for the span, and for what the payload can decode to when it is longer than its span.
    const NTPRange span = range_.isEmpty() ? NTPRange(begin, end)
                                           : NTPRange(std::max(begin, range_.begin), std::min(end, range_.end));
    const quint64 expected = span.isEmpty() ? 0 : MixerUtil::rgToBytes(span.begin, span.end) * quint64(decoder->getChannels());
    // The last term covers a payload longer than its times say: 160 bytes of A-law can become 1920
    // bytes of PCM, which is 20 ms at 96 bytes per millisecond.
    const quint64 capacity
        = 2 * expected + kPcmHeadroom + kMaxPcmBytesPerPayloadByte * quint64(std::max(0, data.size()));
    // The limit is tested before the narrowing cast, as a larger value would be cut off and yield
    // a buffer that is too small.
    char* pcm = capacity <= quint64(INT_MAX) ? pcmBuffer_.getBuffer(unsigned(capacity)) : nullptr;
    if (!pcm) {
        qWarning().noquote() << logPrefix("onUnit") + QStringLiteral("No room for %1 bytes of PCM").arg(capacity);
        return false;
    }
    // Goes into decode as the room available and comes back as the number of PCM bytes made.
    qint64 decoded = qint64(capacity);
    decoder->decode(reinterpret_cast<const unsigned char*>(data.constData()), data.size(),
        reinterpret_cast<unsigned char*>(pcm), decoded);

    if (!aacEncoder_) {
        // Encoded beside this thread, which goes on taking units (and control lines) meanwhile.
        aacEncoder_ = std::make_unique<AACEncoderThread>(48000, clockRate_ == 8000 ? 64000 : 128000);
        codecId_ = AV_CODEC_ID_AAC;
        clockRate_ = 48000;
        removeOwnFile();
        if (!aacEncoder_->open(tempFilePath_)) {
            qWarning().noquote() << logPrefix("onUnit") + QStringLiteral("Open AAC file ") + tempFilePath_
                    + QStringLiteral(" failed");
            // Dropping the encoder lets the next unit try to open the file again.
            aacEncoder_.reset();
            return false;
        }
        ownsFile_ = true;
    }

    // Tells a unit left out on purpose from a failed write. firstUnit_ then stays true, and the
    // next unit is fitted to the range in its place.
    bool skipped = false;
    const bool encoded = firstUnit_ ? encodeFirstUnit(begin, end, decoded, &skipped)
                                    : aacEncoder_->write(pcm, unsigned(decoded));
    // A long unit does not keep its buffer.
    if (pcmBuffer_.capacity() > kKeptPcmCapacity)
        pcmBuffer_.clearAndSqueeze(0);
    // A skipped unit counts as accepted, but hasData_ is left alone because nothing was written.
    if (skipped)
        return true;
    // A frame the file did not take was logged by the encoder; the unit counts as refused.
    if (!encoded)
        return false;
    if (!filler)
        hasData_ = true;
    return true;
}

// Fits the first audio to the range by cutting its head, putting silence before it or cutting its
// tail; the first condition that holds decides alone. Examples use a range from 10 s to 20 s.
// firstUnit_ is cleared just where PCM is written, so after a skipped unit the next one is tried.
bool RcpExportStream::encodeFirstUnit(
    const NTPTimestamp& begin, const NTPTimestamp& end, qint64 decoded, bool* skipped)
{
    const char* pcm = pcmBuffer_.getBuffer();
    const quint64 available = quint64(decoded);
    const QString type = QStringLiteral("media type %1 ").arg(mediaType_);
    const QString prefix = logPrefix("onUnit") + type;
    if (begin < range_.begin && end > range_.begin) {
        // A unit from 9.980 to 10.020 s has 3840 bytes; the first 1920 lie before the range and
        // are cut. If nothing would be left, the unit is skipped.
        const quint64 n = kPcmBytesPerMs * (range_.begin - begin).toMilliseconds();
        if (available > n) {
            qDebug().noquote() << prefix + QStringLiteral("remove %1 bytes").arg(n);
            firstUnit_ = false;
            return aacEncoder_->write(pcm + n, unsigned(available - n));
        }
        qDebug().noquote() << prefix + QStringLiteral("want remove %1 bytes, but have not enough data").arg(n);
    } else if (lastBegin_ == lastEnd_ && begin > range_.begin) {
        // A unit that begins at 10.500 s gets 48,000 bytes of silence before it, so that the audio
        // keeps its place in time. If the silence cannot be written, the unit is not written
        // either.
        const quint64 n = kPcmBytesPerMs * (begin - range_.begin).toMilliseconds();
        qWarning().noquote() << prefix + QStringLiteral("insert %1 bytes silent data").arg(n);
        firstUnit_ = false;
        return encodeSilence(n) && aacEncoder_->write(pcm, unsigned(available));
    } else if (end > range_.end && begin <= range_.end) {
        // A unit from 10.000 to 20.100 s loses its last 9600 bytes.
        const quint64 n = kPcmBytesPerMs * (end - range_.end).toMilliseconds();
        if (n <= available) {
            qDebug().noquote() << prefix + QStringLiteral("chop %1 bytes").arg(n);
            firstUnit_ = false;
            return aacEncoder_->write(pcm, unsigned(available - n));
        }
        qDebug().noquote() << prefix + QStringLiteral("want chop %1 bytes, but have not enough data").arg(n);
    } else if (end <= range_.begin || begin > range_.end) {
        // A unit that ends where the range begins lies wholly before it: taken whole it would
        // move the audio late by its own length.
        qDebug().noquote() << prefix + QStringLiteral("outdated unit -> skip it");
    } else {
        firstUnit_ = false;
        return aacEncoder_->write(pcm, unsigned(available));
    }
    *skipped = true;
    return true;
}

// Zero bytes are silence in signed 16-bit PCM, unlike in A-law. One static block serves in
// portions: 240,000 bytes are written as 96,000, 96,000 and 48,000. For 0 bytes nothing is written
// and the result is true.
bool RcpExportStream::encodeSilence(quint64 bytes)
{
    static const char silence[kSilenceChunk] = {};
    while (bytes > 0) {
        const unsigned chunk = unsigned(std::min<quint64>(bytes, kSilenceChunk));
        if (!aacEncoder_->write(silence, chunk))
            return false;
        bytes -= chunk;
    }
    return true;
}

// Looks for the first GOP header and sets its broken_link bit in place. Header and flag byte may
// lie in different units, so startCodeCarry_ and brokenLinkPending_ carry the search from call to
// call. A true result means that a header was found, not that its flag is already set.
bool RcpExportStream::markBrokenLink(uchar* begin, uchar* end)
{
    const qint64 length = end - begin;
    if (!begin || length < 0)
        return false;
    // The value is an index from this unit's first byte. If a start code fills the last 4 of 100
    // bytes, the flag is at index 103 and 3 is left pending. A following unit of 2 bytes brings
    // that down to 1.
    if (brokenLinkPending_ >= 0) {
        // The flag byte of a header found in an earlier unit.
        startCodeCarryLength_ = 0;
        if (brokenLinkPending_ >= length) {
            brokenLinkPending_ -= length;
            return true;
        }
        begin[brokenLinkPending_] |= kBrokenLinkBit;
        brokenLinkPending_ = -1;
        firstUnit_ = false;
        qDebug("RcpExportStream::MarkBrokenLink() Marking GOP as broken link!");
        return true;
    }

    // The carried tail followed by the unit's first bytes, for start codes that straddle units.
    uchar joint[6];
    const int carried = startCodeCarryLength_;
    std::memcpy(joint, startCodeCarry_, size_t(carried));
    const int head = int(std::min<qint64>(length, 3));
    std::memcpy(joint + carried, begin, size_t(head));
    qint64 found = -1; // the flag byte's index in this unit
    // A match begins in the carried bytes, so its start lies before this unit. With 00 00 carried
    // and 01 B8 at the front, p is 0 and the flag byte is at 0 - 2 + 7 = 5.
    for (int p = 0; p < carried && found < 0; ++p)
        if (p + 4 <= carried + head && std::memcmp(joint + p, kGopStartCode, 4) == 0)
            found = p - carried + kBrokenLinkOffset;
    for (qint64 i = 0; i + 4 <= length && found < 0; ++i)
        if (begin[i] == 0x00 && std::memcmp(begin + i, kGopStartCode, 4) == 0)
            found = i + kBrokenLinkOffset;

    if (found >= 0) {
        startCodeCarryLength_ = 0;
        if (!firstUnit_)
            return true;
        if (found >= length) {
            // The flag byte is in a later unit, so firstUnit_ stays true to have that unit scanned
            // as well.
            brokenLinkPending_ = found - length;
            return true;
        }
        begin[found] |= kBrokenLinkBit;
        firstUnit_ = false;
        qDebug("RcpExportStream::MarkBrokenLink() Marking GOP as broken link!");
        return true;
    }

    // Keep the longest tail that is the beginning of a start code (00, 00 00, 00 00 01).
    uchar tail[3];
    const int tailLength = int(std::min<qint64>(carried + length, 3));
    // A unit shorter than three bytes is filled up from the carried ones: 00 00 carried and a unit
    // of just 01 give the tail 00 00 01. Without this a start code spread over three units would
    // be missed.
    for (int k = 0; k < tailLength; ++k) {
        const qint64 fromEnd = tailLength - k; // 1-based position counted from the end
        tail[k] = fromEnd <= length ? begin[length - fromEnd] : joint[carried - (fromEnd - length)];
    }
    startCodeCarryLength_ = 0;
    // The longest match is tried first, because a shorter one would lose bytes: a tail ending in
    // 00 00 also matches with a single 00.
    for (int keep = tailLength; keep > 0; --keep) {
        if (std::memcmp(tail + tailLength - keep, kGopStartCode, size_t(keep)) == 0) {
            std::memcpy(startCodeCarry_, tail + tailLength - keep, size_t(keep));
            startCodeCarryLength_ = keep;
            break;
        }
    }
    return false;
}

// The percentage is rounded, so 1 of 3 gives 33, and a total of 0 gives 0. The modulo keeps the
// value within the range of the quint8 cast. The signal goes out only on a rise, but a lower value
// is stored too, so a later rise from there is signalled again.
void RcpExportStream::updateProgress(quint64 position, quint64 total)
{
    const double percent = total == 0 ? 0.0 : double(position) / double(total) * 100.0;
    const auto value = quint16(quint8(quint64(std::fmod(std::round(percent), 256.0))));
    const bool grew = value > progress_;
    progress_ = value;
    if (grew)
        emit signalProgress(value);
}

// The path and ownsFile_ are kept, so the finished file can still be read and release can delete
// it later. finished_ is set only if something was open, whereas the 100 percent are signalled in
// either case.
int RcpExportStream::finished()
{
    decoder_.reset();
    if (file_) {
        file_->close();
        file_.reset();
        finished_ = true;
    }
    if (aacEncoder_) {
        aacEncoder_->close();
        aacEncoder_.reset();
        finished_ = true;
    }
    progress_ = 100;
    emit signalProgress(100);
    return 0;
}

// The file and the encoder are let go before the file is deleted, and the path is emptied last
// because both removals need it. A file that this stream did not create is left in place. The
// destructor calls this too, so whoever needs the file must take it while the stream exists.
int RcpExportStream::release()
{
    decoder_.reset();
    file_.reset();
    aacEncoder_.reset();
    if (!tempFilePath_.isEmpty()) {
        if (ownsFile_ && !ExportFiles::removeFile(tempFilePath_))
            qWarning().noquote() << logPrefix("release") + QStringLiteral("Delete temporary stream file ")
                    + tempFilePath_ + QStringLiteral(" failed");
        // Succeeds only when "tmp" is empty, and never through a link.
        const QFileInfo directory(QFileInfo(tempFilePath_).absolutePath());
        QDir(directory.absolutePath()).rmdir(directory.fileName());
    }
    ownsFile_ = false;
    startCodeCarryLength_ = 0;
    brokenLinkPending_ = -1;
    tempFilePath_ = QLatin1String("");
    unitBegin_ = 0;
    unitEnd_ = 0;
    progress_ = 0;
    lastSdp_ = QString();
    finished_ = false;
    return 0;
}
