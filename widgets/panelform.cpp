/*
 * Gives panels their layout from a form file and reports what the form lacks. loadPanelForm must
 * run before children are looked up, because they exist only once the form is built.
 */
#include "panelform_p.h"

#include "workstationhelpers.h"

#include "Configuration.h"

#include <QCoreApplication>
#include <QFile>
#include <QUiLoader>
#include <QVBoxLayout>

#include <cstdlib>

QWidget* loadPanelForm(QWidget* panel, const QString& fileName, MissingForm missing, bool connectSlots)
{
    QFile file(Configuration::makeDirectory(Configuration::getUiDirectory(), fileName));
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug("%s %s: %s", ZOL_CODE_POSITION, qUtf8Printable(file.fileName()), qUtf8Printable(file.errorString()));
        if (missing == MissingForm::QuitApplication) {
            // quit() only asks the event loop to end and returns, so the panel's code goes on
            // running and must cope with null.
            QCoreApplication::quit();
            return nullptr;
        }
        // The panel is useless without its layout; the workstation is started again by its supervisor.
        std::exit(1);
    }
    QUiLoader loader;
    QWidget* form = loader.load(&file, panel);
    file.close();
    if (!form) {
        qCritical("%s %s: %s", ZOL_CODE_POSITION, qUtf8Printable(file.fileName()), qUtf8Printable(loader.errorString()));
        return nullptr;
    }
    auto* layout = new QVBoxLayout(panel);
    layout->addWidget(form);
    panel->setWindowTitle(form->windowTitle());
    // Comes after loading, since the connection by name searches the panel's existing children.
    if (connectSlots)
        QMetaObject::connectSlotsByName(panel);
    return form;
}

void reportMissingChild(const QWidget* panel, const char* name, const char* className)
{
    qCritical("%s %s: the form has no %s named \"%s\"", ZOL_CODE_POSITION, panel->metaObject()->className(),
        className, name);
}
