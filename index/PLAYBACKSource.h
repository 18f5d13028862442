#pragma once

#include "index/TrackThreadPlaybackInterface.h"

#include <QString>

class FileHandler;
class IndexPlaybackSession;

// Serves the unit requests of one playback client for one recorded track on the track's worker
// thread, beside the record sink of the same track: looks the unit up in the per-day index, reads
// its bytes from the media file and answers each request with exactly one reply record
// (qint64 tid, QString description, qint64 begin, qint64 end, QByteArray data). The index and the
// last media file stay open between requests. A refused identity attaches to no thread.
class PLAYBACKSource : public TrackThreadPlaybackInterface
{
    Q_OBJECT

public:
    PLAYBACKSource(const QString& s1, const QString& s2, const QString& s3, const QString& s4, const QString& s5,
        uint sid, bool readOnly, bool fileFlag);
    ~PLAYBACKSource() override;

    QString getCurFilename();

    bool onTrackThreadCallback() override;
    void updateStreamInfo(int type, NTPTimestamp begin, NTPTimestamp end) override;
    void updateTimeline(int type, const NTPTimestamp& begin, const NTPTimestamp& end) override;
    void updateProtectionList(int type, NTPRange range, QString description) override;

private:
    void serve(_UNIT_ENTRY* request);
    // The cached first (type 2 at time 0) or last (type 1 at all ones) unit; false when none.
    bool replyFromCache(const _UNIT_ENTRY* request);
    void emitReply(quint64 tid, const QString& sdp, quint64 begin, quint64 end, const char* data, int size);
    // Flushes the track's media file being recorded, if any; whether one was open.
    bool flushRecordedFile();
    // Reads [ptrBegin, ptrEnd) into m_readBuffer; the count read, 0 when nothing usable was read.
    int readUnit(const _UNIT_ENTRY* request, quint64 ptrBegin, quint64 ptrEnd, const QString& indexPath,
        bool openedIndex);

    const bool m_readOnly;
    const bool m_fileFlag;
    // Under the track's queue lock.
    QString m_curFilename;
    // -- Worker thread only.
    QString m_currentFile;
    IndexPlaybackSession* m_indexSession = nullptr;
    FileHandler* m_readFile = nullptr;
};
