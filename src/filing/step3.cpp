#include "filing/step3.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/app_state.h"
#include "core/dialogs.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/progress.h"
#include "engines/image_tools.h"
#include "engines/pdf_writer.h"
#include "filing/case_lock.h"
#include "filing/content_kind.h"
#include "filing/folders.h"
#include "filing/log.h"
#include "mail/mail_source.h"
#include "mail/mime/addresses.h"
#include "mail/mime/mime_message.h"
#include "mail/mime/rfc2047.h"
#include "mail/shown_text.h"
#include "mail/text_clean.h"

namespace brv::filing {

namespace {

const QString kTitle = QStringLiteral("Étape 3");

QByteArray fetchRaw(const QString& id) { return mail::mail_source().rawMessage(id); }

QByteArray downloadAttachment(const QString& msgId, const QString& attId)
{
    return mail::mail_source().downloadAttachment(msgId, attId);
}

// Creates a folder with its missing parents; the error text on failure.
std::optional<QString> makeFolder(const QString& path)
{
    std::error_code ec;
    const std::filesystem::path p(QFile::encodeName(path).toStdString());
    std::filesystem::create_directories(p, ec);
    if (ec)
        return QString::fromLocal8Bit(ec.message().c_str());
    if (!std::filesystem::is_directory(p, ec))
        return QStringLiteral("ce n'est pas un dossier");
    return std::nullopt;
}

// Wrap width and layout of the mail text page.
constexpr double kMargin = 2.0 * engines::PdfWriter::kCm;                            // 56.69 pt
constexpr double kWrapWidth = engines::PdfWriter::kA4Width - 2 * kMargin;           // 481.89 pt
constexpr double kLineStep = 14.0;
constexpr double kFontSize = 12.0;
constexpr int kMaxChars = 180;

class FieldWrapper {
public:
    explicit FieldWrapper(engines::PdfWriter& measure) : m_(measure) {}

