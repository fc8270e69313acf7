#pragma once
#include <QString>

class QWidget;

// What screen readers hear: names without the pictographs of the interface texts.
namespace brv::core {

// Whether the text holds a pictograph (an emoji or a symbol such as ✅ ✖ ➕).
bool has_pictograph(const QString& text);

// The text as it is spoken: pictographs, their variation selectors and joiners, and the
// mnemonic markers ("&") removed, spaces collapsed: "🧰 &Boîte à outils" → "Boîte à outils".
QString spoken_text(const QString& text);

// The accessible name and, when given, description of a widget.
void set_accessible(QWidget* w, const QString& name, const QString& description = {});

// Once per application: every button whose text holds a pictograph and that has no
// accessible name yet gets its spoken text as name when it is first shown (apply_theme
// installs it).
void install_spoken_button_names();

}  // namespace brv::core
