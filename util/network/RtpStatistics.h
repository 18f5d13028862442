#pragma once

#include "DateTimeExt.h"

#include <QObject>
#include <QString>
#include <QTimer>

class RTPPacket;

// Counts the RTP packets of one stream over fixed intervals (bytes, packets,
// and packets lost by sequence number) and at the end of each interval writes
// a log line, emits sigStatistics, or both. Lives in the thread that receives
// the packets; that thread runs the event loop of the interval timer.
class RtpStatistics : public QObject
{
    Q_OBJECT

public:
    RtpStatistics();
    ~RtpStatistics() override;

    void start(const char* description, unsigned int intervalMs, bool log, bool signal);
    void stop();
    void restart();
    // Opens a new interval with all counts at 0.
    void reset();
    void update(const RTPPacket& packet);

    // The millisecond clock of the intervals; tests replace it. Null restores
    // the monotonic clock.
    void setClock(DateTimeExt::MsClock clock);

public slots:
    void slotPrintStats();

signals:
    // dataRate in Mbit/s, looseRate in percent of the packets sent.
    void sigStatistics(const QString& strDesc, unsigned int numOfTicks, double dataRate,
                       unsigned int packetsReceived, unsigned int packetsLost, double looseRate);

private:
    void forgetSequence();

    bool m_log = false;
    bool m_signal = false;
    bool m_running = false;
    quint32 m_intervalStart = 0;
    quint32 m_bytes = 0;
    quint32 m_packets = 0;
    quint32 m_lost = 0;
    QTimer m_timer;
    bool m_seqKnown = false;
    quint16 m_lastSeq = 0;
    QString m_description;
    DateTimeExt::MsClock m_clock = &DateTimeExt::getMonotonicTimeMs;
};