    void wrap(const QString& prefix, QString text, QStringList& out) const
    {
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        if (text.trimmed().isEmpty()) {
            out << prefix + QStringLiteral("—");
            return;
        }
        const QString indent(prefix.size(), QLatin1Char(' '));
        bool first = true;
        auto lead = [&] { return first ? prefix : indent; };
        auto emit = [&](const QString& line) {
            out << lead() + line;
            first = false;
        };
        static const QRegularExpression ws(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
        for (const QString& para : text.split(QLatin1Char('\n'))) {
            if (para.trimmed().isEmpty()) {
                out << QString();
                continue;
            }
            QString cur;
            for (QString word : para.split(ws, Qt::SkipEmptyParts)) {
                while (!word.isEmpty()) {
                    const QString cand = cur.isEmpty() ? word : cur + QLatin1Char(' ') + word;
                    if (fits(lead() + cand)) {
                        cur = cand;
                        break;
                    }
                    if (!cur.isEmpty()) {
                        emit(cur);
                        cur.clear();
                        continue;
                    }
                    // A word wider than a whole line: the longest leading piece that fits.
                    qsizetype k = 1;
                    while (k < word.size() && fits(lead() + word.left(k + 1)))
                        ++k;
                    if (k < word.size() && word.at(k - 1).isHighSurrogate() && k > 1)
                        --k;
                    emit(word.left(k));
                    word = word.mid(k);
                }
            }
            if (!cur.isEmpty())
                emit(cur);
        }
    }

private:
    // Within the width, and within the 180 characters a line may hold: a long line of
    // narrow characters wraps instead of losing its end.
    bool fits(const QString& line) const
    {
        return m_.textWidth(line) <= kWrapWidth &&
               line.size() - std::count_if(line.begin(), line.end(), [](QChar c) { return c.isLowSurrogate(); }) <= kMaxChars;
    }
    engines::PdfWriter& m_;
};

}  // namespace

QStringList mail_text_page_lines(const MailTextPage& page)
{
    engines::PdfWriter measure;
    measure.setFont(QStringLiteral("Helvetica"), kFontSize);
    const FieldWrapper w(measure);
    QStringList lines;
    lines << QStringLiteral("MAIL SOURCE") << QString();
    w.wrap(QStringLiteral("De: "), page.from, lines);
    w.wrap(QStringLiteral("À: "), page.to, lines);
    if (!page.cc.trimmed().isEmpty())
        w.wrap(QStringLiteral("Cc: "), page.cc, lines);
    w.wrap(QStringLiteral("Date: "), page.date, lines);
    w.wrap(QStringLiteral("Objet: "), page.subject, lines);
    lines << QString() << QStringLiteral("Pièces jointes:");
    if (page.attachmentNames.isEmpty())
        lines << QStringLiteral("—");
    for (const QString& n : page.attachmentNames)
        w.wrap(QStringLiteral("- "), n, lines);
    lines << QString() << QStringLiteral("Corps du mail:") << QString();
    w.wrap(QString(), page.body, lines);
    return lines;
}

namespace {

QByteArray mailTextPageBytes(const MailTextPage& page)
{
    const QStringList lines = mail_text_page_lines(page);
    engines::PdfWriter pdf;
    pdf.setFont(QStringLiteral("Helvetica"), kFontSize);
    const double top = engines::PdfWriter::kA4Height - kMargin;
    pdf.addPage();
    double y = top;
    for (const QString& line : lines) {
        if (y < kMargin) {
            pdf.addPage();
            y = top;
        }
        if (!line.isEmpty())
            pdf.drawText(kMargin, y, line);   // wrapped to at most 180 characters
        y -= kLineStep;
    }
    return pdf.toBytes();
}

}  // namespace

void write_mail_text_page(const MailTextPage& page, const QString& path)
{
    const QByteArray bytes = mailTextPageBytes(page);
    if (!core::writeFileAtomically(path, bytes))
        throw core::UserError(QStringLiteral("Écriture impossible : ") + path);
}

namespace {

QString fileNameOnly(QString name)
{
    const qsizetype slash = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    if (slash >= 0)
        name = name.mid(slash + 1);
    name.remove(QChar(0));
    return name.trimmed();
}

// The path of a file in folder named stem.ext or stem_N.ext whose content equals bytes,
// or empty: what filing again finds instead of writing a second copy.
QString identicalInFamily(const QString& folder, const QString& stem, const QString& ext, const QByteArray& bytes)
{
    const QRegularExpression family(QStringLiteral("^") + QRegularExpression::escape(stem) + QStringLiteral("(_[0-9]+)?") +
                                        QRegularExpression::escape(ext) + QStringLiteral("$"),
                                    QRegularExpression::CaseInsensitiveOption);
    for (const QFileInfo& fi : QDir(folder).entryInfoList(QDir::Files, QDir::Name)) {
        if (fi.size() != bytes.size() || !family.match(fi.fileName()).hasMatch() || core::isLink(fi.absoluteFilePath()))
            continue;
        QByteArray content;
        if (core::readRegularFile(fi.absoluteFilePath(), &content) && content == bytes)
            return fi.absoluteFilePath();
    }
    return {};
}

// Publishes bytes as stem.ext (numbered when taken) in folder, unless an identical file
// of that family is already there: (path, existed).
std::pair<QString, bool> publishOnce(const QString& folder, const QString& stem, const QString& ext, const QByteArray& bytes)
{
    if (const QString same = identicalInFamily(folder, stem, ext, bytes); !same.isEmpty())
        return {same, true};
    return {core::publishUniqueBytes(folder, core::numberedName(stem, ext), bytes), false};
}

// mail_source: the raw Microsoft message and the mail text page of one mail. Never stops
// the filing; what could not be written goes into result.failures and marks entry.
void writeMailSource(const mail::MailRecord& mail, const QString& dossier, QWidget* owner, bool several, Step3Result& result,
                     Step3Mail& entry)
{
    // Several mails: each line names its mail.
    const QString tag = several ? QStringLiteral(" (« %1 »)").arg(mail.subject.trimmed()) : QString();
    auto failed = [&](const QString& what, const QString& why) {
        qCWarning(lcFiling) << "mail source:" << what << why;
        result.failures << what + tag + QStringLiteral(" : ") + why;
        result.mailTextFailed = true;
        entry.complete = false;
    };
    const QString src = QDir(dossier).filePath(QStringLiteral("mail_source"));
    if (const auto err = makeFolder(src)) {
        failed(QStringLiteral("mail.pdf"), QStringLiteral("impossible de créer le dossier ") + src + QStringLiteral(" (") + *err +
                                               QStringLiteral(")"));
        return;
    }
    core::removePublishLeftovers(src);
    try {
        MailTextPage page;
        page.from = mail.from;
        page.to = mail.to;
        page.cc = mail.cc;
        page.date = mail.date;
        page.subject = mail.subject;

        if (mail.id.startsWith(QLatin1String("ms:"), Qt::CaseInsensitive)) {
            QByteArray raw;
            try {
                const QString id = mail.id;
                raw = core::runWithProgress(owner, kTitle, QStringLiteral("Récupération du message d'origine…"),
                                            [id] { return fetchRaw(id); });
            } catch (const std::exception& e) {
                // No raw message: the page is written from the record alone.
                qCWarning(lcFiling) << "raw message not fetched:" << core::errorText(e);
                raw.clear();
            }
            if (!raw.isEmpty()) {
                try {
                    entry.mailEml = publishOnce(src, QStringLiteral("mail"), QStringLiteral(".eml"), raw).first;
                } catch (const core::UserError& e) {
                    core::log_failure(lcFiling(), "mail.eml", e);
                    failed(QStringLiteral("mail.eml"), QStringLiteral("écriture impossible dans ") + src);
                }
                // Header values of the raw message win over the record's, unless they
                // decode to nothing.
                const auto parsed = mail::mime::MimeMessage::parse(raw);
                const struct {
                    const char* header;
                    QString* value;
                } fields[] = {{"From", &page.from}, {"To", &page.to}, {"Cc", &page.cc}, {"Date", &page.date},
                              {"Subject", &page.subject}};
                for (const auto& f : fields) {
                    const auto h = parsed ? parsed->rawHeader(f.header) : std::nullopt;
                    if (!h)
                        continue;
                    QString v;
                    try {
                        // Addresses as the list shows them, names without invisible characters.
                        const QByteArray name(f.header);
                        if (name == "From")
                            v = mail::mime::parse_sender(*h).shown;
                        else if (name == "To" || name == "Cc")
                            v = mail::mime::shown_address_list(*h);
                        else
                            v = mail::shown_text(mail::mime::decodeAllChunks(*h, mail::mime::BadBytes::Replace)).trimmed();
                    } catch (const std::exception&) {
                        v = mail::shown_text(QString::fromUtf8(*h)).trimmed();
                    }
                    if (!v.isEmpty())
                        *f.value = v;
                }
            }
        }
        page.body = mail::nettoyer_texte(mail.body);
        for (const auto& a : mail.attachments) {
            const QString n = fileNameOnly(a.filename);
            if (!n.isEmpty())
                page.attachmentNames << n;
        }
        const QByteArray pageBytes = mailTextPageBytes(page);
        try {
            // Filing the same mail again finds its page: no second identical copy.
            const auto [path, existed] = publishOnce(src, QStringLiteral("mail"), QStringLiteral(".pdf"), pageBytes);
            entry.mailPdf = path;
            if (&entry == &result.mails.front())
                result.mailPdfExisted = existed;
        } catch (const core::UserError& e) {
            core::log_failure(lcFiling(), "mail.pdf", e);
            failed(QStringLiteral("mail.pdf"), QStringLiteral("écriture impossible dans ") + src);
        }
    } catch (const std::exception& e) {
        core::log_current_failure(lcFiling(), "mail source (mail.eml, mail.pdf)");
        failed(QStringLiteral("mail.pdf"), core::errorText(e));
    }
}

// A container kept in ORIG as received whose files could not all be read.
void reportUnreadable(const mail::AttachmentRecord& att, const QString& shown, Step3Result& result, Step3Mail& entry)
{
    if (!att.unreadable)
        return;
    ++result.unreadable;
    entry.complete = false;
    result.failures << (shown.isEmpty() ? QStringLiteral("winmail.dat") : shown) + QStringLiteral(" illisible : ") + *att.unreadable;
    qCWarning(lcFiling) << "container stored as received, its files unread:" << shown << *att.unreadable;
}

// Whether name is stem.ext or stem_N.ext (any letter case).
bool inFamily(const QString& name, const QString& stem, const QString& ext)
{
    const QRegularExpression family(QStringLiteral("^") + QRegularExpression::escape(stem) + QStringLiteral("(_[0-9]+)?") +
                                        QRegularExpression::escape(ext) + QStringLiteral("$"),
                                    QRegularExpression::CaseInsensitiveOption);
    return family.match(name).hasMatch();
}

// The name of a file of ORIG whose content equals bytes, or an empty text. With
// familyOnly (an empty file, a name the user typed) only files named like the wanted
// name (stem.ext, stem_N.ext) count; otherwise such a file is preferred. Leftovers of
// interrupted writes never count.
QString identicalFileIn(const QString& orig, const QByteArray& bytes, const QString& stem, const QString& ext, bool familyOnly)
{
    QString other;
    for (const QFileInfo& fi : QDir(orig).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name)) {
        if (fi.size() != bytes.size() || core::isPublishTempName(fi.fileName()) || core::isLink(fi.absoluteFilePath()))
            continue;
        const bool family = inFamily(fi.fileName(), stem, ext);
        if (!family && (familyOnly || !other.isEmpty()))
            continue;
        QByteArray content;
        if (!core::readRegularFile(fi.absoluteFilePath(), &content) || content != bytes)
            continue;
        if (family)
            return fi.fileName();
        other = fi.fileName();
    }
    return other;
}

// The extension an empty attachment keeps: its declared one (cleaned), else "bin". There
// is no content to name it by, and no converter opens it.
QString emptyFileExtension(const QString& filename)
{
    const QString clean = _sanitize_name(filename);
    const qsizetype dot = clean.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot > 0 ? core::portableFileName(clean.mid(dot + 1)).toLower() : QString();
    return ext.isEmpty() ? QStringLiteral("bin") : ext;
}

// mail_source, beside the mail text: each container whose files are among the attachments
// (winmail.dat), as received, unless an identical copy is already there.
void keepContainers(const mail::MailRecord& mail, const QString& dossier, Step3Result& result, Step3Mail& entry)
{
    const QString src = QDir(dossier).filePath(QStringLiteral("mail_source"));
    for (const mail::AttachmentRecord& c : mail.containers) {
        if (!c.data || c.data->isEmpty())
            continue;
        const QString clean = _sanitize_name(c.filename);
        const qsizetype dot = clean.lastIndexOf(QLatin1Char('.'));
        const QString base = dot > 0 ? clean.left(dot) : (clean.isEmpty() ? QStringLiteral("winmail") : clean);
        const QString ext = dot > 0 ? clean.mid(dot) : QStringLiteral(".dat");
        const QString shown = base + ext;
        try {
            if (const auto err = makeFolder(src))
                throw core::UserError(QStringLiteral("impossible de créer le dossier ") + src + QStringLiteral(" (") + *err +
                                      QStringLiteral(")"));
            result.mailContainers << publishOnce(src, base, ext, *c.data).first;
        } catch (const core::UserError& e) {
            core::log_failure(lcFiling(), "container kept in mail_source", e);
            result.failures << shown + QStringLiteral(" : ") + core::errorText(e);
            result.mailTextFailed = true;
            entry.complete = false;
        }
    }
}

}  // namespace

QString too_large_text(const mail::MailRecord& mail)
{
    return QStringLiteral("Ce mail est trop volumineux (%1) pour être rangé ici : ni son texte ni ses pièces jointes "
                          "n'ont pu être lus. Enregistrez-les depuis votre messagerie.")
        .arg(mail.tooLargeSize());
}

namespace {

// Step 3 of any filing before its case folder is known: the main folder, the
// classification dialog.
QString resolveCaseFolder(const mail::MailRecord& mail, QWidget* owner)
{
    auto& dlg = core::dialogs();
    const QString root = _clients_root_dir();
    if (root.isEmpty()) {
        dlg.info(owner, kTitle,
                 QStringLiteral("Choisis d'abord le dossier principal du cabinet (bouton « Dossier principal cabinet »)."));
        return {};
    }
    // Moved, share unmounted, disk unplugged: never a new tree on the local disk.
    if (!main_folder_available()) {
        dlg.error(owner, kTitle, main_folder_missing_text(root));
        return {};
    }
    const QString dossier = resoudre_dossier_client(mail, owner);
    if (dossier.isEmpty()) {
        if (!main_folder_available())
            dlg.error(owner, kTitle, main_folder_missing_text(root));
        else
            dlg.info(owner, kTitle, QStringLiteral("Référence dossier requise. Opération annulée."));
        return {};
    }
    return dossier;
}

// Creates folder: below the main folder when it lies there (never the main folder itself).
std::optional<QString> makeCaseFolder(const QString& folder)
{
    const QString root = _clients_root_dir();
    if (!root.isEmpty()) {
        const QString r = QDir::cleanPath(QFileInfo(root).absoluteFilePath());
        const QString f = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
        if (f == r || f.startsWith(r + QLatin1Char('/')))
            return make_folder_below(root, folder);
    }
    return makeFolder(folder);
}

Step3Result fileInto(const QString& dossier, const mail::MailRecord& primary, const std::vector<mail::MailRecord>& textMails,
                     const std::vector<mail::AttachmentRecord>& attachments, QWidget* owner)
{
    auto& dlg = core::dialogs();
    // A mail listed from its header alone: neither its text nor its attachments were read.
    if (primary.too_large > 0) {
        qCWarning(lcFiling) << "mail not filed, too large to read:" << primary.id << primary.too_large << "bytes";
        dlg.error(owner, kTitle, too_large_text(primary));
        return {};
    }
    const QString root = _clients_root_dir();
    if (!root.isEmpty() && !main_folder_available()) {
        dlg.error(owner, kTitle, main_folder_missing_text(root));
        return {};
    }
    // The case folder, its lock (another filing of the same case finishes first), then
    // ORIG and PDF when there is anything to file.
    const bool anything = !attachments.empty();
    const QDir d(dossier);
    auto cannotCreate = [&](const QString& err) {
        dlg.error(owner, kTitle, QStringLiteral("Impossible de créer le dossier :\n") + dossier + QStringLiteral("\n\n") + err);
        return Step3Result{};
    };
    if (const auto err = makeCaseFolder(dossier))
        return cannotCreate(*err);
    HeldLock held = lock_case_folder(dossier, owner);
    if (held.cancelled) {
        dlg.info(owner, kTitle, QStringLiteral("Rangement annulé : un autre rangement de ce dossier est toujours en cours."));
        return {};
    }
    if (anything) {
        for (const QString& sub : {QStringLiteral("ORIG"), QStringLiteral("PDF")}) {
            if (const auto err = makeCaseFolder(d.filePath(sub)))
                return cannotCreate(*err);
        }
    }
    if (primary.id.isEmpty()) {
        dlg.error(owner, kTitle, QStringLiteral("ID du mail introuvable."));
        return {};
    }
    // What an interrupted write left (a killed run, a disk without hard links) goes now.
    const QString orig = d.filePath(QStringLiteral("ORIG"));
    for (const QString& sub : {orig, d.filePath(QStringLiteral("PDF"))})
        core::removePublishLeftovers(sub);

    Step3Result result;
    result.dossier = dossier;
    result.caseLock = held.lock;
    result.mails.reserve(textMails.size() + attachments.size() + 1);   // entries are referred to while added
    // One entry per mail whose record is written: the filed mail first.
    result.mails.push_back({primary.id, {}, {}, {}, true});
    for (const auto& m : textMails)
        if (m.id != primary.id)
            result.mails.push_back({m.id, {}, {}, {}, true});
    auto entryFor = [&](const QString& id) -> Step3Mail& {
        for (auto& e : result.mails)
            if (e.id == id)
                return e;
        result.mails.push_back({id, {}, {}, {}, true});
        return result.mails.back();
    };

    // The mail text pages (and the raw Microsoft messages).
    const bool several = textMails.size() > 1;
    for (const auto& m : textMails) {
        writeMailSource(m, dossier, owner, several, result, entryFor(m.id));
        keepContainers(m, dossier, result, entryFor(m.id));
    }
    if (!result.mails.empty()) {
        result.mailPdf = result.mails.front().mailPdf;
        result.mailEml = result.mails.front().mailEml;
    }
    if (!anything)
        return result;

    // Each ticked attachment: its bytes, its kind, upright when it must be turned, then
    // a new file in ORIG unless an identical one is already there.
    int n = 0;
    for (const auto& att : attachments) {
        ++n;
        const QString shown = fileNameOnly(att.filename);
        const QString which = shown.isEmpty() ? QStringLiteral("PJ #%1").arg(n) : QStringLiteral("PJ #%1 (%2)").arg(n).arg(shown);
        QString msgId = primary.id;
        if (att._source_mail && !att._source_mail->id.isEmpty())
            msgId = att._source_mail->id;
        Step3Mail& entry = entryFor(msgId);
        auto notStored = [&](const QString& why) {
            ++result.notStored;
            entry.complete = false;
            result.failures << which + QStringLiteral(" : ") + why;
        };
        try {
            QByteArray bytes;
            bool haveBytes = false;
            if (att.data && !att.data->isEmpty()) {
                bytes = *att.data;
                haveBytes = true;
            } else if (att.attachmentId && !att.attachmentId->isEmpty()) {
                // The download runs off the UI thread while a busy dialog keeps the window painting.
                const QString attId = *att.attachmentId;
                const QString label =
                    shown.isEmpty()
                        ? QStringLiteral("Téléchargement de la pièce jointe %1 / %2…").arg(n).arg(attachments.size())
                        : QStringLiteral("Téléchargement de la pièce jointe %1 / %2 : %3…").arg(n).arg(attachments.size()).arg(shown);
                bytes = core::runWithProgress(owner, kTitle, label,
                                              [msgId, attId] { return downloadAttachment(msgId, attId); });
                // Nothing came back: an empty file only when the mailbox says it is one.
                haveBytes = !bytes.isEmpty() || (att.size && *att.size == 0);
            } else if (att.data) {
                haveBytes = true;   // the reader read it: an empty file
            }
            if (!haveBytes) {
                notStored(QStringLiteral("aucune donnée"));
                continue;
            }
            const QString base = attachment_base_name(att.filename, n);
            QString ext;
            if (bytes.isEmpty()) {
                ext = emptyFileExtension(att.filename);
            } else {
                // MIME hint: mimeType, or content_type when that is missing or empty.
                const QString hint = (att.mimeType && !att.mimeType->isEmpty()) ? *att.mimeType : att.content_type.value_or(QString());
                const ContentKind kind = _detect_from_bytes(bytes, hint, shown);
                ext = kind.ext;
                if (kind.kind == Kind::Image) {
                    if (auto turned = engines::upright_image_bytes(bytes, kind.ext))
                        bytes = std::move(*turned);
                }
            }
            const QString dotExt = QStringLiteral(".") + ext;
            // Already in the case's record (an earlier filing, twice in this mail): named,
            // not copied again; a name the user typed is honoured.
            const bool familyOnly = bytes.isEmpty() || att._renamed;
            if (const QString same = identicalFileIn(orig, bytes, base, dotExt, familyOnly); !same.isEmpty()) {
                if (!result.alreadyPresent.contains(same) && !result.names.contains(same))
                    result.alreadyPresent << same;
                if (!result.inOrig.contains(same))
                    result.inOrig << same;
                if (!entry.inOrig.contains(same))
                    entry.inOrig << same;
                reportUnreadable(att, shown, result, entry);
                continue;
            }
            QString path;
            try {
                path = core::publishUniqueBytes(orig, core::numberedName(base, dotExt), bytes);
            } catch (const core::UserError& e) {
                throw core::UserError(QStringLiteral("écriture impossible dans ") + orig, e.details());
            }
            result.names << QFileInfo(path).fileName();
            result.inOrig << result.names.back();
            entry.inOrig << result.names.back();
            if (bytes.isEmpty())
                result.notes << which + QStringLiteral(" : fichier vide (0 octet), enregistré tel quel dans ORIG sous ") +
                                    result.names.back();
            reportUnreadable(att, shown, result, entry);
        } catch (const std::exception& e) {
            notStored(core::errorText(e));
            qCWarning(lcFiling) << "attachment" << n << "not stored:" << core::errorText(e);
            dlg.warning(owner, kTitle, QStringLiteral("PJ #%1 ignorée (erreur) : ").arg(n) + core::errorText(e));
        }
    }
    if (result.inOrig.isEmpty()) {
        bool noData = true;
        for (const QString& f : result.failures)
            noData = noData && (f.endsWith(QStringLiteral(" : aucune donnée")) || !f.startsWith(QLatin1String("PJ #")));
        dlg.info(owner, kTitle,
                 noData ? QStringLiteral("Aucune PJ n'a pu être copiée.\n\nCause probable : PJ sans données (data) et sans attachmentId.")
                        : QStringLiteral("Aucune PJ n'a pu être copiée.\n\n- ") + result.failures.join(QStringLiteral("\n- ")));
        // Stopped; what mail_source received is still named for the caller.
        Step3Result stop;
        stop.mailPdf = result.mailPdf;
        stop.mailEml = result.mailEml;
        stop.failures = result.failures;
        stop.notStored = result.notStored;
        return stop;
    }
    return result;
}

}  // namespace

Step3Result etape3_copie_pj(const mail::MailRecord& mail, const std::vector<mail::AttachmentRecord>& attachments,
                            bool mailTextPage, QWidget* parent)
{
    core::assertUiThread("etape3_copie_pj");
    QWidget* owner = parent ? parent : core::appState().rootWindow.data();
    const QString dossier = resolveCaseFolder(mail, owner);
    if (dossier.isEmpty())
        return {};
    return etape3_copie_pj_dans(dossier, mail, attachments, mailTextPage, owner);
}

Step3Result etape3_copie_pj_multi(const mail::MailRecord& primary, const std::vector<mail::MailRecord>& mails,
                                  const std::vector<mail::AttachmentRecord>& attachments, QWidget* parent)
{
    core::assertUiThread("etape3_copie_pj_multi");
    QWidget* owner = parent ? parent : core::appState().rootWindow.data();
    const QString dossier = resolveCaseFolder(primary, owner);
    if (dossier.isEmpty())
        return {};
    return fileInto(dossier, primary, mails, attachments, owner);
}

Step3Result etape3_copie_pj_dans(const QString& dossier, const mail::MailRecord& mail,
                                 const std::vector<mail::AttachmentRecord>& attachments, bool mailTextPage, QWidget* parent)
{
    QWidget* owner = parent ? parent : core::appState().rootWindow.data();
    std::vector<mail::MailRecord> textMails;
    if (mailTextPage)
        textMails.push_back(mail);
    return fileInto(dossier, mail, textMails, attachments, owner);
}

}  // namespace brv::filing
