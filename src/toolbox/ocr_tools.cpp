#include "toolbox/ocr_tools.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/dialogs.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/notify.h"
#include "core/progress.h"
#include "core/theme.h"
#include "engines/image_tools.h"
#include "engines/ocr_pages.h"
#include "engines/pdf_pages.h"
#include "engines/rgb_image.h"
#include "filing/ocr_text_pdf.h"
#include "filing/step5.h"
#include "toolbox/log.h"

namespace brv::toolbox {

namespace {

const QString kOcr = QStringLiteral("OCR");

using core::helvetica;

bool isPdfName(const QString& name) { return name.toLower().endsWith(QLatin1String(".pdf")); }

bool isOcrImageOrPdf(const QString& name)
{
    const QString l = name.toLower();
    for (const char* ext : {".png", ".jpg", ".jpeg", ".heic", ".pdf"})
        if (l.endsWith(QLatin1String(ext)))
            return true;
    return false;
}

// A folder qualifies for step 5 when one of its direct entries is named "*.pdf" but not
// "*_ocr.pdf" (letter case ignored).
bool holdsPdfToOcr(const QString& folder)
{
    const QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& n : names) {
        const QString l = n.toLower();
        if (l.endsWith(QLatin1String(".pdf")) && !l.endsWith(QLatin1String("_ocr.pdf")))
            return true;
    }
    return false;
}

QString rule(QChar c, int n) { return QString(n, c); }

// The folder OCR ended: told on the desktop when the user is in another application.
void notifyFolderOcr(const QString& root)
{
    core::notify_when_inactive(QStringLiteral("OCR terminé"),
                               QStringLiteral("Dossier %1 : le texte s'affiche dans Brievon.")
                                   .arg(QDir::toNativeSeparators(QDir::cleanPath(root))));
}

// OCR work on the background runner. The one-file OCR counts a PDF's pages "n / m" and
// offers "Annuler" (stopping between two pages is safe: nothing is written before the
// result window), an image being one step; the folder OCR counts files and always offers
// "Annuler" (it stops between two files).
template <class F>
auto withOcrProgress(QWidget* parent, bool cancellable, F&& job)
{
    return core::runWithProgress(
        parent, core::JobOptions{kOcr, QStringLiteral("OCR en cours…"), cancellable, QStringLiteral("ocr_progress")},
        std::forward<F>(job));
}

// "name.ext" when the chosen path has no extension.
QString withDefaultSuffix(const QString& path, const QString& ext)
{
    return QFileInfo(path).suffix().isEmpty() ? path + ext : path;
}

}  // namespace

// ---- texts ---------------------------------------------------------------------------

namespace {

// The text of an image file: one page as it is; every page of a multi-page file (a TIFF
// scan, a GIF's frames) marked like a PDF's pages. light: each page through _image_light.
QString imageText(const QString& path, bool light, core::JobProgress* progress)
{
    const std::vector<engines::RgbImage> pages = engines::load_rgb_pages(path);
    QStringList texts;
    for (size_t i = 0; i < pages.size(); ++i) {
        if (progress) {
            if (progress->cancelRequested())
                throw OcrCancelled();
            if (pages.size() > 1)
                progress->setSteps(int(i), int(pages.size()));
        }
        texts << engines::ocr_image_text(light ? engines::_image_light(pages[i], 2000, 70) : pages[i]);
    }
    if (progress && pages.size() > 1)
        progress->setSteps(int(pages.size()), int(pages.size()));
    return texts.size() == 1 ? texts.first() : engines::ocr_page_marked_text(texts);
}

}  // namespace

QString _ocr_file_text(const QString& path)
{
    if (isPdfName(path))
        return engines::ocr_pdf_text(path, nullptr, engines::OcrPriority::Interactive);
    return imageText(path, false, nullptr);
}

