/*
 * Loads form files at run time and reports what went wrong. A failed open leaves opened false,
 * while a form that opens but can't be built has opened true and a null widget.
 */
#include "shell/UiForm.h"

#include "widgets/workstationhelpers.h"

#include "Configuration.h"

#include <QFile>
#include <QUiLoader>

UiForm loadUiForm(const QString& fileName, QWidget* parent)
{
    UiForm form;
    QFile file(Configuration::makeDirectory(Configuration::getUiDirectory(), fileName));
    form.path = file.fileName();
    if (!file.open(QIODevice::ReadOnly)) {
        form.errorText = file.errorString();
        return form;
    }
    // Set before the build, so callers can tell an unreadable file from a broken form.
    form.opened = true;
    QUiLoader loader;
    // The installation's own plug-in only, never whatever else the system keeps for Designer.
    loader.clearPluginPaths();
    loader.addPluginPath(Configuration::getLibraryDirectory() + QStringLiteral("/designer"));
    form.widget = loader.load(&file, parent);
    file.close();
    if (!form.widget) {
        form.errorText = loader.errorString();
        // Only build failures are logged here; an open failure is left to the caller.
        qCritical("%s %s: %s", ZOL_CODE_POSITION, qUtf8Printable(form.path), qUtf8Printable(form.errorText));
    }
    return form;
}

void reportMissingFormChild(const QObject* owner, const char* name, const char* className)
{
    qCritical("%s %s: the form has no %s named \"%s\"", ZOL_CODE_POSITION, owner->metaObject()->className(),
        className, name);
}
