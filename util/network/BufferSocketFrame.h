#pragma once

#include <QtGlobal>

// Frame of the binary socket protocol: an 8-byte header (magic "BSCE" and the payload length,
// both unsigned 32-bit little-endian) followed by the payload; frames follow without padding.
namespace BufferSocketFrame {

constexpr quint32 MagicKey = 0x45435342;
constexpr int HeaderSize = 8;
constexpr quint32 MaxPayloadSize = 0x63FFFFF;

// Receive buffer bounds: the buffer never grows beyond MaxBufferSize, and shrinks back to
// ShrinkCapacity once at most ShrinkRemaining bytes are left in it.
constexpr int MaxBufferSize = 0xC800000;
constexpr int ShrinkCapacity = 0x1000000;
constexpr int ShrinkRemaining = 0x7FFFFF;

// Writes the header for a payload of that size into out (HeaderSize bytes).
void writeHeader(char* out, quint32 payloadSize);

} // namespace BufferSocketFrame
