// Private header: only this library and its tests include it.
#pragma once

#include <QString>
#include <QWidget>

// What a panel does when its form file cannot be opened, after a line with the path and the error.
enum class MissingForm
{
    ExitProcess, // exit code 1
    QuitApplication, // QCoreApplication::quit(); the load gives null
};

// Loads the panel's form "<form directory>/<fileName>" as the panel's child, in a new QVBoxLayout
// that becomes the panel's layout; the panel takes the form's window title and, unless told not
// to, its slots are connected by name. A form that cannot be opened acts as missing says; one that
// the loader cannot build gives a critical line and null.
QWidget* loadPanelForm(QWidget* panel, const QString& fileName, MissingForm missing = MissingForm::ExitProcess,
    bool connectSlots = true);

// Logs at critical level that the panel's form lacks the child.
void reportMissingChild(const QWidget* panel, const char* name, const char* className);

// The panel's descendant of that name and class; a missing required one is reported, and the
// operations that need it then do nothing.
template <class T>
T* formChild(QWidget* panel, const char* name, bool required = true)
{
    T* child = panel->findChild<T*>(QString::fromLatin1(name));
    if (!child && required)
        reportMissingChild(panel, name, T::staticMetaObject.className());
    return child;
}
