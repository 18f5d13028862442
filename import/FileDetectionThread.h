#pragma once

#include "ZOL_Import.h"

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QWaitCondition>

#include <map>
#include <set>

// Scans media directories for video files in a thread of its own. Requests (a directory and
// whether its sub-directories are scanned too) are served one after the other in the order of
// addDir; each found file is reported with signalFile, the end of each request with
// signalFinished. Recursive scans run from the oldest directory to the newest; inside one
// directory the newest file comes first.
//
// Threads: addDir is called in the owner's thread and only queues; the scans and both signals
// run in the detection thread. The thread starts with the object and ends with it (a scan in
// progress is finished, requests still queued are dropped).
class FileDetectionThread : public QThread
{
    Q_OBJECT

public:
    // Keys are milliseconds since 1900 (NTPTimestamp); equal keys keep their insertion order,
    // which std::multimap guarantees for a plain ascending comparison.
    struct FileMapCompare
    {
        bool operator()(unsigned long long a, unsigned long long b) const { return a < b; }
    };
    using FileMap = std::multimap<unsigned long long, QString, FileMapCompare>;

    explicit FileDetectionThread(QObject* parent = nullptr);
    ~FileDetectionThread() override;

    // Queues a scan of the directory (and of all its sub-directories when recursive). True.
    bool addDir(const QString& dir, bool recursive);

    // Reports the media files directly in dir whose suffix is in suffixes (any case); true when
    // at least one was reported.
    bool findMediaFiles(const QString& dir, const QStringList& suffixes);
    // Adds every directory below dir (symbolic links followed, each real directory entered once),
    // keyed by its last modification time.
    void getDirectories(const QString& dir, FileMap& directories);

    // Carried for the selection page, which reads it when a scan has finished; the thread itself
    // never looks at it (0 lists every file, 1 only the oldest).
    void setDetectionMode(ZOL_Import::DETECTION_MODE mode) { m_detectionMode = mode; }
    ZOL_Import::DETECTION_MODE getDetectionMode() const { return m_detectionMode; }

    // The suffixes of media files, lower case.
    static QStringList mediaFileSuffixes();
    // Milliseconds since 1900-01-01 UTC of the time.
    static unsigned long long fileMapKey(const QDateTime& time);

signals:
    void signalFile(const QString& qstrFile);
    // The directory exactly as it was queued.
    void signalFinished(const QString& qstrDir);

protected:
    void run() override;

private:
    struct Request
    {
        QString dir;
        bool recursive;
    };

    // Blocks until a request is queued; false when the thread is to end.
    bool takeRequest(Request* request);
    void scan(const Request& request);
    void collectDirectories(const QString& dir, FileMap& directories, std::set<QString>& entered);

    // -- The queue and the stop flag are protected by m_queueMutex; m_wake is signalled under it,
    // so the thread's empty-queue test and its sleep cannot miss a request or the stop.
    QWaitCondition m_wake;
    QMutex m_queueMutex;
    QList<Request> m_queue; // new requests at the front, served from the back
    bool m_stop = false;
    // -- Owner's thread only.
    ZOL_Import::DETECTION_MODE m_detectionMode = ZOL_Import::DETECTION_MODE_ALL;
};
