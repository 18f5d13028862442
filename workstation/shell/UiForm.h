#pragma once

#include <QString>
#include <QWidget>

// A form file of the installation's form directory, loaded at run time with the toolkit's form
// loader (custom widgets come from the Designer plug-in found below the library paths).
struct UiForm
{
    QWidget* widget = nullptr; // the loaded form, a child of the parent given; null on failure
    bool opened = false; // the file could be opened
    QString path;
    QString errorText; // why the file could not be opened or built
};

// Loads "<form directory>/<fileName>" as a child of parent.
UiForm loadUiForm(const QString& fileName, QWidget* parent);

// Logs at critical level that the form of owner lacks the named child.
void reportMissingFormChild(const QObject* owner, const char* name, const char* className);

// The descendant of root with that object name and class; null, reported, when there is none.
template <class T>
T* requiredFormChild(const QObject* owner, const QWidget* root, const char* name)
{
    T* child = root ? root->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    if (!child)
        reportMissingFormChild(owner, name, T::staticMetaObject.className());
    return child;
}
