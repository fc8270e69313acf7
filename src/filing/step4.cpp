#include "filing/step4.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <vector>

#include "app_mail/core/app_state.h"
#include "app_mail/core/config.h"
#include "app_mail/core/dialogs.h"
#include "app_mail/core/errors.h"
#include "app_mail/core/files.h"
#include "app_mail/core/progress.h"
#include "engines/libreoffice.h"
#include "filing/folders.h"
#include "filing/log.h"
#include "engines/image_pdf.h"
#include "engines/office_convert.h"
#include "engines/text_typeset.h"
#include "mail/text_clean.h"

namespace brv::filing {

namespace {

const QString kTitle = QStringLiteral("Étape 4");
const QString kTitleStandalone = QStringLiteral("Créer PDF");
const QString kTitleLibreOffice = QStringLiteral("LibreOffice requis");

CurrentMailFunction& currentMailFunction()
{
    static CurrentMailFunction f;
    return f;
}

// Removes a folder of ours when it goes out of scope.
struct TempDir {
    QString path;
    ~TempDir()
    {
        if (!path.isEmpty())
            QDir(path).removeRecursively();
    }
};

// Publishes a finished PDF as target without ever replacing a file. When the name was
// taken meanwhile, the file already there stands for the conversion.
QString publishTarget(const QString& pdfDir, const QString& targetName, const QString& produced)
{
    const QString target = QDir(pdfDir).filePath(targetName);
    const int dot = targetName.lastIndexOf(QLatin1Char('.'));
    QString published;
    try {
        published = core::publishUniqueFile(pdfDir, core::numberedName(targetName.left(dot), targetName.mid(dot)), produced);
    } catch (const core::UserError& e) {
        core::log_failure(lcFiling(), "PDF publication", e);
        return {};
    }
    if (QFileInfo(published).absoluteFilePath() != QFileInfo(target).absoluteFilePath()) {
        QFile::remove(published);
        return QFileInfo(target).isFile() ? target : QString();
    }
    return target;
}

bool copyTimes(const QString& from, const QString& to)
{
    const QFileInfo src(from);
    QFile f(to);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    bool ok = f.setFileTime(src.lastModified(), QFileDevice::FileModificationTime);
    ok = f.setFileTime(src.lastRead(), QFileDevice::FileAccessTime) && ok;
    return ok;
}

}  // namespace

void set_step4_current_mail_function(CurrentMailFunction f) { currentMailFunction() = std::move(f); }

ConvertKind step4_kind(const QString& fileName)
{
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot >= 0 ? fileName.mid(dot).toLower() : QString();
    static const QStringList office{".csv", ".doc", ".odp", ".ods", ".odt", ".odg", ".ppt", ".xls",
                                    ".docx", ".pptx", ".xlsx"};
    static const QStringList image{".jpg", ".jpeg", ".png", ".heic", ".tiff", ".tif", ".bmp", ".gif", ".webp"};
    if (ext.isEmpty())
        return ConvertKind::Other;
    if (office.contains(ext))
        return ConvertKind::Office;
    if (image.contains(ext))
        return ConvertKind::Image;
    if (ext == QLatin1String(".txt") || ext == QLatin1String(".rtf"))
        return ConvertKind::Text;
    if (ext == QLatin1String(".htm") || ext == QLatin1String(".html"))
        return ConvertKind::Html;
    if (ext == QLatin1String(".pdf"))
        return ConvertKind::Pdf;
    return ConvertKind::Other;
}

QString step4_target_name(const QString& fileName)
{
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    return (dot > 0 ? fileName.left(dot) : fileName) + QStringLiteral(".pdf");
}

bool step4_is_leftover(const QString& fileName)
{
    const QString n = fileName.toLower();
    return n.startsWith(QLatin1String(".sb-")) || n.contains(QLatin1String(".sb-")) || n.endsWith(QLatin1String(".tmp")) ||
           n.endsWith(QLatin1String(".partial"));
}

QString step4_convert_file(ConvertKind kind, const QString& source, const QString& workDir, const QString& soffice)
{
    const QString out = QDir(workDir).filePath(step4_target_name(QFileInfo(source).fileName()));
    switch (kind) {
    case ConvertKind::Office:
        if (soffice.isEmpty() || !QFileInfo(soffice).isFile())
            throw core::UserError(QStringLiteral("Chemin LibreOffice (soffice) introuvable"), soffice);
        return engines::officeConvertToPdf(soffice, source, workDir);
    case ConvertKind::Image:
        engines::imageToPdf(source, out);
        return out;
    case ConvertKind::Text:
        engines::textFileToPdf(source, out);
        return out;
    case ConvertKind::Html: {
        // A mail's HTML may point at remote pictures: only its text is set, as the
        // reading pane shows it.
        const auto html = engines::readTextFile(source);
        if (!html)
            throw core::UserError(QStringLiteral("Lecture impossible : ") + source);
        const QStringList lines = engines::splitTextLines(mail::nettoyer_html(*html));
        engines::writeTypesetPdf(engines::layoutTextLines(lines), out);
        return out;
    }
    case ConvertKind::Pdf:
        if (!QFile::copy(source, out))
            throw core::UserError(QStringLiteral("Copie impossible : ") + source);
        copyTimes(source, out);
        return out;
    case ConvertKind::Other:
        break;
    }
    throw core::UserError(QStringLiteral("Type de fichier non converti"), QFileInfo(source).fileName());
}

QStringList etape4_generer_pdf(const std::optional<mail::MailRecord>& mailIn, const QStringList& names,
                               const QString& dossierIn, bool standalone, bool silent_popup, QWidget* parent)
{
    core::assertUiThread("etape4_generer_pdf");
    Q_UNUSED(silent_popup);   // the step has no summary box of its own: its callers report
    auto& dlg = core::dialogs();
    QString dossier = dossierIn;

    if (standalone) {
        if (dossier.trimmed().isEmpty()) {
            dlg.error(parent, kTitleStandalone, QStringLiteral("Mode standalone : dossier_cible manquant."));
            return {};
        }
        if (!QFileInfo(QDir(dossier).filePath(QStringLiteral("ORIG"))).isDir()) {
            dlg.error(parent, kTitleStandalone, QStringLiteral("Mode standalone : dossier ORIG introuvable."));
            return {};
        }
    } else {
        std::optional<mail::MailRecord> mail = mailIn;
        if (!mail && currentMailFunction())
            mail = currentMailFunction()();
        if (!mail) {
            dlg.info(parent, kTitle, QStringLiteral("Sélectionne d'abord un mail."));
            return {};
        }
        if (_clients_root_dir().isEmpty()) {
            dlg.info(parent, kTitle,
                     QStringLiteral("Choisis d'abord le dossier principal du cabinet (bouton « Dossier principal cabinet »)."));
            return {};
        }
        if (dossier.trimmed().isEmpty())
            dossier = resoudre_dossier_client(*mail, parent);
        if (dossier.trimmed().isEmpty()) {
            dlg.info(parent, kTitle, QStringLiteral("Référence dossier requise. Opération annulée."));
            return {};
        }
        if (!QFileInfo(QDir(dossier).filePath(QStringLiteral("ORIG"))).isDir()) {
            dlg.info(parent, kTitle, QStringLiteral("Dossier ORIG introuvable. Lance d'abord le rangement (copie PJ)."));
            return {};
        }
    }

    const QDir origDir(QDir(dossier).filePath(QStringLiteral("ORIG")));
    QStringList files;
    for (const QString& n : names) {
        if (n.isEmpty() || n.contains(QLatin1Char('/')) || n.contains(QLatin1Char('\\')) || n == QLatin1String(".") ||
            n == QLatin1String(".."))
            continue;   // only plain names of files inside ORIG
        if (QFileInfo(origDir.filePath(n)).isFile() && !files.contains(n))
            files << n;   // each source once
    }
    if (files.isEmpty()) {
        dlg.info(parent, kTitle, QStringLiteral("Aucun fichier à convertir (sélection vide ou fichiers manquants)."));
        return {};
    }

    const QString pdfPath = QDir(dossier).filePath(QStringLiteral("PDF"));
    if (!QDir().mkpath(pdfPath) || !QFileInfo(pdfPath).isDir()) {
        const QString why = QFileInfo::exists(pdfPath) ? QStringLiteral("Un fichier porte déjà ce nom.")
                                                       : QStringLiteral("Création refusée par le système.");
        dlg.error(parent, kTitle, QStringLiteral("Impossible de créer le dossier PDF :\n") + pdfPath + QStringLiteral("\n\n") + why);
        return {};
    }
    const QDir pdfDir(pdfPath);

    for (const QFileInfo& fi : pdfDir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (step4_is_leftover(fi.fileName()))
            QFile::remove(fi.absoluteFilePath());
    }

    // Each source in order gets its target name (numbered when an earlier source of this
    // call took the name); then the existing PDF or a fresh conversion.
    struct Planned {
        QString name;
        QString targetName;
        ConvertKind kind;
    };
    std::vector<Planned> plan;
    QSet<QString> claimed;
    for (const QString& name : files) {
        const QString plain = step4_target_name(name);
        const auto numbered = core::numberedName(plain.left(plain.size() - 4), QStringLiteral(".pdf"));
        QString targetName = plain;
        for (int attempt = 1; claimed.contains(targetName); ++attempt)
            targetName = numbered(attempt);
        claimed.insert(targetName);
        plan.push_back({name, targetName, step4_kind(name)});
    }
    const int total = int(plan.size());
    const auto needsLibreOffice = [&](int k) {
        return plan[size_t(k)].kind == ConvertKind::Office && !QFileInfo::exists(pdfDir.filePath(plan[size_t(k)].targetName));
    };
    const auto label = [&](int k) {
        return QStringLiteral("Conversion PDF %1 / %2 : %3").arg(k + 1).arg(total).arg(plan[size_t(k)].name);
    };
    // One file: the existing target, the published conversion, or nothing. Job thread.
    const auto convertOne = [&](const Planned& item, const QString& soffice) -> QString {
        const QString target = pdfDir.filePath(item.targetName);
        if (QFileInfo::exists(target))
            return target;   // never rewritten
        if (item.kind == ConvertKind::Other)
            return {};
        const QString source = origDir.filePath(item.name);
        TempDir work;
        QString produced;
        try {
            work.path = core::makePrivateTempDir(QStringLiteral("brvpdf_"));
            produced = step4_convert_file(item.kind, source, work.path, soffice);
        } catch (const core::UserError& e) {
            qCWarning(lcFiling) << "no PDF for" << item.name << ":" << e.text() << e.details();
            return {};   // the reason stays with this file and the log; it reaches no dialog
        }
        const QString published = publishTarget(pdfDir.absolutePath(), item.targetName, produced);
        if (!published.isEmpty() && item.kind == ConvertKind::Pdf)
            copyTimes(source, published);
        return published;
    };

    // The files run off the UI thread under one progress dialog counting them "n / m";
    // the run pauses on the UI thread before each Office file for the LibreOffice check
    // (which may ask the user), then goes on from that file.
    struct Segment {
        QStringList produced;
        int next = 0;
    };
    QStringList result;
    for (int from = 0; from < total;) {
        QString soffice;
        if (needsLibreOffice(from)) {
            if (!engines::ensure_libreoffice_ready(parent ? parent : core::appState().rootWindow.data())) {
                dlg.error(parent, kTitleLibreOffice,
                          QStringLiteral("Impossible de convertir des documents Office sans LibreOffice configuré.\n\n"
                                         "Installe/autorise LibreOffice puis relance l'application."));
                return {};
            }
            soffice = core::_load_user_config().value(QStringLiteral("libreoffice_path")).toString().trimmed();
        }
        const Segment seg = core::runWithProgress(
            parent, core::JobOptions{QStringLiteral("Conversion PDF"), label(from)}, [&, from, soffice](core::JobProgress& p) {
                Segment s;
                int k = from;
                for (; k < total && (k == from || !needsLibreOffice(k)); ++k) {
                    p.setText(label(k));
                    p.setSteps(k, total);
                    // Only the first file of a segment can be an Office file still to convert.
                    const QString done = convertOne(plan[size_t(k)], soffice);
                    if (!done.isEmpty())
                        s.produced << done;
                }
                p.setSteps(k, total);
                s.next = k;
                return s;
            });
        result << seg.produced;
        from = seg.next;
    }

    QStringList out;
    for (const QString& p : result) {
        if (QFileInfo(p).isFile() && p.toLower().endsWith(QLatin1String(".pdf")) && !out.contains(p))
            out << p;
    }
    return out;
}

}  // namespace brv::filing