QString _ocr_pdf_text_counted(const QString& path, core::JobProgress& progress)
{
    try {
        progress.setSteps(0, engines::pdf_page_count(path));
    } catch (const std::exception& e) {
        // The OCR below reports the damage; only the count is missing until the first page.
        qCInfo(lcToolbox) << "no page count for" << path << ":" << core::errorText(e);
    }
    QStringList pages;
    try {
        pages = engines::ocr_pdf_page_texts(
            path, &progress.cancelFlag(), [&progress](int done, int total) { progress.setSteps(done, total); },
            engines::OcrPriority::Interactive);
    } catch (const std::exception&) {
        if (progress.cancelRequested())
            throw OcrCancelled();
        throw;
    }
    if (progress.cancelRequested())
        throw OcrCancelled();   // asked for while the last page was being read: still nothing kept
    return engines::ocr_page_marked_text(pages);
}

namespace {

// The files of a folder (and its subfolders) the folder OCR reads, in name order.
QStringList filesToOcr(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        if (isOcrImageOrPdf(QFileInfo(p).fileName()))
            files << p;
    }
    std::sort(files.begin(), files.end(), [](const QString& a, const QString& b) { return a.toLower() < b.toLower(); });
    return files;
}

// Files done so far over the whole run, for "n / m"; stopping between two files is safe
// (nothing is written before the result window).
struct FolderRun {
    core::JobProgress* progress = nullptr;
    int done = 0;
    int total = 0;
};

std::pair<QString, int> collectFolder(const QString& folder, const QStringList& files, FolderRun& run)
{
    const QDir base(folder);
    const QString folderName = QFileInfo(QDir::cleanPath(folder)).fileName();
    QString text;
    int failures = 0;
    for (const QString& f : files) {
        if (run.progress && run.progress->cancelRequested())
            throw OcrCancelled();
        text += QStringLiteral("\n") + rule(u'=', 80) + QStringLiteral("\n");
        text += QStringLiteral("DOSSIER: ") + folderName + QStringLiteral(" | FICHIER: ")
                + QDir::toNativeSeparators(base.relativeFilePath(f)) + QStringLiteral("\n");
        text += rule(u'=', 80) + QStringLiteral("\n");
        try {
            text += _ocr_file_text(f) + QStringLiteral("\n");
        } catch (const std::exception& e) {
            ++failures;
            qCWarning(lcToolbox) << "OCR of" << f << "failed:" << core::errorText(e);
            text += QStringLiteral("\n[ERREUR OCR] ") + core::errorText(e) + QStringLiteral("\n\n");
        }
        ++run.done;
        if (run.progress)
            run.progress->setSteps(run.done, run.total);
    }
    return {text, failures};
}

}  // namespace

std::pair<QString, int> _ocr_collect_text_for_folder(const QString& folder, core::JobProgress* progress)
{
    const QStringList files = filesToOcr(folder);
    FolderRun run{progress, 0, int(files.size())};
    return collectFolder(folder, files, run);
}

std::pair<QString, int> _ocr_collect_text_for_folders(const QStringList& folders, core::JobProgress* progress)
{
    std::vector<QStringList> files;
    FolderRun run{progress, 0, 0};
    for (const QString& folder : folders) {
        files.push_back(filesToOcr(folder));
        run.total += int(files.back().size());
    }
    QString text;
    int failures = 0;
    for (size_t i = 0; i < size_t(folders.size()); ++i) {
        const QString& folder = folders[qsizetype(i)];
        const auto [t, n] = collectFolder(folder, files[i], run);
        failures += n;
        if (t.isEmpty())
            continue;
        text += QStringLiteral("\n") + rule(u'#', 100) + QStringLiteral("\n") + QStringLiteral("DOSSIER OCR : ")
                + QDir::toNativeSeparators(folder) + QStringLiteral("\n") + rule(u'#', 100) + QStringLiteral("\n") + t;
    }
    return {text, failures};
}

