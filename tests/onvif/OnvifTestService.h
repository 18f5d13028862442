#pragma once

#include "onvif/OnvifDateTimeHandler.h"
#include "onvif/OnvifGenericInterface.h"
#include "onvif/OnvifLimits.h"

// A service interface of the tests: valid from the start, with the protected setters open.
class OnvifTestService : public OnvifGenericInterface
{
public:
    explicit OnvifTestService(const QUrl& endpoint, const QString& user = QString(),
        const QString& password = QString(), bool replaceServiceHosts = false)
        : OnvifGenericInterface(endpoint, replaceServiceHosts, user, password, 0)
    {
        setValid(true);
    }

    using OnvifGenericInterface::setDateTimeHandler;
    using OnvifGenericInterface::setValid;
};

// A camera clock offset that is fixed.
class StubDateTimeHandler : public OnvifDateTimeHandler
{
public:
    explicit StubDateTimeHandler(qint64 offsetMs, bool valid = true)
        : m_offsetMs(offsetMs)
        , m_valid(valid)
    {
    }

    bool syncDeviceTime(bool, unsigned) override { return true; }
    qint64 getDeviceTimeDiffMSecs(bool force, unsigned timeout) override
    {
        ++calls;
        lastForce = force;
        lastTimeout = timeout;
        return m_offsetMs;
    }
    bool isValid() const override { return m_valid; }

    int calls = 0;
    bool lastForce = true;
    unsigned lastTimeout = 0;

private:
    qint64 m_offsetMs;
    bool m_valid;
};

// Limits changed for one test, restored with the object.
class ScopedOnvifLimits
{
public:
    explicit ScopedOnvifLimits(const OnvifLimits& limits)
        : m_saved(onvifLimits())
    {
        setOnvifLimits(limits);
    }
    ~ScopedOnvifLimits() { setOnvifLimits(m_saved); }

private:
    OnvifLimits m_saved;
};
