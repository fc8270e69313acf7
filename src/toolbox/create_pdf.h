#pragma once
#include <QString>
#include <QStringList>

namespace brv::toolbox {

// File chooser filter of "Créer PDF" (Qt form, in the tool's order).
QString creer_pdf_filter();
// Whether a file needs LibreOffice to become a PDF (by its extension).
bool creer_pdf_needs_libreoffice(const QString& path);
// First free "<stem>.pdf", "<stem>_2.pdf", ... beside the source.
QString creer_pdf_output_path(const QString& source);

struct CreatePdfOutcome {
    enum Kind { Created, NothingGenerated, Failed } kind = Failed;
    QString output_path;   // Created
    QString error;         // Failed: the error text
};
// Converts source into a PDF beside it through filing's step 4 in its stand-alone mode,
// in a private work folder. The source is never changed; no existing file is replaced.
CreatePdfOutcome create_pdf_beside(const QString& source);

// The "🧾 Créer PDF" tool with its dialogs.
void ouvrir_creer_pdf();

}  // namespace brv::toolbox
