#pragma once

#include <QString>
#include <QtGlobal>

// Small readers of MPEG-2 transport stream packets. Every reader checks the packet's length
// before it looks at a byte.
namespace TsParseUtils {

constexpr uchar kSyncByte = 0x47;
constexpr unsigned kPacketSize = 188;

// The 13-bit PID; -1 unless the packet starts with the sync byte and holds 188 bytes.
int pid(const uchar* packet, unsigned size);

// The packet's PCR in 27 MHz units (base * 300 + extension). False without an adaptation field
// carrying a PCR, or when the packet is too short to hold one.
bool getPCR(const uchar* packet, unsigned size, quint64* pcr);

// Where the packet's payload starts (after the header and the adaptation field); -1 without
// payload or when the adaptation field claims more than the packet holds.
int payloadOffset(const uchar* packet, unsigned size);

// Where the section of a packet with the payload-unit-start bit starts (the pointer field
// skipped); -1 when that lies outside the packet. Without the bit the payload start.
int sectionOffset(const uchar* packet, unsigned size);

// The PCR PID named by a PMT packet: the section must begin with table id 2 and hold at least
// 12 bytes; -1 otherwise.
int pmtPcrPid(const uchar* packet, unsigned size);

} // namespace TsParseUtils

// A codec tag for the log: its four bytes from the lowest, a digit, a letter or one of ". -_" as
// itself, any other byte as "[value]".
QString fourccString(quint32 tag);
