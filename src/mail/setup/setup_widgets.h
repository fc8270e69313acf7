#pragma once
#include <QString>

class QDialog;
class QLabel;
class QLineEdit;
class QWidget;

namespace brv::mail::setup {

// Width of an entry or combo box for about n average characters of its font.
void setCharWidth(QWidget* w, int chars);

// A line entry with the given object name, n characters wide; password entries echo "*".
QLineEdit* makeEntry(QWidget* parent, const QString& objectName, int chars, bool password = false);

// Window size of a setup dialog; a dialog that is not resizable keeps its size.
void setDialogGeometry(QDialog* dlg, int w, int h, int minW, int minH, bool resizable);

// Once the dialog is on screen: raise it, keep it above other windows for 200 ms, then
// give it the keyboard focus. Works on the shown window without re-creating it, so a
// running exec() is not interrupted.
void bringToFrontOnShow(QDialog* dlg);

}  // namespace brv::mail::setup
