// Private header: only this library and its tests include it.
#pragma once

#include "OnvifGenericInterface.h"
#include "OnvifServiceInfo.h"
#include "OnvifSoapTransaction.h"

#include <QDateTime>
#include <QMutex>
#include <QThread>

#include <atomic>

class OnvifDeviceManagementInterfacePrivate
{
public:
    using UtcClock = QDateTime (*)();

    // The UTC clock that ages a measurement (not the one the offset is taken on, which is the
    // WS-Security header's). Test seam: a null pointer restores the system clock.
    static QDateTime utcNow();
    static void setUtcClock(UtcClock clock);

    // For the calling thread: its WS-Security headers take the offset measured last, without waiting
    // for the lock or measuring. The event dispatcher's thread serves every camera and must never
    // wait for one camera's clock.
    static void setStoredOffsetOnly(bool on);
    static bool storedOffsetOnly();

    // GetSystemDateAndTime sent by sender (the interface, or a stand-in of the calling thread).
    static int systemTime(OnvifGenericInterface& sender, OnvifAuthMode mode, QDateTime* time, QString* timeZone,
        unsigned timeout);

    // -- The caller's thread only (see the class contract).
    OnvifSoapTransaction servicesTransaction;
    OnvifSoapTransaction capabilitiesTransaction;
    OnvifServiceMap services;
    // Decided in the constructor, read by every later measurement.
    bool timeRequestAuth = false;

    // -- Written only under syncMutex; read whole (atomic) by getDeviceTimeDiffMSecs.
    std::atomic<qint64> offsetMs { 0 };
    // -- Guarded by syncMutex, which is held across a whole time request (before the transport's locks).
    QMutex syncMutex;
    QDateTime lastSync; // UTC; invalid before the first measurement
    // The thread inside syncDeviceTime: its own WS-Security header must not wait for the lock.
    std::atomic<Qt::HANDLE> syncThread { nullptr };
};
