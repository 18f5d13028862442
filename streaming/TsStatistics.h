#pragma once

#include "MonotonicClock.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <map>

// Reception figures of one PID of a transport stream: data rate, packets received and lost
// (from the continuity counter) and the GOP lengths seen. At each interval a
// "STATISTICS::MPEG2TS" line is logged and/or the figures are signalled. Lives in the stream's
// receiving thread; its timer fires in that thread's event loop.
class TsStatistics : public QObject
{
    Q_OBJECT

public:
    // (context, name, interval in ms, data rate in Mbit/s, packets received, packets lost, loss in
    // percent, GOP-length text)
    using Callback = void (*)(void* context, const QString& name, unsigned intervalMs, double rateMbps,
        unsigned received, unsigned lost, double lossPercent, const QString& gopLengths);

    explicit TsStatistics(QObject* parent = nullptr);
    ~TsStatistics() override;

    // Tests give a synthetic clock; call while idle.
    void setClock(ZOL_Streaming::MonotonicNow now) { m_now = std::move(now); }

    void start(const QString& name, unsigned intervalMs, bool log, bool signal, Callback callback, void* context);
    // One received transport stream packet (counted only while running).
    void update(const uchar* packet, unsigned length);
    void updateGopLength(int length);
    void stop();
    void restart();
    // Counters to 0; the interval starts now.
    void reset();

    bool isRunning() const { return m_running; }
    // The GOP lengths seen as "length[count]", ascending, comma-separated.
    QString gopText() const;

signals:
    void sigStatistics(const QString& name, unsigned intervalMs, double rateMbps, unsigned received, unsigned lost,
        double lossPercent, const QString& gopLengths);

public slots:
    void slotPrintStats();

private:
    void resetContinuity();

    QTimer m_timer;
    ZOL_Streaming::MonotonicNow m_now = ZOL_Streaming::defaultMonotonicNow();
    QString m_name;
    bool m_log = false;
    bool m_signal = false;
    bool m_running = false;
    Callback m_callback = nullptr;
    void* m_context = nullptr;

    quint32 m_intervalStart = 0;
    quint64 m_bytes = 0;
    unsigned m_received = 0;
    unsigned m_lost = 0;

    bool m_continuitySeen = false;
    uchar m_lastContinuity = 0; // in the upper four bits

    std::map<int, unsigned> m_gopLengths;
};
