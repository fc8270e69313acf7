#pragma once
#include <QDialog>
#include <QString>
#include <QStringList>
#include <exception>
#include <optional>
#include <utility>

#include "core/progress.h"

class QPlainTextEdit;
class QListWidget;

namespace brv::toolbox {

// The "🧾 OCR fichier" tool: one image or PDF, its text in a result window.
void ocr_fichier();
// The "🗂️ OCR dossier(s)" tool: a folder of PDFs goes to step 5 in the background; any
// other folder (or some of its subfolders) is read and shown in a result window.
void ocr_dossier_s();

// Text of one file as the folder OCR reads it: a PDF page by page (pages lightened), an
// image as it is (a multi-page image page by page, marked like a PDF). Throws core::UserError.
QString _ocr_file_text(const QString& path);

// Page-marked text of a PDF as "OCR fichier" reads it, its pages counted on progress
// ("n / m"); a cancel request stops it between two pages (OcrCancelled). Job thread.
QString _ocr_pdf_text_counted(const QString& path, core::JobProgress& progress);

// Text of a folder and all its subfolders (png/jpg/jpeg/heic/pdf, by full path in lower
// case), each file under its "DOSSIER: … | FICHIER: …" heading; a failing file gets its
// "[ERREUR OCR]" line. Returns (text, number of failed files). With a progress, files
// are counted on it and a cancel request stops the run between two files (OcrCancelled).
std::pair<QString, int> _ocr_collect_text_for_folder(const QString& folder, core::JobProgress* progress = nullptr);
// Text of several folders, each non-empty one under its "DOSSIER OCR : <path>" banner;
// failure counts added up.
std::pair<QString, int> _ocr_collect_text_for_folders(const QStringList& folders, core::JobProgress* progress = nullptr);

// An OCR stopped with "Annuler" (between two files or pages; nothing was written).
struct OcrCancelled : std::exception {
    const char* what() const noexcept override { return "OCR annulé"; }
};
inline const QString kOcrCancelledText = QStringLiteral("OCR annulé : aucun texte n'a été gardé.");

// The PDF folder of the folder shortcut: the root's "PDF" subfolder when it holds a PDF
// (not "_ocr.pdf"), else the root itself when it does, else nothing.
std::optional<QString> _ocr_pdf_folder_shortcut(const QString& root);

// The OCR result window: editable text, "💾 Export PDF…", "💾 Enregistrer TXT…", "Fermer".
class OcrResultWindow : public QDialog {
    Q_OBJECT
public:
    // baseName: proposed file name without extension; empty: none proposed.
    OcrResultWindow(const QString& title, const QString& texte, const QString& baseName, QWidget* parent);

    QPlainTextEdit* textArea() const { return text_; }
    const QString& baseName() const { return base_; }

public Q_SLOTS:
    void enregistrerTxt();
    void exporterPdf();

protected:
    // Escape asks before closing over edited text ("Fermer" closes at once).
    void keyPressEvent(QKeyEvent* e) override;

private:
    QPlainTextEdit* text_ = nullptr;
    QString base_;
};

// Opens a result window over the dialog parent, without input grab; returns it (it
// deletes itself when closed).
OcrResultWindow* _show_ocr_result_window(const QString& title, const QString& texte,
                                         const QString& default_base_name = QStringLiteral("OCR_RESULT"));

// The selection window of "OCR dossier(s)" for a root with subfolders.
class OcrFolderSelection : public QDialog {
    Q_OBJECT
public:
    OcrFolderSelection(const QString& root, const QStringList& subfolders, QWidget* parent);

    QListWidget* list() const { return list_; }
    // The folders of the selected rows, in list order (row 0: the root).
    QStringList selectedFolders() const;

public Q_SLOTS:
    void lancerOcr();

private:
    QString root_;
    QStringList subfolders_;
    QListWidget* list_ = nullptr;
};

}  // namespace brv::toolbox
