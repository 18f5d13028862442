#pragma once

#include "FileContents.h"
#include "TestInstallation.h"

#include "Configuration.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>

#include <memory>

// The panels load their forms from the installation and build custom children through the Designer
// plug-in. The suite's environment names the staged build tree (KWN_ZOL_QOD_BASE_DIR); a test gets a
// temporary installation holding copies of the staged forms, with the staged lib/ on the library
// paths.
namespace PanelForms {

// The staged tree, read before any TestInstallation moves the variable: call it first.
inline QString stage()
{
    static const QString directory = Configuration::getInstallationDirectory();
    return directory;
}

// Copies the staged forms, less the one named by leaveOut, into the form directory of the
// installation in use (one that another fixture made), links the staged plug-in folder into its lib/
// and puts the staged lib/ on the library paths.
inline void copyForms(const QString& leaveOut = QString())
{
    const QString staged = stage() + QStringLiteral("/data/ui");
    QCoreApplication::addLibraryPath(stage() + QStringLiteral("/lib"));
    // Loaders that take plug-ins from the installation's own lib/designer only find the staged one.
    const QString library = Configuration::getLibraryDirectory();
    QDir().mkpath(library);
    QFile::link(stage() + QStringLiteral("/lib/designer"), library + QStringLiteral("/designer"));
    const QString forms = Configuration::getUiDirectory();
    QDir().mkpath(forms);
    for (const QString& name : QDir(staged).entryList({ QStringLiteral("*.ui") }, QDir::Files))
        if (name != leaveOut)
            QFile::copy(staged + QLatin1Char('/') + name, forms + QLatin1Char('/') + name);
}

// A temporary installation with the staged forms in data/ui, less the one named by leaveOut.
inline std::unique_ptr<TestInstallation> installation(const QString& leaveOut = QString())
{
    stage();
    auto made = std::make_unique<TestInstallation>();
    copyForms(leaveOut);
    return made;
}

// Rewrites the installation's form with every occurrence of from replaced by to.
inline bool editForm(const TestInstallation& installation, const QString& name, const QByteArray& from,
    const QByteArray& to)
{
    return replaceInFile(installation.path() + QStringLiteral("/data/ui/") + name, from, to);
}

} // namespace PanelForms
