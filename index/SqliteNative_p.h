// Private header: only this library and its tests include it.
#pragma once

// The library's one native seam: every SQLite call and every file-system call of the index and
// tag databases is made in SqliteNative.cpp (media files go through FileHandler's QFile); the
// rest speaks Qt and C++ types through this header and through Sqlite::Statement (Sqlite_p.h).
// Connections stay opaque pointers.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

struct sqlite3;

namespace SqliteNative {

// The SQLite result codes and open flags the library looks at (values of sqlite3.h).
enum ResultCode : int {
    Ok = 0,
    Error = 1,
    Abort = 4,
    Busy = 5,
    Locked = 6,
    NoMem = 7,
    ReadOnly = 8,
    IoErr = 10,
    Corrupt = 11,
    Full = 13,
    CantOpen = 14,
    Constraint = 19,
    NotADb = 26,
    Row = 100,
    Done = 101,
    ReadOnlyRollback = 776,
    ConstraintPrimaryKey = 1555,
};

enum OpenFlag : int {
    OpenReadOnly = 0x1,
    OpenReadWrite = 0x2,
    OpenCreate = 0x4,
    OpenSharedCache = 0x20000,
};

inline int primaryCode(int code)
{
    return code & 0xff;
}

// A code that says the file itself is damaged, as opposed to a lock, a limit or a missing right.
inline bool isDamage(int code)
{
    return primaryCode(code) == Corrupt || primaryCode(code) == NotADb;
}

// Paths as the file system sees them (QFile::encodeName), for SQLite and for the calls below.
QByteArray nativePath(const QString& path);

void enableSharedCache();
// Opens path with the flags; *db is set on failure too (close it). Every connection has the
// two-argument fts3_tokenizer() switched off: it would let SQL text set a function pointer.
int open(const QString& path, int flags, sqlite3** db);
int open(const QByteArray& nativePath, int flags, sqlite3** db);
int close(sqlite3* db);
QString errorText(sqlite3* db);
int errorCode(sqlite3* db);
int extendedErrorCode(sqlite3* db);
bool inTransaction(sqlite3* db);

// sqlite3_exec; onRow gets the column count and the texts of one row and returns false to abort.
using RowCallback = std::function<bool(int columns, char** values)>;
int exec(sqlite3* db, const char* sql, const RowCallback& onRow, char** errorText);
void freeText(void* text);

// sqlite3_get_table: the cells of the result rows, header left out; a NULL cell is a null array.
struct Table
{
    int rows = 0;
    int columns = 0;
    QList<QByteArray> cells;
    QByteArray cell(int row, int column) const { return cells.value(row * columns + column); }
};
int getTable(sqlite3* db, const char* sql, Table* table, QString* errorText);

bool isCompleteStatement(const QByteArray& sql);

// While it lives, the connection runs only what a dump of ours holds: CREATE TABLE and INDEX,
// INSERT, DELETE FROM sqlite_sequence, ANALYZE, the foreign_keys and writable_schema pragmas and
// transactions; no ATTACH (the attach limit is 0 as well), no other pragma, no function, no
// trigger or view, no update or deletion of rows; reads stay in the main database.
class ImportGuard
{
public:
    explicit ImportGuard(sqlite3* db);
    ~ImportGuard();
    ImportGuard(const ImportGuard&) = delete;
    ImportGuard& operator=(const ImportGuard&) = delete;

private:
    sqlite3* m_db;
    int m_savedAttachLimit;
};

// A dump file being written: created or truncated, mode 0600, never through a symbolic link.
// The first failure is kept; close() reports it.
class OutputFile
{
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool open(const QByteArray& nativePath);
    void write(const char* text, qsizetype size);
    void write(const QByteArray& text) { write(text.constData(), text.size()); }
    void write(const char* text);
    // 0 when every byte reached the file and it closed cleanly, else the first errno.
    int close();

private:
    bool flush();

    int m_fd = -1;
    int m_error = 0;
    QByteArray m_buffer;
};

// A dump file being read line by line. With requirePrivate it opens only a regular file of this
// process's user that neither group nor others may write.
class InputFile
{
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool open(const QByteArray& nativePath, bool requirePrivate);
    // One line without its line feed; false at the end or on a read error. A carriage return
    // stays: inside a quoted value (every SDP text has them) it is part of the value.
    bool readLine(QByteArray* line);
    // 0 when the file was read without error and closed cleanly, else the first errno.
    int close();

private:
    bool fill();

    int m_fd = -1;
    int m_error = 0;
    bool m_eof = false;
    QByteArray m_buffer;
    qsizetype m_pos = 0;
};

bool exists(const QString& path);
// A regular file of this process's user that neither group nor others may write.
bool isPrivateFile(const QString& path);
// rename(2) that never replaces an existing target; 0 or errno.
int renameNoReplace(const QString& from, const QString& to);
// unlink(2); 0 or errno.
int removeFile(const QString& path);
// The regular files (symbolic links followed) of directory whose names end in suffix, sorted by
// name ignoring case; empty when the directory cannot be read.
QStringList listFiles(const QString& directory, const QString& suffix);
// Creates the directory with all missing parents; true when it exists afterwards.
bool makePath(const QString& directory);
bool isDirectory(const QString& path);
// access(2) with W_OK: false on a read-only mount or without the right.
bool isWritable(const QString& path);
QString errnoText(int error);

} // namespace SqliteNative
