#pragma once
#include <QString>

class QWidget;

namespace brv::toolbox {

// Opens the toolbox window over the main window, or brings the open one forward (single
// instance). The PDF tools "🧾 Créer PDF", "📎 Compilation PDF" and "🗜️ Compresser PDF"
// run the handlers registered in core::actions() under core::action::toolbox_create_pdf,
// toolbox_compile and toolbox_compress; a button without a handler is disabled. While it is open, core::appState().toolboxWindow holds it, so every dialog
// of the tools opens over it; closing it clears that.
void ouvrir_boite_outils();

// The open toolbox window, or nullptr (_boite_outils_win).
QWidget* _boite_outils_win();

}  // namespace brv::toolbox
