#include "core/dialogs.h"

#include <QAbstractButton>
#include <algorithm>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHeaderView>
#include <QInputDialog>
#include <QLayout>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QStandardPaths>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QTreeView>
#include <QWindow>

#include "core/app_state.h"
#include "core/child_process.h"
#include "core/french.h"
#include "core/paths.h"
#include "core/progress.h"

namespace brv::core {

namespace {

bool hasGuiPlatform()
{
    const QString p = QGuiApplication::platformName();
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) && p != QLatin1String("offscreen")
           && p != QLatin1String("minimal") && !p.isEmpty();
}

// xdg-open, started with an environment without secrets (also without a desktop session,
// for the command-line tool).
bool xdgOpen(const QString& target)
{
#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
    return startDetachedChild(QStringLiteral("xdg-open"), {target});
#else
    Q_UNUSED(target);
    return false;
#endif
}

// False only when the desktop says it has no application for the file's type (the
// launcher would then start and silently do nothing). Without xdg-mime it cannot tell.
bool hasViewerFor(const QString& path)
{
#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
    const QString type = QMimeDatabase().mimeTypeForFile(path).name();
    if (type.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty())
        return true;
    QProcess p;
    ChildProcessGuard guard(p);  // no secrets in its environment; killed with its group on time-out
    p.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), type});
    if (!p.waitForStarted(5000) || guard.waitForFinished(5000) != ChildProcessGuard::Wait::Finished)
        return true;
    return !p.readAllStandardOutput().trimmed().isEmpty();
#else
    Q_UNUSED(path);
    return true;
#endif
}

// Where a chooser opens: the given folder, else the firm's main folder when one is set
// (and there), else the user's home folder; never the process's working folder (the
// program's own folder, or "/" when started from a desktop). A proposed file name alone
// is placed in that same folder.
QString chooserStart(const QString& dir)
{
    QString base = appState().dossier_racine_pj.trimmed();
    if (base.isEmpty() || !QFileInfo(base).isDir())
        base = home_dir();
    if (dir.isEmpty())
        return base;
    if (QDir::isRelativePath(dir))
        return QDir(base).filePath(dir);
    return dir;
}

// Qt's own chooser shows English labels unless a translation is installed, and formats
// sizes and dates in the system's locale; the native choosers of macOS and Windows ignore
// these and speak the system's language.
void frenchLabels(QFileDialog& fd, const QString& accept)
{
    fd.setProxyModel(french_file_columns(&fd));
    if (auto* view = fd.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        // Size and date as wide as their French header and values.
        view->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
        view->header()->setSectionResizeMode(3, QHeaderView::ResizeToContents);
    }
    fd.setLabelText(QFileDialog::LookIn, QStringLiteral("Regarder dans :"));
    fd.setLabelText(QFileDialog::FileName, fd.fileMode() == QFileDialog::Directory ? QStringLiteral("Dossier :")
                                                                                     : QStringLiteral("Nom :"));
    fd.setLabelText(QFileDialog::FileType, QStringLiteral("Type de fichier :"));
    fd.setLabelText(QFileDialog::Accept, accept);
    fd.setLabelText(QFileDialog::Reject, QStringLiteral("Annuler"));
}

QStringList runChooser(QWidget* p, const QString& t, const QString& dir, const QString& filter,
                       QFileDialog::FileMode mode, const QString& accept)
{
    assertUiThread("Dialogs::choose");
    QFileDialog fd(_ui_dialog_parent(p), t, chooserStart(dir), filter);
    fd.setFileMode(mode);
    if (mode == QFileDialog::Directory)
        fd.setOption(QFileDialog::ShowDirsOnly, true);
    frenchLabels(fd, accept);
    if (fd.exec() != QDialog::Accepted)
        return {};
    return fd.selectedFiles();
}

// A new window that is not a dialog (the toolbox, a compilation or OCR result window) is
// placed over the middle of its parent's window and kept on that screen; dialogs centre
// themselves when shown. Left to the window manager, such a window may land half off
// the screen.
void centreOver(QWidget* window, QWidget* parent)
{
    if (!parent || parent == window || qobject_cast<QDialog*>(window) || window->testAttribute(Qt::WA_Moved))
        return;
    QWidget* over = parent->window();
    if (!over || !over->isVisible())
        return;
    QRect r(QPoint(0, 0), window->testAttribute(Qt::WA_Resized) ? window->size() : window->sizeHint());
    r.moveCenter(over->frameGeometry().center());
    if (QScreen* screen = over->screen()) {
        const QRect avail = screen->availableGeometry();
        r.moveLeft(qMax(avail.left(), qMin(r.left(), avail.right() + 1 - r.width())));
        r.moveTop(qMax(avail.top(), qMin(r.top(), avail.bottom() + 1 - r.height())));
    }
    window->move(r.topLeft());
}

}  // namespace

