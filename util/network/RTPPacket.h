#pragma once

#include <QtGlobal>

class VariableBuffer;

// RTP payload type numbers as they stand on the wire (RFC 3551), plus the
// number that an invalid view reports.
enum rtp_payload_t {
    RTP_PAYLOAD_PCMU = 0,
    RTP_PAYLOAD_GSM = 3,
    RTP_PAYLOAD_G723 = 4,
    RTP_PAYLOAD_DVI4_8000 = 5,
    RTP_PAYLOAD_DVI4_16000 = 6,
    RTP_PAYLOAD_LPC = 7,
    RTP_PAYLOAD_PCMA = 8,
    RTP_PAYLOAD_G722 = 9,
    RTP_PAYLOAD_L16_STEREO = 10,
    RTP_PAYLOAD_L16_MONO = 11,
    RTP_PAYLOAD_QCELP = 12,
    RTP_PAYLOAD_CN = 13,
    RTP_PAYLOAD_MPA = 14,
    RTP_PAYLOAD_G728 = 15,
    RTP_PAYLOAD_DVI4_11025 = 16,
    RTP_PAYLOAD_DVI4_22050 = 17,
    RTP_PAYLOAD_G729 = 18,
    RTP_PAYLOAD_CELB = 25,
    RTP_PAYLOAD_JPEG = 26,
    RTP_PAYLOAD_NV = 28,
    RTP_PAYLOAD_H261 = 31,
    RTP_PAYLOAD_MPV = 32,
    RTP_PAYLOAD_MP2T = 33,
    RTP_PAYLOAD_H263 = 34,
    RTP_PAYLOAD_DYNAMIC_FIRST = 96,
    RTP_PAYLOAD_DYNAMIC_97 = 97,
    RTP_PAYLOAD_DYNAMIC_LAST = 127,
    RTP_PAYLOAD_INVALID = 143 // outside the 7-bit range
};

// A view on one RTP packet (RFC 3550), or the builder of one.
//
// A view checks the fixed header, CSRC list, extension header and padding of
// the bytes it is given and never looks past them; a rejected packet gives an
// invalid view whose getters return neutral values. The view does not own the
// bytes: it is usable only while they live. Setters write the viewed bytes in
// place, also those of a received packet.
class RTPPacket
{
public:
    static constexpr unsigned int FixedHeaderSize = 12;

    RTPPacket();
    RTPPacket(const unsigned char* bytes, unsigned long size);
    explicit RTPPacket(const VariableBuffer* buffer);
    // Builds a packet into the buffer (padded to a multiple of 4 bytes). A null
    // payload leaves the payload bytes for the caller (getWritablePayload).
    RTPPacket(VariableBuffer* buffer, unsigned int SSRC, unsigned short sequenceNumber, unsigned int timestamp,
              rtp_payload_t payloadType, const unsigned char* payload, unsigned int payloadSize,
              unsigned char marker);

    bool isHeaderValid() const { return m_valid; }
    const unsigned char* getHeader() const { return m_data; }
    const unsigned char* getRawPacket() const { return m_data; }
    unsigned int getHeaderSize() const { return m_headerSize; }
    const unsigned char* getHeaderExt() const;
    const unsigned char* getPayload() const;
    unsigned char* getWritablePayload();
    unsigned int getPayloadSize() const { return m_payloadSize; }
    unsigned int getRawPacketSize() const { return m_rawSize; }

    rtp_payload_t getPayloadType() const;
    void setPayloadType(rtp_payload_t payloadType);
    unsigned short getSeqNum() const;
    void setSeqNum(unsigned short sequenceNumber);
    unsigned int getRawTimestamp() const;
    void setRawTimestamp(unsigned int timestamp);
    unsigned int getSSRC() const;
    void setSSRC(unsigned int SSRC);

    bool isMarked() const;
    bool isPadded() const;
    bool isExtended() const;
    unsigned int getPaddingSize() const;
    unsigned int getCSRCsCount() const;
    const unsigned char* getCSRCs() const;

private:
    void check(const unsigned char* bytes, unsigned long size);

    quint32 m_headerSize;
    quint32 m_payloadSize;
    quint32 m_rawSize;
    bool m_valid;
    unsigned char* m_data;
};
