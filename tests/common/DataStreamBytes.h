#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUuid>

// QDataStream encodings built by hand (big-endian, Qt 5 forms), so that tests check the wire
// bytes independently of the code under test.
namespace DataStreamBytes {

QByteArray u32(quint32 value);
// quint32 byte count, then UTF-16 big-endian; a null string is the count 0xFFFFFFFF alone.
QByteArray str(const QString& text);
QByteArray strList(const QStringList& list);
// The 16 bytes in RFC 4122 order.
QByteArray uuid(const QUuid& id);
// A configuration value record: path, text, owner bytes.
QByteArray record(const QStringList& path, const QString& text, const QByteArray& owner);
// The 8-byte little-endian frame header ("BSCE", payload length) before the payload.
QByteArray frame(const QByteArray& payload);
// That header alone.
QByteArray frameHeader(quint32 payloadLength);

enum class FrameCut
{
    NeedMore,
    Frame,
    Invalid
};
// Takes the first whole frame off the front of received bytes: Frame with its payload, NeedMore
// while it is incomplete, Invalid when the bytes do not start a frame (wrong magic, or a length
// above 0x63FFFFF).
FrameCut takeFrame(QByteArray* pending, QByteArray* payload);

} // namespace DataStreamBytes
