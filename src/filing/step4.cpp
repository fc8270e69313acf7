#include "filing/step4.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCryptographicHash>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <vector>

#include "core/app_state.h"
#include "core/config.h"
#include "core/dialogs.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/progress.h"
#include "engines/libreoffice.h"
#include "filing/content_kind.h"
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

// Publishes a finished PDF as target, or, when that name was taken meanwhile, as the next
// free one of its family: never over a file. Throws core::UserError when it cannot be
// written (a full disk, a read-only folder).
QString publishTarget(const QString& pdfDir, const QString& targetName, const QString& produced)
{
    const QString stem = targetName.left(targetName.size() - 4);
    return core::publishUniqueFile(pdfDir, core::numberedName(stem, QStringLiteral(".pdf")), produced);
}

// The SHA-256 of a regular file's content (read in pieces, no link followed), in hex.
std::optional<QByteArray> sha256Of(const QString& path)
{
    if (core::isLink(path))
        return std::nullopt;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash h(QCryptographicHash::Sha256);
    if (!h.addData(&f))
        return std::nullopt;
    return h.result().toHex();
}

bool startsLikeOle2(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && f.read(8) == QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
}

// Whether two regular files hold the same bytes (sizes first, then the contents in pieces).
bool sameContent(const QString& a, const QString& b)
{
    if (core::isLink(a) || core::isLink(b) || QFileInfo(a).size() != QFileInfo(b).size())
        return false;
    QFile fa(a), fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly))
        return false;
    while (!fa.atEnd()) {
        if (fa.read(1 << 16) != fb.read(1 << 16))
            return false;
    }
    return fb.atEnd();
}

const QString kOwnersFile = QStringLiteral(".pdf_sources.json");