// "PDF (*.pdf);;Tous (*)" gives "pdf"; nothing for "*" or no pattern.
QString defaultSuffixOf(const QString& filter)
{
    static const QRegularExpression re(QStringLiteral("\\*\\.([A-Za-z0-9]+)"));
    const QRegularExpressionMatch m = re.match(filter.section(QStringLiteral(";;"), 0, 0));
    return m.hasMatch() ? m.captured(1) : QString();
}

namespace {

class QtDialogs final : public Dialogs {
public:
    void info(QWidget* p, const QString& t, const QString& x) override { box(QMessageBox::Information, p, t, x); }
    void warning(QWidget* p, const QString& t, const QString& x) override { box(QMessageBox::Warning, p, t, x); }
    void error(QWidget* p, const QString& t, const QString& x) override { box(QMessageBox::Critical, p, t, x); }
    bool askOkCancel(QWidget* p, const QString& t, const QString& x) override
    {
        assertUiThread("Dialogs::askOkCancel");
        QMessageBox mb(QMessageBox::Question, t, x, QMessageBox::Ok | QMessageBox::Cancel, _ui_dialog_parent(p));
        mb.setDefaultButton(QMessageBox::Ok);
        mb.setEscapeButton(QMessageBox::Cancel);
        mb.button(QMessageBox::Cancel)->setText(QStringLiteral("Annuler"));
        fitTitle(mb, t);
        return mb.exec() == QMessageBox::Ok;
    }
    // The questions asked are "lose this?": Enter and Escape keep what is there.
    bool askYesNo(QWidget* p, const QString& t, const QString& x) override
    {
        assertUiThread("Dialogs::askYesNo");
        QMessageBox mb(QMessageBox::Question, t, x, QMessageBox::Yes | QMessageBox::No, _ui_dialog_parent(p));
        mb.button(QMessageBox::Yes)->setText(QStringLiteral("&Oui"));
        mb.button(QMessageBox::No)->setText(QStringLiteral("&Non"));
        mb.setDefaultButton(QMessageBox::No);
        mb.setEscapeButton(QMessageBox::No);
        fitTitle(mb, t);
        return mb.exec() == QMessageBox::Yes;
    }
    std::optional<QString> askText(QWidget* p, const QString& t, const QString& label, const QString& initial) override
    {
        assertUiThread("Dialogs::askText");
        QInputDialog dlg(_ui_dialog_parent(p));
        dlg.setWindowTitle(t);
        dlg.setLabelText(label);
        dlg.setTextValue(initial);
        dlg.setOkButtonText(QStringLiteral("OK"));
        dlg.setCancelButtonText(QStringLiteral("Annuler"));
        // Wide enough for its title and a name of some length (the dialog's layout sets its
        // size from its content: the entry carries the width).
        const int wanted = std::max({width_for_title(&dlg, t), dlg.fontMetrics().horizontalAdvance(label) + 40,
                                     dlg.fontMetrics().averageCharWidth() * 48});
        if (auto* entry = dlg.findChild<QLineEdit*>()) {
            const QMargins m = dlg.layout() ? dlg.layout()->contentsMargins() : QMargins();
            entry->setMinimumWidth(wanted - m.left() - m.right());
        }
        dlg.setMinimumWidth(wanted);
        if (dlg.exec() != QDialog::Accepted)
            return std::nullopt;
        return dlg.textValue();
    }
    QString chooseFile(QWidget* p, const QString& t, const QString& dir, const QString& filter) override
    {
        const QStringList f = runChooser(p, t, dir, filter, QFileDialog::ExistingFile, QStringLiteral("Ouvrir"));
        return f.isEmpty() ? QString() : f.first();
    }
    QStringList chooseFiles(QWidget* p, const QString& t, const QString& dir, const QString& filter) override
    {
        return runChooser(p, t, dir, filter, QFileDialog::ExistingFiles, QStringLiteral("Ouvrir"));
    }
    QString chooseFolder(QWidget* p, const QString& t, const QString& dir) override
    {
        const QStringList f = runChooser(p, t, dir, {}, QFileDialog::Directory, QStringLiteral("Choisir"));
        return f.isEmpty() ? QString() : f.first();
    }
    QString saveFile(QWidget* p, const QString& t, const QString& dir, const QString& filter) override
    {
        // The extension of the first filter is added by the dialog itself, before its
        // overwrite question, so a name typed without it cannot replace a file unasked.
        assertUiThread("Dialogs::saveFile");
        QFileDialog fd(_ui_dialog_parent(p), t, chooserStart(dir), filter);
        fd.setAcceptMode(QFileDialog::AcceptSave);
        fd.setFileMode(QFileDialog::AnyFile);
        frenchLabels(fd, QStringLiteral("Enregistrer"));
        const QString suffix = defaultSuffixOf(filter);
        if (!suffix.isEmpty())
            fd.setDefaultSuffix(suffix);
        if (fd.exec() != QDialog::Accepted || fd.selectedFiles().isEmpty())
            return {};
        return fd.selectedFiles().first();
    }
    int exec(QDialog* d) override
    {
        assertUiThread("Dialogs::exec");
        return d->exec();
    }
    // Where the opener is a child of this process (xdg-open), it is started directly with an
    // environment without secrets, which the desktop services would hand on whole.
    bool openUrl(const QUrl& url) override
    {
        if (xdgOpen(url.toString(QUrl::FullyEncoded)))
            return true;
        return hasGuiPlatform() && QDesktopServices::openUrl(url);
    }
    bool openFileWithDefaultApp(const QString& path) override
    {
        if (!hasViewerFor(path))
            return false;
        if (xdgOpen(path))
            return true;
        return hasGuiPlatform() && QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    }

private:
    static void box(QMessageBox::Icon icon, QWidget* p, const QString& t, const QString& x)
    {
        assertUiThread("Dialogs::box");
        QMessageBox mb(icon, t, x, QMessageBox::Ok, _ui_dialog_parent(p));
        mb.setDefaultButton(QMessageBox::Ok);
        mb.setEscapeButton(QMessageBox::Ok);
        fitTitle(mb, t);
        mb.exec();
    }
    // A message box sizes itself to its text: a short text under a long title would cut the
    // title. An empty row as wide as the title widens it.
    static void fitTitle(QMessageBox& mb, const QString& title)
    {
        if (auto* grid = qobject_cast<QGridLayout*>(mb.layout()))
            grid->addItem(new QSpacerItem(width_for_title(&mb, title) - 60, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                          grid->rowCount(), 0, 1, grid->columnCount());
    }
};

Dialogs* installed = nullptr;

}  // namespace

Dialogs& dialogs()
{
    static QtDialogs qt;
    return installed ? *installed : qt;
}

void setDialogs(Dialogs* d) { installed = d; }

void set_dialog_buttons(QDialog* dialog, QPushButton* defaultButton, QPushButton* cancelButton)
{
    if (defaultButton) {
        defaultButton->setAutoDefault(true);
        defaultButton->setDefault(true);
    }
    if (cancelButton)
        cancelButton->setProperty("cancel_button", true);
    Q_UNUSED(dialog);   // Escape rejects a QDialog: the cancel buttons reject or close it
}

int width_for_title(const QWidget* dialog, const QString& title)
{
    // The title bar's font is the window system's; a bold one of the dialog's size, with
    // room for the icon and the buttons of the frame.
    QFont f = dialog ? dialog->font() : QApplication::font();
    f.setBold(true);
    return QFontMetrics(f).horizontalAdvance(title) + 160;
}

QWidget* _ui_dialog_parent(QWidget* preferred)
{
    if (preferred)
        return preferred;
    AppState& s = appState();
    if (s.toolboxWindow && s.toolboxWindow->isVisible())
        return s.toolboxWindow;
    return s.rootWindow;
}

QWidget* _modal_focus(QWidget* window, QWidget* parent, bool grab, bool transient)
{
    QWidget* chosen = _ui_dialog_parent(parent);
    if (!window)
        return chosen;
    // Changing the parent, the flags or the modality of a shown widget hides it (which
    // would end a running exec()): a shown dialog is changed on its native window only.
    QWindow* handle = window->isVisible() ? window->windowHandle() : nullptr;
    if (handle) {
        // 2-3. Transient and grab.
        if (transient && chosen && chosen != window && chosen->window()->windowHandle())
            handle->setTransientParent(chosen->window()->windowHandle());
        if (grab)
            handle->setModality(Qt::ApplicationModal);
        // 4. Stay on top.
        handle->setFlag(Qt::WindowStaysOnTopHint, true);
    } else {
        Qt::WindowFlags flags = window->windowFlags();
        if (!(flags & Qt::Window))
            flags |= Qt::Window;
        if (transient && chosen && chosen != window && window->parentWidget() != chosen)
            window->setParent(chosen, flags);
        if (grab)
            window->setWindowModality(Qt::ApplicationModal);
        window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
        centreOver(window, chosen);
    }
    window->raise();
    window->activateWindow();
    window->setFocus(Qt::ActiveWindowFocusReason);
    QPointer<QWidget> w(window);
    QTimer::singleShot(200, window, [w] {
        if (!w)
            return;
        // On a shown window, change the native window's flag only: setWindowFlag() would
        // hide the widget, which ends a running exec() of a dialog.
        if (QWindow* handle = w->windowHandle(); handle && w->isVisible()) {
            handle->setFlag(Qt::WindowStaysOnTopHint, false);
            return;
        }
        w->setWindowFlag(Qt::WindowStaysOnTopHint, false);
    });
    return chosen;
}

}  // namespace brv::core
