#pragma once
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

class QWidget;
class QDialog;
class QPushButton;

namespace brv::core {

// Every message box, prompt, chooser, own dialog window, browser or file opening goes
// through this interface, so tests can script the answers. A null parent means
// _ui_dialog_parent().
class Dialogs {
public:
    virtual ~Dialogs() = default;

    virtual void info(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void error(QWidget* parent, const QString& title, const QString& text) = 0;
    // OK / Cancel question: true for OK.
    virtual bool askOkCancel(QWidget* parent, const QString& title, const QString& text) = 0;
    // Yes / No question: true for Yes.
    virtual bool askYesNo(QWidget* parent, const QString& title, const QString& text) = 0;
    // One-line text prompt; nothing when cancelled.
    virtual std::optional<QString> askText(QWidget* parent, const QString& title, const QString& label,
                                           const QString& initial = {}) = 0;
    // filter: Qt file dialog filter text ("PDF (*.pdf);;Tous (*)"). Empty result: cancelled.
    virtual QString chooseFile(QWidget* parent, const QString& title, const QString& dir = {},
                               const QString& filter = {}) = 0;
    virtual QStringList chooseFiles(QWidget* parent, const QString& title, const QString& dir = {},
                                    const QString& filter = {}) = 0;
    virtual QString chooseFolder(QWidget* parent, const QString& title, const QString& dir = {}) = 0;
    virtual QString saveFile(QWidget* parent, const QString& title, const QString& dir = {},
                             const QString& filter = {}) = 0;
    // Runs one of the program's own modal windows; returns its QDialog result code.
    virtual int exec(QDialog* dialog) = 0;
    // Opens an address in the default browser; false when nothing could open it.
    virtual bool openUrl(const QUrl& url) = 0;
    // Opens a file with the desktop's default application; false on failure.
    virtual bool openFileWithDefaultApp(const QString& path) = 0;
};

// The installed implementation (Qt widgets unless a test installed its own).
Dialogs& dialogs();
// Installs d (not owned); nullptr restores the Qt implementation.
void setDialogs(Dialogs* d);

// The extension a save chooser adds to a name typed without one: the first pattern of
// the first filter ("PDF (*.pdf)" gives "pdf").
QString defaultSuffixOf(const QString& filter);

// The keyboard's buttons of one of the program's dialogs: Enter presses defaultButton,
// Escape closes the dialog as cancelButton does (it must reject or close the dialog).
// The cancel button is marked with the property "cancel_button".
void set_dialog_buttons(QDialog* dialog, QPushButton* defaultButton, QPushButton* cancelButton);

// The width a dialog needs for its title to show whole in its title bar.
int width_for_title(const QWidget* dialog, const QString& title);

// The parent of every dialog: preferred when given and alive, else the toolbox window
// while it is open, else the root window.
QWidget* _ui_dialog_parent(QWidget* preferred = nullptr);

// Brings a dialog to the front and returns the parent it chose.
QWidget* _modal_focus(QWidget* window, QWidget* parent = nullptr, bool grab = true, bool transient = true);

}  // namespace brv::core
