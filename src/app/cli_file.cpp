// brievon-cli file: files one mail of the configured mailbox into a case folder, with the
// steps of "Ranger PJ" and no question.
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include "app/cli.h"
#include "core/app_state.h"
#include "core/config.h"
#include "core/errors.h"
#include "app/log.h"
#include "app/wiring.h"
#include "filing/attachment_selection_dialog.h"
#include "filing/case_lock.h"
#include "filing/ranger_pj.h"
#include "filing/filed_marks.h"
#include "filing/folders.h"
#include "filing/step3.h"
#include "filing/step4.h"
#include "filing/step5.h"
#include "mail/mail_backend.h"
#include "mail/mail_source.h"

namespace brv::app {

namespace {

// How far back the mail is looked for: the newest pages of the mailbox.
constexpr int kPageSize = 20;
constexpr int kMaxPages = 5;

struct FileArgs {
    QString id, client, dossier, root;
    QStringList attachments;
    bool mailText = true;
    bool ocr = true;
};

FileArgs fileArgs(const CliArgs& args)
{
    FileArgs a;
    a.id = args.arg(0);
    a.client = args.value(QStringLiteral("--client"));
    a.dossier = args.value(QStringLiteral("--case"));
    a.root = args.value(QStringLiteral("--root"));
    a.attachments = args.values(QStringLiteral("--attachment"));
    a.mailText = !args.has(QStringLiteral("--no-mail-text"));
    a.ocr = !args.has(QStringLiteral("--no-ocr"));
    return a;
}

// The mail whose id (as the mails command prints it, or its unique id) is wanted,
// among the newest pages of the configured mailbox.
std::optional<mail::MailRecord> findMail(const QString& id)
{
    const mail::MailSource source = mail::mail_source();
    const QString provider = mail::current_mail_provider();
    std::optional<QString> token;
    for (int page = 0; page < kMaxPages; ++page) {
        const mail::MailPage p = source.fetchPage(provider, kPageSize, token);
        for (const mail::MailRecord& m : p.mails) {
            if (m.id == id || filing::_mail_unique_id(m) == id)
                return m;
        }
        if (!p.next_page_token || p.mails.empty())
            break;
        token = p.next_page_token;
    }
    return std::nullopt;
}

QStringList fileNames(const QStringList& paths)
{
    QStringList out;
    for (const QString& p : paths)
        if (!p.isEmpty())
            out << QFileInfo(p).fileName();
    return out;
}

QByteArray jsonText(const QString& s)
{
    const QByteArray a = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
    return a.mid(1, a.size() - 2);
}

QByteArray jsonList(const QStringList& l)
{
    return QJsonDocument(QJsonArray::fromStringList(l)).toJson(QJsonDocument::Compact);
}

struct FileReport {
    QString caseFolder;
    QStringList orig, pdf, mailSource, ocr, alreadyPresent, errors, notes;
};

QByteArray reportJson(const FileReport& r)
{
    return "{\"case_folder\":" + jsonText(r.caseFolder) + ",\"orig\":" + jsonList(r.orig) + ",\"pdf\":" + jsonList(r.pdf) +
           ",\"mail_source\":" + jsonList(r.mailSource) + ",\"ocr\":" + jsonList(r.ocr) +
           ",\"already_present\":" + jsonList(r.alreadyPresent) + ",\"errors\":" + jsonList(r.errors) +
           ",\"notes\":" + jsonList(r.notes) + "}\n";
}

// Exit codes that scripts can trust: 0 when everything asked was filed, 3 when some was
// and some was not (the errors on stderr and in the report), 1 when nothing was.
constexpr int kPartial = 3;

int finish(const FileReport& r)
{
    cli_write(reportJson(r));  // the report carries the errors: their text goes to stderr only
    const bool anything = !r.orig.isEmpty() || !r.alreadyPresent.isEmpty() || !r.mailSource.isEmpty();
    if (r.errors.isEmpty() && anything)
        return 0;
    cli_err() << (anything ? "Rangement incomplet :\n- " : "Rien n'a pu être rangé :\n- ") << r.errors.join(QStringLiteral("\n- "))
              << "\n";
    cli_err().flush();
    return anything ? kPartial : 1;
}

int fileCommand(const CliArgs& args)
{
    const std::optional<FileArgs> a = fileArgs(args);
    if (a->id.trimmed().isEmpty())
        return cli_usage_error(args, QStringLiteral("L'identifiant du mail est vide."));
    auto fail = [&args](const QString& text) { return cli_fail(args, text); };
    use_application_configuration();
    install_mail_services();
    install_mail_source();

    // Settings, main folder, case folder; a configuration that cannot be read is said as such.
    if (const auto problem = core::user_config_problem())
        return fail(*problem);
    core::charger_config();
    const QString root = a->root.isEmpty() ? core::appState().dossier_racine_pj : QDir(a->root).absolutePath();
    if (root.trimmed().isEmpty())
        return fail(QStringLiteral("Choisis d'abord le dossier principal du cabinet (bouton « Dossier principal cabinet »)."));
    core::appState().dossier_racine_pj = root;
    // Moved, share unmounted, disk unplugged: never a new tree on the local disk.
    if (!filing::main_folder_available())
        return fail(filing::main_folder_missing_text(root));
    const QString dossier = filing::case_folder_path(root, filing::_safe_name(a->client), filing::_safe_name(a->dossier));
    if (dossier.isEmpty())
        return fail(QStringLiteral("Nom de client/dossier invalide (ex: 'untitled')."));

    // The mail and the attachments to file.
    std::optional<mail::MailRecord> found;
    try {
        found = findMail(a->id);
    } catch (const std::exception& e) {
        qCWarning(lcApp) << "file: mailbox not read:" << core::errorText(e);
        return fail(core::errorText(e));
    }
    if (!found)
        return fail(QStringLiteral("Mail introuvable : ") + a->id);
    const mail::MailRecord& m = *found;
    if (m.too_large > 0)
        return fail(filing::too_large_text(m));
    std::vector<mail::AttachmentRecord> selection;
    QStringList unknown = a->attachments;
    for (const mail::AttachmentRecord& att : m.attachments) {
        const QString shown = filing::_safe_att_filename(att);
        if (!a->attachments.isEmpty() && !a->attachments.contains(shown))
            continue;
        unknown.removeAll(shown);
        mail::AttachmentRecord copy = att;
        copy.filename = shown;
        selection.push_back(std::move(copy));
    }
    if (!unknown.isEmpty())
        return fail(QStringLiteral("Pièce jointe introuvable dans ce mail : ") + unknown.join(QStringLiteral(", ")));
    // Files the mail carries that could not be listed count when the whole mail is asked.
    const QStringList unlisted = a->attachments.isEmpty() ? m.not_listed : QStringList();
    if (selection.empty() && !a->mailText) {
        if (!unlisted.isEmpty())
            return fail(QStringLiteral("Rien n'a pu être rangé :\n- ") + unlisted.join(QStringLiteral("\n- ")));
        return fail(QStringLiteral("Rien à ranger : le mail n'a pas de pièce jointe et le texte du mail n'est pas demandé."));
    }

    // Step 3: originals and mail text (the case folder's lock held until step 4 is done);
    // step 4: the PDFs.
    filing::Step3Result s3 = filing::etape3_copie_pj_dans(dossier, m, selection, a->mailText);
    FileReport r;
    r.mailSource = fileNames(QStringList{s3.mailPdf, s3.mailEml} + s3.mailContainers);
    r.errors = s3.failures + unlisted;
    r.notes = s3.notes;
    if (s3.stopped()) {
        if (r.errors.isEmpty())
            r.errors << QStringLiteral("Rien n'a pu être rangé.");
        return finish(r);
    }
    r.caseFolder = s3.dossier;
    r.orig = s3.names;
    r.alreadyPresent = s3.alreadyPresent;
    filing::Step4Result s4;
    if (!s3.inOrig.isEmpty()) {
        s4 = filing::etape4_generer_pdf_detail(m, s3.inOrig, s3.dossier, false, true);
        r.errors << s4.failures;
        r.notes << s4.notes;
        if (s4.stopped)
            r.errors << QStringLiteral("Conversion PDF : aucun PDF produit à partir de la sélection.");
        else if (s4.pdfs.isEmpty())
            r.notes << QStringLiteral("Conversion PDF : aucun PDF produit à partir de la sélection.");
    }
    s3.caseLock.reset();
    r.pdf = fileNames(s4.pdfs);

    // The filed mark, as the window sets it: the whole record reached the case folder.
    if (filing::mail_fully_filed(m, s3, s4) && (selection.empty() || !s4.pdfs.isEmpty()))
        filing::_mark_pj_ranged(m);

    // Step 5 over the case's PDF folder, to its end, under the OCR folder's lock (another
    // OCR of this folder finishes first).
    const QString pdfDir = QDir(s3.dossier).filePath(QStringLiteral("PDF"));
    if (a->ocr && QFileInfo(pdfDir).isDir()) {
        const QStringList todo = filing::etape5::list_pdfs(pdfDir);
        if (!todo.isEmpty()) {
            const QString ocrDir = filing::etape5::ocr_folder_for(pdfDir);
            const filing::HeldLock lock =
                filing::wait_for_lock(filing::etape5::ocr_lock_path(ocrDir), nullptr, QStringLiteral("Étape 5 (OCR)"),
                                      filing::etape5::already_running_text(pdfDir));
            const QSet<QString> before = cli_files_in(ocrDir);
            const filing::etape5::Summary s = filing::etape5::run(todo, pdfDir);
            r.ocr = cli_new_files(s.ocrFolder.isEmpty() ? ocrDir : s.ocrFolder, before);
            r.errors << s.failures;
        }
    }
    return finish(r);
}

}  // namespace

void add_file_cli_bodies(CliBodies& bodies)
{
    bodies[QStringLiteral("file")] = fileCommand;
}

}  // namespace brv::app
