#pragma once

class QTranslator;

namespace workstation {

// The four translators of the program, empty until a user profile chooses a language: Qt's own,
// the workstation's, the widgets' and the import's. A translator installed later is searched
// first, so the import's texts win over the widgets', those over the workstation's and Qt's.
QTranslator& qtTranslator();
QTranslator& workstationTranslator();
QTranslator& widgetsTranslator();
QTranslator& importTranslator();

// Installs the four into the application, in the order above.
void installTranslators();

} // namespace workstation