// Which source each PDF of a "PDF" folder was made from (".pdf_sources.json": PDF name →
// the source's name in ORIG and the SHA-256 of its content), so that a PDF is only ever
// taken for the document it was made from. Used on one thread at a time.
class PdfOwners {
public:
    PdfOwners(const QString& pdfDir, const QString& origDir) : pdf_(pdfDir), orig_(origDir)
    {
        QByteArray bytes;
        if (core::readRegularFile(pdf_.filePath(kOwnersFile), &bytes))
            records_ = QJsonDocument::fromJson(bytes).object();
        for (const QString& n : pdf_.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            entries_.insert(n.toCaseFolded(), n);
    }

    // The PDF recorded for this source with this content, or empty.
    QString recordedFor(const QString& source, const QByteArray& hash) const
    {
        for (auto it = records_.begin(); it != records_.end(); ++it) {
            const QJsonObject o = it.value().toObject();
            if (o.value(QStringLiteral("source")).toString() == source && o.value(QStringLiteral("sha256")).toString() == hash)
                return it.key();
        }
        return {};
    }
    bool isFile(const QString& pdfName) const
    {
        const QString p = pdf_.filePath(pdfName);
        return QFileInfo(p).isFile() && !core::isLink(p);
    }
    // The entry of the folder named like candidate (ignoring letter case), or empty.
    QString existing(const QString& candidate) const { return entries_.value(candidate.toCaseFolded()); }

    // Whether the PDF there was made from source: its record says so; without a record
    // (made before records were kept), a copied PDF is byte for byte its source, and a
    // converted one belongs to the one document of ORIG whose name family it is in.
    bool belongsTo(const QString& pdfName, const QString& source, const QByteArray& hash) const
    {
        if (!isFile(pdfName))
            return false;
        if (records_.contains(pdfName)) {
            const QJsonObject o = records_.value(pdfName).toObject();
            return o.value(QStringLiteral("source")).toString() == source && o.value(QStringLiteral("sha256")).toString() == hash;
        }
        const QString pdfPath = pdf_.filePath(pdfName);
        if (step4_kind(source) == ConvertKind::Pdf)
            return sameContent(pdfPath, orig_.filePath(source));
        int owners = 0;
        for (const QString& other : orig_.entryList(QDir::Files)) {
            const ConvertKind k = step4_kind(other);
            if (k == ConvertKind::Pdf) {
                if (sameContent(pdfPath, orig_.filePath(other)))
                    return false;   // the copy of that PDF
                continue;
            }
            if (k == ConvertKind::Other || !inFamily(pdfName, other))
                continue;
            if (other != source)
                return false;
            ++owners;
        }
        return owners == 1;
    }

    void record(const QString& pdfName, const QString& source, const QByteArray& hash)
    {
        QJsonObject o;
        o.insert(QStringLiteral("source"), source);
        o.insert(QStringLiteral("sha256"), QString::fromLatin1(hash));
        if (records_.value(pdfName).toObject() == o)
            return;
        records_.insert(pdfName, o);
        entries_.insert(pdfName.toCaseFolded(), pdfName);
        changed_ = true;
        save();   // at once: a run cut short still knows what it made
    }
    void save()
    {
        if (!changed_)
            return;
        if (core::writeFileAtomically(pdf_.filePath(kOwnersFile), QJsonDocument(records_).toJson(QJsonDocument::Indented)))
            changed_ = false;
        else
            qCWarning(lcFiling) << "PDF owner record not written in" << pdf_.path();
    }

private:
    // Whether pdfName is one of the names step 4 gives the PDF of source (stem.pdf, stem_N.pdf).
    static bool inFamily(const QString& pdfName, const QString& source)
    {
        const QString plain = step4_target_name(source);
        const QString stem = plain.left(plain.size() - 4);
        static const QRegularExpression numbered(QStringLiteral("^_[0-9]+\\.pdf$"), QRegularExpression::CaseInsensitiveOption);
        if (pdfName.compare(plain, Qt::CaseInsensitive) == 0)
            return true;
        return pdfName.startsWith(stem, Qt::CaseInsensitive) && numbered.match(pdfName.mid(stem.size())).hasMatch();
    }

    QDir pdf_, orig_;
    QJsonObject records_;
    QHash<QString, QString> entries_;
    bool changed_ = false;
};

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

QString not_converted_note(const QString& name, const QByteArray& bytes)
{
    const QString lower = name.toLower();
    if (lower.endsWith(QLatin1String(".msg"))) {
        const QStringList inside = msg_attachment_names(bytes);
        return name + QStringLiteral(" : message Outlook gardé tel quel dans ORIG ; son texte") +
               (inside.isEmpty() ? QStringLiteral(" n'est pas converti en PDF")
                                 : QStringLiteral(" et ses pièces jointes (") + inside.join(QStringLiteral(", ")) +
                                       QStringLiteral(") ne sont pas convertis en PDF"));
    }
    if (lower.endsWith(QLatin1String(".eml")))
        return name + QStringLiteral(" : message transféré gardé tel quel dans ORIG (pas de PDF)");
    return name + QStringLiteral(" : gardé tel quel dans ORIG (pas de PDF pour ce format)");
}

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

QStringList etape4_generer_pdf(const std::optional<mail::MailRecord>& mail, const QStringList& names,
                               const QString& dossier, bool standalone, bool silent_popup, QWidget* parent)
{
    return etape4_generer_pdf_detail(mail, names, dossier, standalone, silent_popup, parent).pdfs;
}

Step4Result etape4_generer_pdf_detail(const std::optional<mail::MailRecord>& mailIn, const QStringList& names,
                                      const QString& dossierIn, bool standalone, bool silent_popup, QWidget* parent)
{
    core::assertUiThread("etape4_generer_pdf");
    Step4Result outcome;
    auto stop = [&outcome]() {
        outcome.stopped = true;
        return outcome;
    };
    Q_UNUSED(silent_popup);   // the step has no summary box of its own: its callers report
    auto& dlg = core::dialogs();
    QString dossier = dossierIn;

    if (standalone) {
        if (dossier.trimmed().isEmpty()) {
            dlg.error(parent, kTitleStandalone, QStringLiteral("Mode standalone : dossier_cible manquant."));
            return stop();
        }
        if (!QFileInfo(QDir(dossier).filePath(QStringLiteral("ORIG"))).isDir()) {
            dlg.error(parent, kTitleStandalone, QStringLiteral("Mode standalone : dossier ORIG introuvable."));
            return stop();
        }
    } else {
        std::optional<mail::MailRecord> mail = mailIn;
        if (!mail && currentMailFunction())
            mail = currentMailFunction()();
        if (!mail) {
            dlg.info(parent, kTitle, QStringLiteral("Sélectionne d'abord un mail."));
            return stop();
        }
        if (_clients_root_dir().isEmpty()) {
            dlg.info(parent, kTitle,
                     QStringLiteral("Choisis d'abord le dossier principal du cabinet (bouton « Dossier principal cabinet »)."));
            return stop();
        }
        if (dossier.trimmed().isEmpty())
            dossier = resoudre_dossier_client(*mail, parent);
        if (dossier.trimmed().isEmpty()) {
            dlg.info(parent, kTitle, QStringLiteral("Référence dossier requise. Opération annulée."));
            return stop();
        }
        if (!QFileInfo(QDir(dossier).filePath(QStringLiteral("ORIG"))).isDir()) {
            dlg.info(parent, kTitle, QStringLiteral("Dossier ORIG introuvable. Lance d'abord le rangement (copie PJ)."));
            return stop();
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
        return stop();
    }

    const QString pdfPath = QDir(dossier).filePath(QStringLiteral("PDF"));
    // Only "PDF" itself is made: a case folder that vanished is never made again.
    if ((!QFileInfo(pdfPath).isDir() && !QDir(dossier).mkdir(QStringLiteral("PDF"))) || !QFileInfo(pdfPath).isDir()) {
        const QString why = QFileInfo::exists(pdfPath) ? QStringLiteral("Un fichier porte déjà ce nom.")
                                                       : QStringLiteral("Création refusée par le système.");
        dlg.error(parent, kTitle, QStringLiteral("Impossible de créer le dossier PDF :\n") + pdfPath + QStringLiteral("\n\n") + why);
        return stop();
    }
    const QDir pdfDir(pdfPath);

    for (const QFileInfo& fi : pdfDir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (step4_is_leftover(fi.fileName()))
            QFile::remove(fi.absoluteFilePath());
    }

    // Each source in order gets the PDF made from it: the one recorded for its name and
    // content, else the first name of its family (stem.pdf, stem_2.pdf, ...) that is free,
    // or that an earlier version made from it; then that PDF or a fresh conversion.
    PdfOwners owners(pdfDir.absolutePath(), origDir.absolutePath());
    struct Planned {
        QString name;
        QString targetName;
        ConvertKind kind;
        QByteArray hash;
        bool present = false;   // the target is this source's PDF already
    };
    std::vector<Planned> plan;
    QSet<QString> claimed;
    core::runWithProgress(parent, kTitle, QStringLiteral("Préparation de la conversion PDF…"), [&] {
        for (const QString& name : files) {
            const QString source = origDir.filePath(name);
            const ConvertKind kind = step4_kind(name);
            const std::optional<QByteArray> hash = sha256Of(source);
            if (!hash) {
                outcome.failures << name + QStringLiteral(" : lecture impossible dans ORIG");
                outcome.failedSources << name;
                continue;
            }
            // Kept as they are, on purpose: said beside the summary, never a failure.
            if (QFileInfo(source).size() == 0) {
                outcome.notes << name + QStringLiteral(" : fichier vide, pas de PDF");
                continue;
            }
            // The whole content is read only where it is looked into (an Outlook message,
            // an OLE2 Office file).
            auto content = [&source] {
                QByteArray b;
                core::readRegularFile(source, &b);
                return b;
            };
            if (kind == ConvertKind::Other) {
                outcome.notes << not_converted_note(name, name.toLower().endsWith(QLatin1String(".msg")) ? content() : QByteArray());
                continue;
            }
            if (kind == ConvertKind::Office && startsLikeOle2(source) && is_password_protected(content())) {
                outcome.notes << name + QStringLiteral(" : protégé par un mot de passe, gardé tel quel dans ORIG (pas de PDF)");
                continue;
            }
            Planned item{name, {}, kind, *hash, false};
            const QString plain = step4_target_name(name);
            const auto family = core::numberedName(plain.left(plain.size() - 4), QStringLiteral(".pdf"));
            if (const QString mine = owners.recordedFor(name, item.hash); !mine.isEmpty() && !claimed.contains(mine.toCaseFolded())) {
                item.targetName = mine;
                item.present = owners.isFile(mine);
            }
            for (int attempt = 0; item.targetName.isEmpty(); ++attempt) {
                const QString candidate = family(attempt);
                if (claimed.contains(candidate.toCaseFolded()))
                    continue;
                const QString taken = owners.existing(candidate);
                if (taken.isEmpty()) {
                    item.targetName = candidate;
                } else if (owners.belongsTo(taken, name, item.hash)) {
                    item.targetName = taken;
                    item.present = true;
                }
            }
            if (item.present)
                owners.record(item.targetName, name, item.hash);
            claimed.insert(item.targetName.toCaseFolded());
            plan.push_back(std::move(item));
        }
    });
    const int total = int(plan.size());
    const auto needsLibreOffice = [&](int k) {
        return plan[size_t(k)].kind == ConvertKind::Office && !plan[size_t(k)].present;
    };
    const auto label = [&](int k) {
        return QStringLiteral("Conversion PDF %1 / %2 : %3").arg(k + 1).arg(total).arg(plan[size_t(k)].name);
    };
    // One file: its PDF (present or published now), or the reason it has none. Job thread.
    struct Done {
        QString pdf;
        QString failure;
    };
    const auto convertOne = [&](const Planned& item, const QString& soffice) -> Done {
        const QString target = pdfDir.filePath(item.targetName);
        if (item.present)
            return {target, {}};   // never rewritten
        const QString source = origDir.filePath(item.name);
        TempDir work;
        QString produced;
        try {
            work.path = core::makePrivateTempDir(QStringLiteral("brvpdf_"));
            produced = step4_convert_file(item.kind, source, work.path, soffice);
        } catch (const core::UserError& e) {
            qCWarning(lcFiling) << "no PDF for" << item.name << ":" << e.text() << e.details();
            return {{}, e.text()};
        }
        QString published;
        try {
            published = publishTarget(pdfDir.absolutePath(), item.targetName, produced);
        } catch (const core::UserError& e) {
            // A full disk, a folder turned read-only, a share gone.
            core::log_failure(lcFiling(), "PDF publication", e);
            return {{}, e.text()};
        }
        if (item.kind == ConvertKind::Pdf)
            copyTimes(source, published);
        owners.record(QFileInfo(published).fileName(), item.name, item.hash);
        return {published, {}};
    };

    // The files run off the UI thread under one progress dialog counting them "n / m";
    // the run pauses on the UI thread before each Office file for the LibreOffice check
    // (which may ask the user), then goes on from that file.
    struct Segment {
        QStringList produced;
        QStringList failures, failedSources;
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
                owners.save();
                outcome.pdfs.clear();
                return stop();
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
                    const Done done = convertOne(plan[size_t(k)], soffice);
                    if (!done.pdf.isEmpty()) {
                        s.produced << done.pdf;
                    } else {
                        s.failures << plan[size_t(k)].name + QStringLiteral(" : pas de PDF (") + done.failure + QStringLiteral(")");
                        s.failedSources << plan[size_t(k)].name;
                    }
                }
                p.setSteps(k, total);
                s.next = k;
                return s;
            });
        result << seg.produced;
        outcome.failures << seg.failures;
        outcome.failedSources << seg.failedSources;
        from = seg.next;
    }
    owners.save();

    for (const QString& p : result) {
        if (QFileInfo(p).isFile() && p.toLower().endsWith(QLatin1String(".pdf")) && !outcome.pdfs.contains(p))
            outcome.pdfs << p;
    }
    return outcome;
}

}  // namespace brv::filing
