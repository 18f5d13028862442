#pragma once

#include "NTPRange.h"
#include "NTPTimestamp.h"
#include "PlaybackInfo.h"
#include "PlaybackSession.h"
#include "SharedPoolBuffer.h"

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

class QTimer;
class ScriptEntry;
class ScriptEntrySession;

// A loaded playback script: reads the script text into lines, binds every line to the playback
// server sessions that offer its stream (the central servers of the user context, or the private
// local server for "(L)" lines), reports once when all lines are ready or the script failed,
// forwards the units the lines' sessions deliver, and converts between script positions
// (milliseconds from the script's start) and a line with a recording time.
//
// Lives in its owner's thread. The position functions may also be called from other threads.
class ScriptInterpreter : public QObject
{
    Q_OBJECT

public:
    enum State { STATE_NONE = 0, STATE_LOADING = 1, STATE_READY = 2, STATE_FAILED = 3 };

    explicit ScriptInterpreter(const QString& userContext);
    ~ScriptInterpreter() override;

    // Replaces any loaded script. False when a start or end time cannot be converted (nothing stays
    // loaded); true otherwise. Whether the lines can be bound comes later by signalLoadFinished.
    bool loadScript(const QString& script);
    void unloadScript();

    ScriptEntry* getScriptEntry(unsigned short scriptEntryID) const;
    int getNumOfScriptEntries() const { return m_lines.size(); }
    const NTPRange& getRange() const { return m_range; }
    quint64 getDuration() const;
    bool calculateRange();
    int state() const { return m_state; }

    quint64 getScriptPositionFromStreamParam(unsigned short scriptEntryID, const NTPTimestamp& time);
    bool getStreamParamFromScriptPosition(quint64 positionMs, NTPTimestamp& time, unsigned short& scriptEntryID,
        QMap<unsigned short, ScriptEntrySession*>& sessions);

    // Binds the lines that have no sessions yet to the streams of the two lists.
    bool checkServerStreamList(const QStringList& defaultStreams, const QStringList& privateStreams);

    // How long missing streams are waited for before the load is reported as failed (20 s).
    void setMissingStreamTimeout(int milliseconds) { m_missingStreamTimeoutMs = milliseconds; }

signals:
    void signalLoadFinished(bool bError, QString qstrError);
    void signalUnit(unsigned short scriptEntryID, unsigned short scriptEntrySessionID, qulonglong transactionId,
        PlaybackSession::UnitRequestType type, QString sdp, NTPTimestamp ntpTimeBegin, NTPTimestamp ntpTimeEnd,
        SharedPoolBuffer data);

public slots:
    void slotServerSessionState(const QString& session, bool state);
    void slotServerStreamList(const QString& session, const QStringList& streamList);
    void slotScriptEntryInitialized(unsigned short scriptEntryID);
    void slotScriptEntryError(unsigned short scriptEntryID, unsigned short substreamID, QString error);
    void slotUnit(unsigned short scriptEntryID, unsigned short scriptEntrySessionID, qulonglong transactionId,
        PlaybackSession::UnitRequestType type, QString sdp, NTPTimestamp ntpTimeBegin, NTPTimestamp ntpTimeEnd,
        SharedPoolBuffer data);
    void onTimer();

private:
    QList<NTPRange> lineRanges() const;
    void stopWaitTimer();
    void finishIfAllReady();

    QString m_userContext;
    PlaybackInfo m_defaultDirectory;
    PlaybackInfo m_privateDirectory;
    QMap<unsigned short, ScriptEntry*> m_lines;
    NTPRange m_range;
    QMutex m_mutex;
    int m_state = STATE_NONE;
    QTimer* m_waitTimer = nullptr;
    QSet<QString> m_missingStreamNames;
    int m_missingStreamTimeoutMs = 20000;
    bool m_loading = false;
};