std::optional<QString> _ocr_pdf_folder_shortcut(const QString& root)
{
    try {
        const QString sub = QDir(root).filePath(QStringLiteral("PDF"));
        if (QFileInfo(sub).isDir() && holdsPdfToOcr(sub))
            return sub;
        if (holdsPdfToOcr(root))
            return root;
    } catch (...) {
        core::log_current_failure(lcToolbox(), "OCR folder shortcut");
    }
    return std::nullopt;
}

// ---- result window -------------------------------------------------------------------

OcrResultWindow::OcrResultWindow(const QString& title, const QString& texte, const QString& baseName, QWidget* parent)
    : QDialog(parent), base_(baseName)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("ocr_resultat"));
    setWindowTitle(title);
    setModal(false);
    setMinimumSize(800, 550);
    resize(900, 650);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(8, 6, 8, 6);
    auto* exportPdf = new QPushButton(QStringLiteral("💾 Export PDF…"), this);
    auto* saveTxt = new QPushButton(QStringLiteral("💾 Enregistrer TXT…"), this);
    auto* close = new QPushButton(QStringLiteral("Fermer"), this);
    bar->addWidget(exportPdf);
    bar->addWidget(saveTxt);
    bar->addStretch(1);
    bar->addWidget(close);
    outer->addLayout(bar);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(8, 8, 8, 8);
    text_ = new QPlainTextEdit(this);
    text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    text_->setPlainText(texte.isEmpty() ? QStringLiteral("[Aucun texte détecté]") : texte);
    body->addWidget(text_);
    outer->addLayout(body, 1);

    core::set_dialog_buttons(this, close, close);
    connect(exportPdf, &QPushButton::clicked, this, &OcrResultWindow::exporterPdf);
    connect(saveTxt, &QPushButton::clicked, this, &OcrResultWindow::enregistrerTxt);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
}

void OcrResultWindow::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier && text_->document()->isModified()
        && !core::dialogs().askYesNo(this, QStringLiteral("Fermer"),
                                     QStringLiteral("Fermer le résultat OCR ?\n\nLe texte modifié sera perdu "
                                                    "(il n'a pas été enregistré)."))) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

void OcrResultWindow::enregistrerTxt()
{
    const QString title = QStringLiteral("Enregistrer");
    const QString content = text_->toPlainText().trimmed();
    if (content.isEmpty()) {
        core::dialogs().info(this, title, QStringLiteral("Aucun texte à enregistrer."));
        return;
    }
    QString path = core::dialogs().saveFile(this, QStringLiteral("Enregistrer le résultat OCR (TXT)"),
                                            base_.isEmpty() ? QString() : base_ + QStringLiteral(".txt"),
                                            QStringLiteral("Fichier texte (*.txt)"));
    if (path.isEmpty())
        return;
    path = withDefaultSuffix(path, QStringLiteral(".txt"));
    if (!core::writeFileAtomically(path, content.toUtf8())) {
        core::dialogs().error(this, title, QStringLiteral("Impossible d'enregistrer le fichier :\n") + path);
        return;
    }
    core::dialogs().info(this, title, QStringLiteral("TXT enregistré ✅\n") + path);
}

void OcrResultWindow::exporterPdf()
{
    const QString title = QStringLiteral("Export PDF");
    const QString content = text_->toPlainText().trimmed();
    if (content.isEmpty()) {
        core::dialogs().info(this, title, QStringLiteral("Aucun texte à exporter."));
        return;
    }
    QString path = core::dialogs().saveFile(this, QStringLiteral("Exporter le résultat OCR (PDF)"),
                                            base_.isEmpty() ? QString() : base_ + QStringLiteral(".pdf"),
                                            QStringLiteral("PDF (*.pdf)"));
    if (path.isEmpty())
        return;
    path = withDefaultSuffix(path, QStringLiteral(".pdf"));
    try {
        const QByteArray bytes = filing::ocr_lines_pdf({content.split(QLatin1Char('\n'))});
        if (!core::writeFileAtomically(path, bytes))
            throw core::UserError(QStringLiteral("écriture impossible : ") + path);
        core::dialogs().info(this, title, QStringLiteral("PDF exporté ✅\n") + path);
    } catch (const std::exception& e) {
        core::dialogs().error(this, title, QStringLiteral("Erreur export PDF : ") + core::errorText(e));
    }
}

