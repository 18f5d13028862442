/*
 * Keeps a process-wide table of named functions, filled by static registrar objects, and runs one
 * of them when the first argument carries the child switch. The parent builds its command line
 * from the same switch text.
 */
#include "ChildEntry.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMap>

#include <cstdio>
#include <cstring>

namespace {

const char kChildSwitch[] = "--zol-child=";

QMap<QString, ZolChildEntry>& entries()
{
    // Created on first use, since registrars in other source files may run before this file's
    // statics are set up.
    static QMap<QString, ZolChildEntry> table;
    return table;
}

} // namespace

ZolChildEntryRegistrar::ZolChildEntryRegistrar(const char* name, ZolChildEntry entry)
{
    entries().insert(QString::fromLatin1(name), entry);
}

QString zolChildProgram()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

QStringList zolChildArguments(const char* name, const QStringList& arguments)
{
    return QStringList{QString::fromLatin1(kChildSwitch) + QString::fromLatin1(name)} + arguments;
}

int zolRunChildEntryIfRequested(int argc, char** argv)
{
    // sizeof counts the closing null: 13 - 1 compares the 12 visible characters.
    if (argc < 2 || std::strncmp(argv[1], kChildSwitch, sizeof(kChildSwitch) - 1) != 0)
        return -1;
    const QString name = QString::fromLocal8Bit(argv[1] + sizeof(kChildSwitch) - 1);
    // An unregistered name yields a null pointer.
    const ZolChildEntry entry = entries().value(name);
    if (!entry) {
        std::fprintf(stderr, "unknown child entry %s\n", qPrintable(name));
        return 2;
    }
    QCoreApplication app(argc, argv);
    QStringList arguments;
    for (int i = 2; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return entry(arguments);
}
