#pragma once

#include "NTPRange.h"

#include <QMap>
#include <QObject>
#include <QString>

class ScriptEntrySession;

// One line of a playback script: a stream, its recorded segment, how to play it, and one
// ScriptEntrySession per sub-stream (a video track, audio tracks). Ready once every sub-stream is.
// The fields are read directly by the players of a script.
class ScriptEntry : public QObject
{
    Q_OBJECT

public:
    enum State { STATE_FAILED = 0, STATE_INITIALIZING = 1, STATE_INITIALIZED = 2 };

    ScriptEntry(unsigned short scriptEntryID, const QString& name, const NTPRange& range, bool mute, bool pint,
        short speed, double volumeFactor, bool privateServer, bool lastLine, QObject* parent = nullptr);
    ~ScriptEntry() override;

    // Takes the sub-stream sessions (ownership included) unless it has some already.
    bool sessions(const QMap<unsigned short, ScriptEntrySession*>& sessions);
    ScriptEntrySession* session(unsigned short scriptEntrySessionID) const;
    int getNumOfSubStreams() const { return subStreamSessions.size(); }

    // True while any sub-stream has not yet delivered its part of the line.
    bool isAnySessionNotReady() const;
    bool hasVideo() const;
    bool hasAudioVideo() const;
    bool isMultiTrackAudioStream() const;

    QString name; // without "(L)" or "(S)"
    QMap<unsigned short, ScriptEntrySession*> subStreamSessions;
    NTPRange range;
    bool mute;
    bool pint; // interpret pauses
    short speed; // percent
    unsigned short scriptEntryID;
    bool privateServer;
    bool lastLine;
    int state = STATE_INITIALIZING;
    double volumeFactor;

signals:
    void signalInitialized(unsigned short scriptEntryID);
    void signalError(unsigned short scriptEntryID, unsigned short scriptEntrySessionID, QString error);

public slots:
    void slotSessionInitialized(unsigned short scriptEntrySessionID);
    void slotSessionError(unsigned short scriptEntrySessionID, QString error);
};
