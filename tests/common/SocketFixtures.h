#pragma once

#include <QByteArray>
#include <QtGlobal>

// A connected loopback pair: a blocking plain socket as the peer, and the other end made
// non-blocking for the socket under test, which adopts it.
struct PeerPair
{
    PeerPair();
    ~PeerPair();
    PeerPair(const PeerPair&) = delete;
    PeerPair& operator=(const PeerPair&) = delete;

    int peer = -1;
    int adopted = -1; // owned by the socket that adopts it
};

// Wire bytes of the framed buffer sockets.
namespace BufferSocketBytes {

// A whole frame as the framing code writes it: its header, then the payload.
QByteArray frame(const QByteArray& payload);
// A header made by hand: magic and payload length, both little-endian.
QByteArray header(quint32 magic, quint32 length);

} // namespace BufferSocketBytes