OcrResultWindow* _show_ocr_result_window(const QString& title, const QString& texte, const QString& default_base_name)
{
    QWidget* parent = core::_ui_dialog_parent();
    auto* w = new OcrResultWindow(title, texte, default_base_name, parent);
    // Window flags are set before the window is shown (changing them hides a shown window).
    core::_modal_focus(w, parent, /*grab=*/false);
    w->show();
    w->raise();
    w->activateWindow();
    return w;
}

// ---- folder selection ----------------------------------------------------------------

OcrFolderSelection::OcrFolderSelection(const QString& root, const QStringList& subfolders, QWidget* parent)
    : QDialog(parent), root_(root), subfolders_(subfolders)
{
    setObjectName(QStringLiteral("ocr_selection"));
    setWindowTitle(QStringLiteral("🗂️ OCR dossier(s) — choisir 1 ou plusieurs dossiers"));
    setMinimumSize(800, 550);
    resize(900, 650);

    auto* outer = new QVBoxLayout(this);
    outer->addWidget(new QLabel(QStringLiteral("Sélectionne 1 ou plusieurs dossiers à OCRiser (Ctrl/Cmd + clic, ou Shift)."), this));
    list_ = new QListWidget(this);
    list_->setFont(helvetica(13));
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list_->addItem(QStringLiteral("[RACINE] ") + QFileInfo(QDir::cleanPath(root)).fileName());
    for (const QString& s : subfolders)
        list_->addItem(QFileInfo(s).fileName());
    list_->item(0)->setSelected(true);
    list_->setCurrentRow(0);
    outer->addWidget(list_, 1);

    auto* row = new QHBoxLayout;
    auto* all = new QPushButton(QStringLiteral("Tout sélectionner"), this);
    auto* none = new QPushButton(QStringLiteral("Tout désélectionner"), this);
    auto* cancel = new QPushButton(QStringLiteral("Annuler"), this);
    auto* run = new QPushButton(QStringLiteral("Lancer OCR"), this);
    row->addWidget(all);
    row->addWidget(none);
    row->addStretch(1);
    row->addWidget(cancel);
    row->addWidget(run);
    outer->addLayout(row);

    core::set_dialog_buttons(this, run, cancel);
    connect(all, &QPushButton::clicked, list_, &QListWidget::selectAll);
    connect(none, &QPushButton::clicked, list_, &QListWidget::clearSelection);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(run, &QPushButton::clicked, this, &OcrFolderSelection::lancerOcr);
}

QStringList OcrFolderSelection::selectedFolders() const
{
    QStringList out;
    for (int i = 0; i < list_->count(); ++i) {
        if (!list_->item(i)->isSelected())
            continue;
        out << (i == 0 ? root_ : subfolders_.value(i - 1));
    }
    return out;
}

void OcrFolderSelection::lancerOcr()
{
    const QStringList folders = selectedFolders();
    if (folders.isEmpty()) {
        core::dialogs().info(this, kOcr, QStringLiteral("Aucun dossier sélectionné."));
        return;
    }
    std::pair<QString, int> result;
    try {
        result = withOcrProgress(this, true, [folders](core::JobProgress& p) { return _ocr_collect_text_for_folders(folders, &p); });
    } catch (const OcrCancelled&) {
        core::dialogs().info(this, kOcr, kOcrCancelledText);
        return;
    } catch (const std::exception& e) {
        core::dialogs().error(this, kOcr, QStringLiteral("Erreur OCR : ") + core::errorText(e));
        return;
    }
    if (result.first.isEmpty()) {
        core::dialogs().info(this, kOcr, QStringLiteral("Aucun fichier (png/jpg/jpeg/pdf) trouvé dans la sélection."));
        return;
    }
    const QString rootName = QFileInfo(QDir::cleanPath(root_)).fileName();
    notifyFolderOcr(root_);
    _show_ocr_result_window(QStringLiteral("🗂️ OCR dossier(s) — ") + rootName, result.first,
                            QStringLiteral("OCR_MULTI_") + rootName);
    if (result.second > 0)
        core::dialogs().warning(nullptr, kOcr,
                                QStringLiteral("OCR terminé avec %1 erreur(s). Voir le texte pour les détails.").arg(result.second));
    accept();
}

