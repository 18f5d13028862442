#pragma once

#include "streaming/FrameBuffer.h"
#include "streaming/VideoDecoderParams.h"

#include "EncodedVideo.h"
#include "FramePictures.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include <algorithm>
#include <string>
#include <vector>

// What a decoder handed to its hook, picture by picture.
namespace DecodedPictures {

struct Picture
{
    QString md5; // of the picture compacted to I420 without padding
    int width = 0;
    int height = 0;
    int displayWidth = 0;
    int displayHeight = 0;
    quint32 fourcc = 0;
    quint32 codedSize = 0;
    NTPTimestamp begin;
    NTPTimestamp end;
    ZOL_SequenceParams sequence;
    ZOL_PictureParams picture;
    quint64 userValue = 0;
    void* userPointer = nullptr;
};

// The planes packed one after the other, as ffmpeg's yuv420p.
inline QString compactedMd5(const FrameBuffer& frame)
{
    FrameBuffer copy;
    frame.deepCopy(&copy);
    if (copy.getFourCC() != FOURCC_I420 || !copy.compactLayout())
        return QString();
    return QString::fromLatin1(
        QCryptographicHash::hash(FramePictures::yuv420Bytes(copy), QCryptographicHash::Md5).toHex());
}

inline Picture record(const FrameBuffer& frame, const ZOL_SequenceParams& sequence, const ZOL_PictureParams& params,
    quint64 userValue, void* userPointer)
{
    Picture picture;
    picture.md5 = compactedMd5(frame);
    picture.width = frame.getWidth();
    picture.height = frame.getHeight();
    picture.displayWidth = frame.getDisplayWidth();
    picture.displayHeight = frame.getDisplayHeight();
    picture.fourcc = frame.getFourCC();
    picture.codedSize = frame.getCodedSize();
    picture.begin = frame.getBegin();
    picture.end = frame.getEnd();
    picture.sequence = sequence;
    picture.picture = params;
    picture.userValue = userValue;
    picture.userPointer = userPointer;
    return picture;
}

// A stream decoder whose hook records every picture.
template<typename Decoder>
class Recorder : public Decoder
{
public:
    using Decoder::Decoder;

    bool onDecodedFrame(FrameBuffer& frame, const ZOL_SequenceParams& sequence, const ZOL_PictureParams& params,
        quint64 userValue, void* userPointer) override
    {
        pictures.push_back(record(frame, sequence, params, userValue, userPointer));
        return true;
    }

    std::vector<Picture> pictures;
};

// The time fed with packet i: 40 ms apart from a fixed start.
inline NTPTimestamp packetTime(int i)
{
    return NTPTimestamp::fromMilliseconds(3900000000000ull + quint64(i) * 40);
}

// Lists that GoogleTest prints readably.
inline std::vector<std::string> md5s(const std::vector<Picture>& pictures)
{
    std::vector<std::string> list;
    for (const Picture& picture : pictures)
        list.push_back(picture.md5.toStdString());
    return list;
}

inline std::vector<std::string> toVector(const QStringList& list)
{
    std::vector<std::string> strings;
    for (const QString& text : list)
        strings.push_back(text.toStdString());
    return strings;
}

// Whether every received picture is one of the expected ones, in their order. A front end may drop
// pictures (late ones, or while its thread is behind); it never shows a wrong one.
inline bool inOrderWithin(const std::vector<std::string>& received, const std::vector<std::string>& expected)
{
    auto at = expected.begin();
    for (const std::string& md5 : received) {
        at = std::find(at, expected.end(), md5);
        if (at == expected.end())
            return false;
        ++at;
    }
    return true;
}

} // namespace DecodedPictures
