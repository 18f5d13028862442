#pragma once

#include "NTPTimestamp.h"

#include <QtGlobal>

class VariableBuffer;

// RTCP packet types as they stand on the wire (RFC 3550, RFC 2032 for 192).
enum rtcp_type_t {
    RTCP_TYPE_NONE = 0, // what an invalid view reports
    RTCP_TYPE_FIR = 192, // full intra-frame request: asks the sender for an I-frame
    RTCP_TYPE_NACK = 193,
    RTCP_TYPE_SR = 200,
    RTCP_TYPE_RR = 201,
    RTCP_TYPE_SDES = 202,
    RTCP_TYPE_BYE = 203,
    RTCP_TYPE_APP = 204
};

// A view on one RTCP packet, or the builder of a sender report or of an
// I-frame request. Only the first packet of a compound datagram is looked at;
// its length field, report blocks and source descriptions are not. The view
// accepts the types 192, 200 and 201 and reads the sender-report timestamps
// only where the packet holds them. It does not own the bytes.
class RTCPPacket
{
public:
    static constexpr unsigned int HeaderSize = 8;
    static constexpr unsigned int SenderReportSize = 28;
    static constexpr unsigned int IFrameRequestSize = 8;

    RTCPPacket();
    RTCPPacket(const unsigned char* bytes, unsigned long size);
    explicit RTCPPacket(const VariableBuffer* buffer);
    // Builds a sender report (type 200) without report blocks.
    RTCPPacket(VariableBuffer* buffer, unsigned int SSRC, unsigned int rtpTimestamp, const NTPTimestamp& ntpTimestamp);
    // Builds the I-frame request (type 192) for the stream with this SSRC.
    RTCPPacket(VariableBuffer* buffer, unsigned int SSRC);

    bool isHeaderValid() const { return m_valid; }
    rtcp_type_t getType() const;
    // Changes the type of a sender or receiver report only.
    void setType(rtcp_type_t type);
    unsigned int getSSRC() const;
    void setSSRC(unsigned int SSRC);

    // Sender-report timestamps: types 200 and 201 only, and only when the
    // packet without its padding reaches that far.
    NTPTimestamp getNtpTimestamp() const;
    void setNtpTimestamp(const NTPTimestamp& timestamp);
    unsigned int getRtpTimestamp() const;
    void setRtpTimestamp(unsigned int timestamp);

    const unsigned char* getRawPacket() const { return m_data; }
    unsigned int getRawPacketSize() const { return m_rawSize; }
    unsigned int getHeaderSize() const { return m_headerSize; }
    unsigned int getPayloadSize() const { return m_payloadSize; }

private:
    void check(const unsigned char* bytes, unsigned long size);
    unsigned char* build(VariableBuffer* buffer, unsigned int size, unsigned char type);
    bool isReport() const;
    bool holds(unsigned int end) const;

    quint32 m_headerSize;
    quint32 m_payloadSize;
    quint32 m_rawSize;
    bool m_valid;
    unsigned char* m_data;
};
