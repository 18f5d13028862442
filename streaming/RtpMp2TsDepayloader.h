#pragma once

#include <QtGlobal>

// MPEG-2 transport stream over RTP (payload type 33): strips the RTP header and hands the
// 188-byte transport stream packets on in groups of at most 7. 204-byte packets lose their 16
// check bytes; a datagram without a valid RTP header is taken whole as transport stream data.
// One thread.
class RtpMp2TsDepayloader
{
public:
    static constexpr unsigned kTsPacketSize = 188;
    static constexpr unsigned kTsPacketSizeWithCheckBytes = 204;
    static constexpr unsigned kPacketsPerGroup = 7;

    RtpMp2TsDepayloader() = default;
    virtual ~RtpMp2TsDepayloader();

    RtpMp2TsDepayloader(const RtpMp2TsDepayloader&) = delete;
    RtpMp2TsDepayloader& operator=(const RtpMp2TsDepayloader&) = delete;

    // The hook: packetCount packets of packetSize (always 188) bytes, valid during the call.
    virtual void onTsPackets(const uchar* data, unsigned packetCount, unsigned packetSize);

    // One received datagram. False for a refused payload type or size (logged).
    bool feed(const uchar* data, unsigned size);

private:
    bool m_received = false;
    quint16 m_lastSequence = 0;
    uchar m_scratch[kPacketsPerGroup * kTsPacketSizeWithCheckBytes];
};
