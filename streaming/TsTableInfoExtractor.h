#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include <map>

// Collects the PAT packet and the PMT packet of every program it lists from a transport stream,
// so that a demuxer started later can be given the tables first. One thread.
class TsTableInfoExtractor
{
public:
    enum STATE : int
    {
        WAITING_FOR_PAT = 0,
        WAITING_FOR_PMTS = 1,
        DONE = 2
    };

    // One 188-byte packet. False for a packet that is refused (no sync byte, too short).
    bool putTsPacket(const uchar* packet, unsigned size);
    bool done() const { return m_state == DONE; }
    int state() const { return m_state; }
    // The PAT packet followed by every PMT packet, 188 bytes each.
    const QByteArray& getExtractedTableInfo() const { return m_extracted; }
    // Empty when the program is unknown.
    QByteArray getPMTPacket(int programNumber) const;
    void reset();

private:
    bool parseProgramAssociationSection(const uchar* section, unsigned available);
    void takeProgramMap(const uchar* packet, int pid);

    int m_state = WAITING_FOR_PAT;
    uint m_patVersion = 255;
    QList<quint16> m_expectedPmtPids;
    QByteArray m_extracted;
    std::map<int, QByteArray> m_pmtPackets;
};
