#pragma once

#include <QObject>

// Which headset ear carries the sum, and who uses it. The panels and the workstation write the
// fields directly and then emit usageChanged themselves; the object never emits on its own.
class SumChannel : public QObject
{
    Q_OBJECT

public:
    static SumChannel* getInstance();
    // For the end of the process only.
    static void destroy();

    int side = 2; // 1 left, 2 right: the Mixer's channel_t ear values
    bool radioSumUsed = false;
    bool announcementSumUsed = false;
    bool videoOnSum = false;

signals:
    void usageChanged(bool used);
};
