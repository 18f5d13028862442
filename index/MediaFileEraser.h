#pragma once

#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>

// Deletes the stored material of the tracks s2/s1/s3/<names matching filter> on a thread of its
// own, started by the constructor, one pass. Progress goes out as mediaFileEraserFeedback from that
// thread (queued to receivers elsewhere); failures only as warnings. Hidden entries are neither
// counted nor deleted. Symbolic links are deleted as links, their targets never touched.
//
// Deleting the eraser stops the walk after the entry in hand and waits for the thread. An s1 or s3
// that would lead out of s2 (".." components, "/", NUL) is refused with a critical log line: no
// thread, no signal, nothing touched.
class MediaFileEraser : public QThread
{
    Q_OBJECT

public:
    MediaFileEraser(const QString& s1, const QString& s2, const QString& s3, const QString& filter);
    ~MediaFileEraser() override;

signals:
    void mediaFileEraserFeedback(uint maxNumOfFiles, uint curNumOfFiles, QString name, QString filter);

protected:
    void run() override;

private:
    struct Progress
    {
        uint total = 0;
        uint count = 0;
        uint step = 1;
    };

    void erase();
    QStringList trackDirectories(const QString& base) const;
    uint countEntries(const QString& path) const;
    void removeDirectory(const QString& path, Progress* progress);
    void removeEntry(const QString& path);
    QString name() const;

    std::atomic<bool> m_running{ false };
    // Set by the constructor before the thread starts.
    bool m_started = false;
    // -- Guarded by m_endMutex: run's last word, waited for before QThread::wait, whose join
    // synchronises inside Qt, out of race checkers' sight.
    std::mutex m_endMutex;
    std::condition_variable m_endCondition;
    bool m_finished = false;
    QString m_s1;
    QString m_s2;
    QString m_s3;
    QString m_filter;
};
