/*
 * Reads, writes and edits files as whole byte arrays; replaceInFile() combines the other steps in
 * memory.
 */
#include "FileContents.h"

#include <QFile>

QByteArray readFileContents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFileContents(const QString& path, const QByteArray& content)
{
    QFile file(path);
    // A short write counts as a failure.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

bool replaceInFile(const QString& path, const QByteArray& from, const QByteArray& to)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray text = file.readAll();
    // Closed before writeFileContents() opens and truncates the same path through its own QFile.
    file.close();
    if (!text.contains(from))
        return false;
    text.replace(from, to);
    return writeFileContents(path, text);
}
