#pragma once

#include "SharedPoolBuffer.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

class SharedBufferPool;

// The parameter sets (SPS and PPS; for H.265 also VPS) of a stream, from its session description
// and from the units seen in the stream. Units are kept without start code. One thread at a time.
class SpropCollector
{
public:
    enum CODEC
    {
        CODEC_H264 = 0,
        CODEC_H265 = 1
    };

    enum STATE
    {
        STATE_COLLECTING = 0,
        STATE_IDLE = 1
    };

    explicit SpropCollector(CODEC codec);
    ~SpropCollector();

    SpropCollector(const SpropCollector&) = delete;
    SpropCollector& operator=(const SpropCollector&) = delete;

    // Parameter sets of "sprop-parameter-sets=" (or "sprop-vps=", "sprop-sps=", "sprop-pps=").
    // A complete set replaces the current one; an incomplete one starts the next candidate set.
    void putSdp(const QString& sdp);
    // A unit of the stream without start code. Parameter sets of one time are collected as a
    // candidate set (at most 288 units and 64 KiB; the rest is dropped with one warning); any
    // other unit, or another time, closes the candidate set into the current one.
    void putNalUnit(const uchar* unit, int length, quint64 time);

    // Whether the NAL header byte names a parameter set of this codec.
    bool isSpropType(const uchar* header) const;
    bool isCompleteSpropSet() const;

    const std::vector<SharedPoolBuffer>& getSprops() const { return m_current; }
    // Base64 of each unit, joined by ",".
    QString getSprops64() const;
    // Each unit behind 00 00 00 01; valid until the next call.
    const QByteArray& getSpropsAnnexB();
    STATE getState() const { return m_state; }

private:
    int unitType(const SharedPoolBuffer& unit) const;
    int countOfType(const std::vector<SharedPoolBuffer>& units, int type) const;
    bool isComplete(const std::vector<SharedPoolBuffer>& units) const;
    void appendCandidate(const uchar* unit, int length);
    void closeCandidate();
    void clearCandidate();
    void replaceUnitsOfType(int type);
    QList<QByteArray> sdpValues(const QString& sdp) const;

    SharedBufferPool* m_pool;
    std::vector<SharedPoolBuffer> m_current;
    std::vector<SharedPoolBuffer> m_candidate;
    STATE m_state = STATE_IDLE;
    quint64 m_candidateTime = 0;
    int m_candidateBytes = 0;
    bool m_dropReported = false; // for this candidate set
    CODEC m_codec;
    QByteArray m_annexB;
};
