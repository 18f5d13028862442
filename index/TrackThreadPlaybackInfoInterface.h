#pragma once

#include "index/ProtectionEntry.h"
#include "index/TrackThreadInterface.h"

#include "NTPRange.h"
#include "NTPTimestamp.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>

// The playback server's entry into a track thread for stream information, time line and
// protections. getInfo queues a command from any server thread; more than 10 waiting commands make
// it answer at once with onError instead; every command of a refused identity gets its command's
// error text at once. Abstract: the playback info source derives from it,
// attaches it and answers the queue in its callback.
class TrackThreadPlaybackInfoInterface : public TrackThreadInterface
{
    Q_OBJECT

public:
    struct _CONTROL_COMMAND
    {
        QString command;
        QStringList arguments;
    };

    TrackThreadPlaybackInfoInterface(const QString& s1, const QString& s2, const QString& s3,
        const QString& s4, const QString& s5);
    // Answers every command still queued with onError, in queue order.
    ~TrackThreadPlaybackInfoInterface() override;

    void getInfo(QString command, const QStringList& arguments);

signals:
    void onStreamInfo(uint sid, QString token, NTPTimestamp tsBegin, NTPTimestamp tsEnd);
    void onUpdateStreamInfo(uint sid, QString token, int type, NTPTimestamp tsBegin, NTPTimestamp tsEnd);
    void onTimeLine(uint sid, QString token, QList<NTPRange> timeline);
    void onUpdateTimeLine(uint sid, QString token, int type, NTPTimestamp tsBegin, NTPTimestamp tsEnd);
    void onProtectionList(uint sid, QString token, QList<_PROTECTION_ENTRY> protections);
    void onUpdateProtectionList(uint sid, QString token, int type, NTPRange entry, QString description);
    void onSetProtection(uint sid, QString token);
    void onDelProtection(uint sid, QString token);
    void onDelTimespan(uint sid, QString token);
    void onError(uint sid, QString token, QString error);

protected:
    // For the source, under the queue lock: the oldest command (false when none).
    bool takeControlCommandNoLock(_CONTROL_COMMAND* command);

    // Guarded by the track's queue lock.
    std::deque<_CONTROL_COMMAND> m_controlCommands;
    // Set by the derived constructor.
    uint m_sid = 0;
};
