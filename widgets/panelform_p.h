// Private header: only this library and its tests include it.
#pragma once

#include <QString>
#include <QWidget>

// Loads the panel's form "<form directory>/<fileName>" as the panel's child, in a new QVBoxLayout
// that becomes the panel's layout; the panel takes the form's window title and its slots are
// connected by name. A form that cannot be opened ends the process with exit code 1; one that the
// loader cannot build gives a critical line and null.
QWidget* loadPanelForm(QWidget* panel, const QString& fileName);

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
