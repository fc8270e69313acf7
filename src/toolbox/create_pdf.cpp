#include "toolbox/create_pdf.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/dialogs.h"
#include "core/progress.h"
#include "core/errors.h"
#include "toolbox/log.h"
#include "core/files.h"
#include "engines/libreoffice.h"
#include "engines/pdf_pages.h"
#include "filing/step4.h"

namespace brv::toolbox {

namespace {

const QString kTitle = QStringLiteral("Créer PDF");

core::NameForAttempt pdfName(const QString& stem) { return core::numberedName(stem, QStringLiteral(".pdf")); }

// Keeps the times of from on to (best effort).
void copyTimes(const QString& from, const QString& to)
{
    const QFileInfo fi(from);
    QFile f(to);
    if (!f.open(QIODevice::ReadWrite))
        return;
    f.setFileTime(fi.lastModified(), QFileDevice::FileModificationTime);
    f.setFileTime(fi.lastRead(), QFileDevice::FileAccessTime);
}

}  // namespace

QString creer_pdf_filter()
{
    return QStringLiteral(
        "Tous fichiers supportés (*.pdf *.png *.jpg *.jpeg *.heic *.tif *.tiff *.bmp *.webp *.doc *.docx *.odt *.rtf *.txt "
        "*.xls *.xlsx *.ods *.csv *.ppt *.pptx *.odp);;"
        "Documents Office (*.doc *.docx *.odt *.rtf);;"
        "Tableurs (*.xls *.xlsx *.ods *.csv);;"
        "Présentations (*.ppt *.pptx *.odp);;"
        "Texte (*.txt);;"
        "Images (*.png *.jpg *.jpeg *.heic *.tif *.tiff *.bmp *.webp);;"
        "PDF (*.pdf)");
}

bool creer_pdf_needs_libreoffice(const QString& path)
{
    static const QStringList exts{"doc", "docx", "odt", "xls", "xlsx", "ods", "ppt", "pptx", "odp", "csv"};
    return exts.contains(QFileInfo(path).suffix().toLower());
}

QString creer_pdf_output_path(const QString& source)
{
    const QFileInfo fi(QFileInfo(source).absoluteFilePath());
    const auto name = pdfName(fi.completeBaseName());
    for (int n = 0;; ++n) {
        const QString c = fi.absoluteDir().filePath(name(n));
        if (!QFileInfo::exists(c))
            return c;
    }
}

CreatePdfOutcome create_pdf_beside(const QString& source)
{
    CreatePdfOutcome out;
    const QFileInfo src(QFileInfo(source).absoluteFilePath());
    QString work;
    try {
        work = core::makePrivateTempDir(QStringLiteral("BRVN_TMP_CREER_PDF_"));
    } catch (const core::UserError& e) {
        core::log_failure(lcToolbox(), "PDF creation work folder", e);
        out.error = QStringLiteral("impossible de créer le dossier de travail");
        return out;
    }
    struct Cleanup {
        QString dir;
        ~Cleanup() { QDir(dir).removeRecursively(); }
    } cleanup{work};
    try {
        const QDir w(work);
        if (!w.mkpath(QStringLiteral("ORIG")))
            throw core::UserError(QStringLiteral("impossible de créer le dossier de travail"));
        const QString copy = w.filePath(QStringLiteral("ORIG/") + src.fileName());
        if (!QFile::copy(src.filePath(), copy))
            throw core::UserError(QStringLiteral("lecture impossible : ") + src.filePath());
        copyTimes(src.filePath(), copy);

        const QStringList produced = filing::etape4_generer_pdf(std::nullopt, {src.fileName()}, work, true, true);
        if (produced.isEmpty()) {
            out.kind = CreatePdfOutcome::NothingGenerated;
            return out;
        }
        QString pdf = w.filePath(QStringLiteral("PDF/") + src.completeBaseName() + QStringLiteral(".pdf"));
        if (!QFileInfo::exists(pdf))
            pdf = produced.first();
        // An empty file or another kind named ".pdf" is copied as it is by the conversion:
        // that is no PDF, and nothing is written beside the source.
        if (!engines::looks_like_pdf(pdf)) {
            out.kind = CreatePdfOutcome::NothingGenerated;
            return out;
        }
        QString published;
        try {
            published = core::publishUniqueFile(src.absolutePath(), pdfName(src.completeBaseName()), pdf);
        } catch (const core::UserError& e) {
            throw core::UserError(QStringLiteral("impossible d'écrire dans le dossier ") + src.absolutePath(), e.details());
        }
        copyTimes(pdf, published);
        out.kind = CreatePdfOutcome::Created;
        out.output_path = published;
    } catch (const std::exception& e) {
        out.kind = CreatePdfOutcome::Failed;
        out.error = core::errorText(e);
    }
    return out;
}

void ouvrir_creer_pdf()
{
    core::assertUiThread("ouvrir_creer_pdf");
    QWidget* parent = core::_ui_dialog_parent();
    try {
        const QString source = core::dialogs().chooseFile(parent, QStringLiteral("Choisir un fichier à convertir en PDF"),
                                                          QString(), creer_pdf_filter());
        if (source.isEmpty())
            return;
        if (creer_pdf_needs_libreoffice(source) && !engines::ensure_libreoffice_ready(nullptr))
            return;
        const CreatePdfOutcome r = create_pdf_beside(source);
        switch (r.kind) {
        case CreatePdfOutcome::Created:
            core::dialogs().info(parent, kTitle, QStringLiteral("PDF créé ✅\n\n") + r.output_path);
            break;
        case CreatePdfOutcome::NothingGenerated:
            core::dialogs().error(parent, kTitle, QStringLiteral("Aucun PDF n'a pu être généré à partir de ce fichier."));
            break;
        case CreatePdfOutcome::Failed:
            core::dialogs().error(parent, kTitle, QStringLiteral("Erreur : ") + r.error);
            break;
        }
    } catch (const std::exception& e) {
        core::dialogs().error(parent, kTitle, QStringLiteral("Erreur : ") + core::errorText(e));
    }
}

}  // namespace brv::toolbox
