#pragma once

// A record sink recording track "cam1" linearly under a temporary root, shared by the tests that
// read back what it wrote.

#include "RecordSinkHarness.h"

#include <QTemporaryDir>

namespace RecordSinkHarness {

struct LinearRecording
{
    LinearRecording() { sink.setRecordingState(RECORDSink::Linear, 3600, 0, 0, ""); }

    // Queues the units with transaction ids from firstTid on; with ack, waits until the last one
    // is stored.
    bool record(const QList<Unit>& units, quint64 firstTid, bool ack = true)
    {
        for (int k = 0; k < units.size(); ++k)
            putUnit(sink, units[k].begin, units[k].end, units[k].data, firstTid + quint64(k), ack);
        return !ack || units.isEmpty() || log.waitForAck(firstTid + quint64(units.size()) - 1);
    }
    QString dayIndex(const char* day) const { return indexDirectory(root, "cam1") + "/" + day + ".idx"; }

    QTemporaryDir tmp;
    const QString root = tmp.path();
    RingChecks checks;
    RECORDSink sink = probeSink(root, "cam1");
    SignalLog log{ &sink };
};

// count units of the given size step, 400 ms long every 500 ms from t0: apart, so each is a
// range of its own in the time line.
inline QList<Unit> spacedUnits(const NTPTimestamp& t0, int count, int size, int firstSeed = 0)
{
    QList<Unit> units;
    for (int k = 0; k < count; ++k)
        units << Unit{ plusMs(t0, 500 * quint64(k)), plusMs(t0, 500 * quint64(k) + 400),
            unitBytes(quint64(firstSeed + k), size + k) };
    return units;
}

} // namespace RecordSinkHarness
