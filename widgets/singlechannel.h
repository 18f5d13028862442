#pragma once

#include <QObject>

// Who uses the single ear (the ear that is not the sum side). Written directly by the panels and
// the workstation, which then emit usageChanged themselves.
class SingleChannel : public QObject
{
    Q_OBJECT

public:
    static SingleChannel* getInstance();
    // For the end of the process only.
    static void destroy();

    bool radioSingleUsed = false;
    bool announcementSingleUsed = false;
    bool intercomConferenceActive = false;

signals:
    void usageChanged(bool used);
};
