#pragma once

#include "ImportUnit.h"
#include "MulRecSession.h"
#include "NTPTimestamp.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

// One track of an import on its recording servers: owns the MulRecSession that records the track,
// asks for a unit whenever the session can send and the previous unit was acknowledged, and fails
// once every recording session of the track has gone away. Lives in, and is driven by, the
// recording thread (ImportRecordingSessionThread); owned by its ImportRecordingSessionWorker.
class ImportRecordingSessionChannel : public QObject
{
    Q_OBJECT

public:
    // Starts looking for the recording sessions at once: MulRecSession::init(context, recording,
    // channelName, trackName, -1). A unit not acknowledged within the setting
    // "Import/acknowledgementTimeoutMs" of the application's settings file (default 30000) fails
    // the channel.
    ImportRecordingSessionChannel(
        const QString& context, const QString& recording, const QString& channelName, const QString& trackName);
    ~ImportRecordingSessionChannel() override;

    // Sends a unit this channel asked for; false (the unit dropped) when it did not ask or has failed.
    // A unit the session refuses waits until the session can send again.
    bool importUnit(const ImportUnit& unit);
    // Asked for a unit and not failed.
    bool isReadyForNextUnit() const;
    // Not failed, not asked yet, no unit waiting for its acknowledgement, and the session can send.
    bool isReadyForRequestingNextUnit() const;
    bool importFailed() const { return m_failed; }

signals:
    void sigRequestNextUnit();
    void sigFailed();

public slots:
    void slotRecordingSessionState(const QString& session, bool bState);
    void slotRecordingReceivedAck(quint64 ntp);
    void slotRecordingCanSend();

private:
    void requestIfReady();
    void acknowledgementOverdue();
    void offerPendingAgain();

    MulRecSession m_session;
    ImportUnit m_pending; // refused by the session, offered again on recordingCanSend
    NTPTimestamp m_awaitedAck; // the begin of the unit in flight
    bool m_waitingForAck = false;
    bool m_unitRequested = false;
    bool m_failed = false;
    QStringList m_activeSessions; // recording sessions reported up
    QTimer m_ackDeadline; // from a unit's hand-over to its acknowledgement
};
