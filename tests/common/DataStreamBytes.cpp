/*
 * Builds big-endian QDataStream values by hand and wraps payloads in a frame whose length field is
 * little-endian. The larger encoders concatenate the smaller ones: record() joins strList(), str()
 * and the owner bytes as they come. takeFrame() undoes frame() on a receive buffer that may still
 * be growing.
 */
#include "DataStreamBytes.h"

namespace DataStreamBytes {

QByteArray u32(quint32 value)
{
    QByteArray bytes(4, 0);
    bytes[0] = char(value >> 24);
    bytes[1] = char(value >> 16);
    bytes[2] = char(value >> 8);
    bytes[3] = char(value);
    return bytes;
}

QByteArray str(const QString& text)
{
    if (text.isNull())
        return u32(0xFFFFFFFF);
    // The count is in bytes, not characters: "ab" gives 00 00 00 04, then 00 61 00 62. An empty
    // string that is not null gives the count 0.
    QByteArray bytes = u32(quint32(text.size() * 2));
    for (QChar c : text) {
        bytes.append(char(c.unicode() >> 8));
        bytes.append(char(c.unicode() & 0xFF));
    }
    return bytes;
}

QByteArray strList(const QStringList& list)
{
    QByteArray bytes = u32(quint32(list.size()));
    for (const QString& text : list)
        bytes += str(text);
    return bytes;
}

QByteArray uuid(const QUuid& id)
{
    return id.toRfc4122();
}

QByteArray record(const QStringList& path, const QString& text, const QByteArray& owner)
{
    return strList(path) + str(text) + owner;
}

QByteArray frameHeader(quint32 payloadLength)
{
    QByteArray header("BSCE", 4);
    for (int shift = 0; shift < 32; shift += 8)
        header.append(char((payloadLength >> shift) & 0xFF));
    return header;
}

QByteArray frame(const QByteArray& payload)
{
    return frameHeader(quint32(payload.size())) + payload;
}

FrameCut takeFrame(QByteArray* pending, QByteArray* payload)
{
    const int headerSize = 8;
    if (pending->size() < headerSize)
        return FrameCut::NeedMore;
    if (!pending->startsWith("BSCE"))
        return FrameCut::Invalid;
    quint32 length = 0;
    for (int i = 0; i < 4; ++i)
        length |= quint32(quint8(pending->at(4 + i))) << (8 * i);
    // Checked before the wait for the payload, so that an oversized length is refused at once. The
    // limit also keeps the int conversions below in range.
    if (length > 0x63FFFFF)
        return FrameCut::Invalid;
    if (quint32(pending->size() - headerSize) < length)
        return FrameCut::NeedMore;
    *payload = pending->mid(headerSize, int(length));
    pending->remove(0, headerSize + int(length));
    return FrameCut::Frame;
}

} // namespace DataStreamBytes
