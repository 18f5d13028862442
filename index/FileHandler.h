#pragma once

#include <QIODevice>
#include <QString>

class QFile;

// The one way of the track machinery to its media files: a thin owner of one QFile. The flag and
// the four integer parameters are stored as given and govern nothing; flush and the two sync hooks
// are empty. write hands its bytes to the kernel before it returns, so a reader on another handle
// sees them at once and a killed writer loses none that the index may already name.
//
// Used by one thread at a time; takes no lock. Nothing throws or logs: callers log errorString().
class FileHandler
{
public:
    FileHandler(const QString& path, bool fileFlag, int fileParam1, int fileParam2, int fileParam3,
        int fileParam4);
    virtual ~FileHandler();
    FileHandler(const FileHandler&) = delete;
    FileHandler& operator=(const FileHandler&) = delete;

    // Closes an open file first.
    bool open(QIODevice::OpenMode mode);
    bool open(const QString& path, QIODevice::OpenMode mode, bool fileFlag, int fileParam1, int fileParam2,
        int fileParam3, int fileParam4);
    bool isOpen() const;
    void close();

    qint64 read(char* data, qint64 maxSize);
    qint64 write(const char* data, qint64 size);
    bool seek(qint64 position);
    // Cuts (or extends) the file to size; the position moves back when it lay beyond.
    bool resize(qint64 size);
    qint64 pos() const;
    // The file's current size; 0 when not open.
    qint64 size() const;
    // Closes the file and deletes it.
    bool remove();
    QString errorString() const;

    void flush() {}
    void syncPendingWrite(int) {}
    void syncPendingData(int, bool) {}

    QString path() const { return m_path; }

private:
    void setParameters(const QString& path, bool fileFlag, int fileParam1, int fileParam2, int fileParam3,
        int fileParam4);

    QString m_path;
    bool m_fileFlag = false;
    bool m_fileParamsSet = false;
    qint32 m_fileParam2 = 0;
    qint32 m_fileParam4 = 0;
    qint32 m_fileParam1 = 0;
    qint32 m_fileParam3 = 0;
    QIODevice::OpenMode m_openMode;
    QFile* m_file = nullptr;
};

// Deletes one file (a symbolic link as the link itself).
bool removeFile(const QString& path);

// Deletes a directory tree, hidden entries included, directories first in name order. The first
// entry that cannot be deleted ends the walk: false, with the entries after it and the directories
// above it kept. Symbolic links are deleted as links; their targets are never touched. False for a
// missing directory.
bool removeDir(const QString& path);
