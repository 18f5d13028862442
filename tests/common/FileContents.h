#pragma once

#include <QByteArray>
#include <QString>

// The whole content of a file; empty when it cannot be read.
QByteArray readFileContents(const QString& path);
// Creates or truncates the file with exactly these bytes; true on success.
bool writeFileContents(const QString& path, const QByteArray& content);
// Rewrites the file with every occurrence of from replaced by to; false when the file cannot be
// read or written, or does not hold from (a test's edit that silently missed would prove nothing).
bool replaceInFile(const QString& path, const QByteArray& from, const QByteArray& to);
