#pragma once

#include "RTPPacket.h"
#include "RtpSequenceTracker.h"
#include "SharedPoolBuffer.h"
#include "VariableBuffer.h"

#include <QtGlobal>

#include <vector>

class SharedBufferPool;

// H.264 over RTP (RFC 6184): single NAL unit packets, STAP-A and FU-A in, Annex B NAL units (each
// with the start code 00 00 00 01) out through onNalUnit, with the packet's RTP timestamp and
// marker bit (of a STAP-A, only its last unit carries the marker). Every fed packet is copied once into the depayloader's pool, so that FU-A fragments
// are kept without further copies until their unit is complete. A lost fragment costs its unit;
// the next fragment with the start bit begins a new one. One thread.
class RtpH264Depayloader
{
public:
    // The packets held for one fragmented unit, each counted with kFragmentBookkeeping bytes more,
    // stay within this; a larger unit is dropped.
    static constexpr unsigned kMaxFragmentedUnitBytes = 0x9FFFFF;
    static constexpr unsigned kFragmentBookkeeping = 64;

    // One received packet in a pooled buffer, with a view on it.
    struct RTPPoolPacket
    {
        SharedPoolBuffer buffer;
        RTPPacket packet;
    };

    RtpH264Depayloader();
    virtual ~RtpH264Depayloader();

    RtpH264Depayloader(const RtpH264Depayloader&) = delete;
    RtpH264Depayloader& operator=(const RtpH264Depayloader&) = delete;

    // The hook: one complete NAL unit with its start code, valid during the call. False ends the
    // packet (the rest of a STAP-A is not delivered). The base returns true.
    virtual bool onNalUnit(const uchar* data, unsigned size, unsigned rtpTimestamp, uchar nalType, bool marker);

    // One whole RTP packet. False for a malformed packet (logged); true when it was used, waits
    // for more, or was dropped as late.
    bool feed(const uchar* packet, unsigned size);
    bool parseSingle(RTPPoolPacket& entry);
    bool parseStapA(RTPPoolPacket& entry);
    bool parseFuA(RTPPoolPacket& entry);
    // Drops the unit under assembly.
    void resetNalParser();
    void resetRtpSeqNumber() { m_sequence.reset(); }

private:
    // The unit being handed on: start code, then the unit's bytes; grows to the largest unit.
    class NalBuffer
    {
    public:
        void Reset() { m_bytes.clear(); }
        void AddHeader();
        void AddData(const uchar* data, unsigned size);
        void AddTrailer() {}
        const uchar* data() const { return reinterpret_cast<const uchar*>(m_bytes.constData()); }
        unsigned size() const { return m_bytes.size(); }

    private:
        VariableBuffer m_bytes { 16 };
    };

    bool deliver(const RTPPoolPacket& entry, const uchar* unit, unsigned unitSize, bool marker);
    bool continuesFragments(const RTPPoolPacket& entry) const;
    bool holdFragment(RTPPoolPacket& entry);
    bool assembleFragments(const RTPPoolPacket& last);

    NalBuffer m_nal;
    std::vector<RTPPoolPacket> m_fragments;
    quint32 m_heldBytes = 0; // of m_fragments, with their bookkeeping
    RtpSequenceTracker m_sequence;
    SharedBufferPool* m_pool;
};
