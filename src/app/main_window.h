#pragma once
#include <QString>
#include <QStringList>

class QWidget;
class QPushButton;

namespace brv::app {

// Start-up step 12: theme, font family, title and geometry, heading and information bar.
void build_main_window_before_config(QWidget* root);
// Start-up steps 16-17: menu, status line, panels, card list, reading pane, bottom bar,
// scroll poll, close handling.
void build_main_window_after_config(QWidget* root);

// The texts of the bottom-bar buttons, in order, without their mnemonic markers (tests and
// screenshots); a button by that text.
QStringList bottom_bar_texts();
QPushButton* bottom_bar_button(const QString& text);

}  // namespace brv::app
