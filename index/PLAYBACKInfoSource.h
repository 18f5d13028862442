#pragma once

#include "index/TrackThreadPlaybackInfoInterface.h"

#include <QString>

class IndexPlaybackSession;
class TagSession;

// Answers the information and protection commands of one playback client for one recorded track
// on the track's worker thread, beside the record sink and the playback sources of the same
// track: "getstreaminfo", "gettimeline", "getprotectionlist", "setprotection", "delprotection" and
// "deltimespan" in any case, each with exactly one signal (its own or onError). Updates of stream
// span, time line and protections are passed on only after the client asked for them. A refused
// identity attaches to no thread; its commands get their error at once.
class PLAYBACKInfoSource : public TrackThreadPlaybackInfoInterface
{
    Q_OBJECT

public:
    PLAYBACKInfoSource(const QString& s1, const QString& s2, const QString& s3, const QString& s4, const QString& s5,
        uint sid, bool readOnly);
    ~PLAYBACKInfoSource() override;

    bool onTrackThreadCallback() override;
    void updateStreamInfo(int type, NTPTimestamp begin, NTPTimestamp end) override;
    void updateTimeline(int type, const NTPTimestamp& begin, const NTPTimestamp& end) override;
    void updateProtectionList(int type, NTPRange range, QString description) override;

private:
    void openSessions();
    void serve(const _CONTROL_COMMAND& command);
    bool streamInfo(NTPTimestamp* begin, NTPTimestamp* end);
    bool timeline(QList<NTPRange>* list);
    // Replaces the track's cached time line by a fresh read, when there is one.
    void rereadCachedTimeline();

    const bool m_readOnly;
    // -- Worker thread only.
    bool m_streamInfoUpdates = false;
    bool m_timelineUpdates = false;
    bool m_protectionUpdates = false;
    QString m_trackDirectory;
    QString m_indexPath;
    QString m_tagPath;
    IndexPlaybackSession* m_indexSession = nullptr;
    TagSession* m_tagSession = nullptr;
};
