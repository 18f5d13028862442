// Private header: only this library and its tests include it.
#pragma once

#include "ZOL_OnvifWrapper.h"

#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QTimer>

class OnvifDiscoverWorker;

// -- The facade's thread only.
class ZOL_OnvifWrapperPrivate
{
public:
    QList<OnvifDiscoveryInfo> devices;                 // reported since the last scan started
    QList<QPair<QString, QHostAddress>> replies;       // queued for the next batch, in arrival order
    QTimer processingTimer;                            // single-shot: the batch
    bool repliesDropped = false;                       // the batch's one warning was written
    OnvifDiscoverWorker* worker = nullptr;             // a child of the facade; none before the first scan
};
