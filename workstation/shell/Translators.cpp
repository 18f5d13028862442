#include "shell/Translators.h"

#include <QCoreApplication>
#include <QTranslator>

namespace workstation {

namespace {

// Built before main and gone after it, as the application's translators must outlive it.
QTranslator s_qt;
QTranslator s_workstation;
QTranslator s_widgets;
QTranslator s_import;

} // namespace

QTranslator& qtTranslator() { return s_qt; }
QTranslator& workstationTranslator() { return s_workstation; }
QTranslator& widgetsTranslator() { return s_widgets; }
QTranslator& importTranslator() { return s_import; }

void installTranslators()
{
    QCoreApplication::installTranslator(&s_qt);
    QCoreApplication::installTranslator(&s_workstation);
    QCoreApplication::installTranslator(&s_widgets);
    QCoreApplication::installTranslator(&s_import);
}

} // namespace workstation
