#pragma once

#include "MonotonicClock.h"

#include "RTPPacket.h"
#include "VariableBuffer.h"

#include <QtGlobal>

// Packs transport stream packets into RTP packets of payload type 33, seven to a packet, with a
// running sequence number and a 90 kHz timestamp from the monotonic clock. One thread.
class RtpTsLivePacket
{
public:
    static constexpr int kPacketsPerRtpPacket = 7;

    explicit RtpTsLivePacket(quint32 ssrc, ZOL_Streaming::MonotonicNow now = ZOL_Streaming::defaultMonotonicNow());

    // Copies the packet into the next payload slot; after every seventh the complete RTP packet
    // (valid until the next call), else null. All packets must have the size of the first.
    const RTPPacket* putTsPacket(const uchar* packet, int size);

private:
    const int m_packetsPerRtpPacket = kPacketsPerRtpPacket;
    int m_packetsInCurrent = 0;
    quint16 m_sequence = 0;
    int m_tsPacketSize = -1;
    quint32 m_ssrc;
    ZOL_Streaming::MonotonicNow m_now;
    RTPPacket m_packet;
    VariableBuffer m_bytes { 16 };
};
