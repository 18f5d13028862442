#pragma once

#include "ClientAdmission.h"

#include <QString>
#include <QStringList>

// Where a job may write (who may speak to the control server: ClientAdmission.h). No state; any
// thread.

// The output directory of one job, checked while it is opened: the requested path must be
// absolute, free of empty, "." and ".." components, and lie inside one of the roots; every
// existing directory below that root is opened without following a symbolic link, from the root's
// descriptor. The deepest existing directory stays open while the object lives, and the script
// writes through it (scriptPath()), so swapping a checked directory for a link later changes
// nothing. A root that does not exist yet is created with its parent's owner. Move-only.
class ExportOutputDirectory
{
public:
    ExportOutputDirectory() = default;
    ~ExportOutputDirectory();
    ExportOutputDirectory(ExportOutputDirectory&& other) noexcept;
    ExportOutputDirectory& operator=(ExportOutputDirectory&& other) noexcept;
    ExportOutputDirectory(const ExportOutputDirectory&) = delete;
    ExportOutputDirectory& operator=(const ExportOutputDirectory&) = delete;

    // False with the reason in error when the path is refused; nothing is created then (a missing
    // root excepted, which is the installation's or the administrator's).
    bool open(const QString& requested, const QStringList& roots, QString* error);

    bool isOpen() const { return m_fd >= 0; }
    // "/proc/self/fd/<n>" followed by the components that did not exist yet.
    QString scriptPath() const { return m_scriptPath; }

private:
    void reset();

    int m_fd = -1;
    QString m_scriptPath;
};

// A base name the service refuses: "." or "..".
bool isRefusedBaseName(const QString& baseName);
