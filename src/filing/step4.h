#pragma once
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "mail/mail_record.h"

class QWidget;

namespace brv::filing {

// Step 4 of filing: turns the named files of <dossier>/ORIG into PDFs in <dossier>/PDF
// (Office through LibreOffice, images through the image library, .txt/.rtf and the text of
// HTML typeset, PDFs copied). An existing PDF is never rewritten; it counts as produced for
// a source only when it was made from that very source (see etape4_generer_pdf_detail).
// Filing mode: mail and case folder (each resolved when absent). Standalone mode (the
// toolbox's "Créer PDF"): no mail, dossier is a work folder holding ORIG.
// Returns the PDF paths in PDF matching the names, in order, each once (existing files
// ending in ".pdf" only); empty when nothing usable came out. Two sources of one call
// with the same stem (contrat.txt, contrat.pdf) get their own PDFs: the second one the
// next numbered name (contrat_2.pdf). Shows its "Étape 4", "Créer PDF" and
// "LibreOffice requis" boxes; conversions run off the UI thread with a progress dialog.
// Every caller passes silent_popup: the step shows no summary of its own. UI thread.
QStringList etape4_generer_pdf(const std::optional<mail::MailRecord>& mail, const QStringList& names,
                               const QString& dossier, bool standalone = false, bool silent_popup = true,
                               QWidget* parent = nullptr);

// How step 4 turns a file into a PDF, by its extension in lower case.
enum class ConvertKind {
    Office,   // LibreOffice: .csv .doc .docx .odg .odp .ods .odt .ppt .pptx .xls .xlsx
    Image,    // image path: .jpg .jpeg .png .heic .tiff .tif .bmp .gif .webp
    Text,     // typeset: .txt .rtf
    Html,     // its readable text typeset (.htm .html): nothing of it is fetched or run
    Pdf,      // copied
    Other,    // passed over
};
ConvertKind step4_kind(const QString& fileName);

// The target name for a source name: its stem (without the last extension) + ".pdf".
QString step4_target_name(const QString& fileName);

// Whether a file name in PDF is a leftover of an interrupted conversion
// (".sb-" in it, or ending with ".tmp" / ".partial", in lower case).
bool step4_is_leftover(const QString& fileName);

// Converts one source file by its kind into workDir (a private folder), as
// workDir/<stem>.pdf; Office files need the soffice path. Runs on any thread.
// Returns the PDF's path; throws core::UserError (French text, details for the log) when
// no PDF comes out.
QString step4_convert_file(ConvertKind kind, const QString& source, const QString& workDir,
                           const QString& soffice);

// What step 4 did with the names it was given.
struct Step4Result {
    QStringList pdfs;            // what etape4_generer_pdf returns
    // Each file that should have had a PDF and has none, one French line each
    // ("Facture.docx : pas de PDF (LibreOffice n'a pas produit de PDF)"), and those names.
    QStringList failures;
    QStringList failedSources;
    // Files kept without a PDF on purpose (empty, protected by a password, an Outlook
    // message, an archive), one French line each.
    QStringList notes;
    bool stopped = false;        // the step ended early after its own box
};
// Step 4 as above, with what failed and what was left as it is. A PDF in PDF counts as a
// source's only when it was made from it (a record beside the PDFs keeps each PDF's
// source name and content hash); another source of the same stem gets the next free name
// of the family (Facture.pdf from Facture.pdf, then Facture_2.pdf from Facture.docx).
Step4Result etape4_generer_pdf_detail(const std::optional<mail::MailRecord>& mail, const QStringList& names,
                                      const QString& dossier, bool standalone = false, bool silent_popup = true,
                                      QWidget* parent = nullptr);

// The note for a file step 4 passes over ("x.msg : message Outlook gardé tel quel dans
// ORIG ; son texte et ses pièces jointes (a.pdf) ne sont pas convertis en PDF").
QString not_converted_note(const QString& name, const QByteArray& bytes);

// The current mail when filing mode is called without one (installed by the window).
using CurrentMailFunction = std::function<std::optional<mail::MailRecord>()>;
void set_step4_current_mail_function(CurrentMailFunction f);

}  // namespace brv::filing