// ---- the tools -----------------------------------------------------------------------

void ocr_fichier()
{
    QWidget* parent = core::_ui_dialog_parent();
    const QString path = core::dialogs().chooseFile(
        parent, QStringLiteral("Choisir un fichier pour OCR"), QString(),
        QStringLiteral("Images (*.png *.jpg *.jpeg *.heic);;PDF (*.pdf);;Tous les fichiers (*.*)"));
    if (path.isEmpty())
        return;
    QString text;
    try {
        text = withOcrProgress(parent, isPdfName(path), [path](core::JobProgress& p) {
            if (isPdfName(path))
                return _ocr_pdf_text_counted(path, p);
            return imageText(path, true, &p);
        });
    } catch (const OcrCancelled&) {
        core::dialogs().info(parent, kOcr, kOcrCancelledText);
        return;
    } catch (const std::exception& e) {
        core::dialogs().error(parent, kOcr, QStringLiteral("Erreur OCR : ") + core::errorText(e));
        return;
    }
    _show_ocr_result_window(QStringLiteral("🧾 Résultat OCR"), text, QString());
}

void ocr_dossier_s()
{
    QWidget* parent = core::_ui_dialog_parent();
    const QString root = core::dialogs().chooseFolder(parent, QStringLiteral("Choisir un dossier (racine) pour OCR dossier(s)"));
    if (root.isEmpty())
        return;
    if (const std::optional<QString> pdfFolder = _ocr_pdf_folder_shortcut(root)) {
        filing::etape5_ocr_pdfs(*pdfFolder);
        return;
    }
    QStringList subfolders;
    {
        const QFileInfoList dirs = QDir(root).entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QFileInfo& d : dirs)
            subfolders << d.absoluteFilePath();
        std::sort(subfolders.begin(), subfolders.end(), [](const QString& a, const QString& b) {
            return QFileInfo(a).fileName().toLower() < QFileInfo(b).fileName().toLower();
        });
    }
    const QString rootName = QFileInfo(QDir::cleanPath(root)).fileName();
    if (subfolders.isEmpty()) {
        std::pair<QString, int> result;
        try {
            result = withOcrProgress(parent, true, [root](core::JobProgress& p) { return _ocr_collect_text_for_folder(root, &p); });
        } catch (const OcrCancelled&) {
            core::dialogs().info(parent, kOcr, kOcrCancelledText);
            return;
        } catch (const std::exception& e) {
            core::dialogs().error(parent, kOcr, QStringLiteral("Erreur OCR : ") + core::errorText(e));
            return;
        }
        if (result.first.isEmpty()) {
            core::dialogs().info(parent, kOcr, QStringLiteral("Aucun fichier (png/jpg/jpeg/pdf) trouvé dans ce dossier."));
            return;
        }
        notifyFolderOcr(root);
        _show_ocr_result_window(QStringLiteral("🗂️ OCR dossier(s) — ") + rootName, result.first,
                                QStringLiteral("OCR_") + rootName);
        if (result.second > 0)
            core::dialogs().warning(
                nullptr, kOcr, QStringLiteral("OCR terminé avec %1 erreur(s). Voir le texte pour les détails.").arg(result.second));
        return;
    }
    OcrFolderSelection dlg(root, subfolders, parent);
    core::_modal_focus(&dlg, parent, /*grab=*/true);
    core::dialogs().exec(&dlg);
}

}  // namespace brv::toolbox
