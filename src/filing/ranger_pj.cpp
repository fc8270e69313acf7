#include "filing/ranger_pj.h"

#include <QDir>

#include "core/dialogs.h"
#include "core/progress.h"
#include "filing/attachment_selection_dialog.h"
#include "filing/filed_marks.h"
#include "filing/log.h"
#include "filing/step3.h"
#include "filing/step4.h"

namespace brv::filing {

namespace {

const QString kTitle = QStringLiteral("📂 Ranger PJ");

// Marks a mail filed and recolours its card; failures of either are logged only.
void markAndRefresh(const mail::MailRecord& mail, const RangerPjInput& input, std::optional<int> position)
{
    try {
        _mark_pj_ranged(mail);
    } catch (...) {
        core::log_current_failure(lcFiling(), "filed mark after filing");
    }
    try {
        if (!position && input.positionOf)
            position = input.positionOf(mail);
        if (position && input.refreshRow)
            input.refreshRow(*position, mail);
    } catch (...) {
        core::log_current_failure(lcFiling(), "card refresh after filing");
    }
}

// Step 4 over what step 3 put in ORIG, the summary box (a warning when something was not
// recorded), then the filed mark of every mail whose record is whole. The case folder's
// lock is released once step 4 is done.
void convertAndReport(const std::vector<mail::MailRecord>& mails, Step3Result s3, int checkedMails,
                      const RangerPjInput& input, std::optional<int> position, QWidget* parent)
{
    auto& dlg = core::dialogs();
    const mail::MailRecord& primary = mails.front();
    const Step4Result s4 = etape4_generer_pdf_detail(primary, s3.inOrig, s3.dossier, false, true, parent);
    s3.caseLock.reset();
    const QStringList unlisted = not_listed_of(mails);
    const bool whole = s3.failures.isEmpty() && s4.failures.isEmpty() && unlisted.isEmpty() && !s4.stopped;
    if (s4.pdfs.isEmpty() && (whole || s4.stopped)) {
        QString text = QStringLiteral("Conversion PDF : aucun PDF produit à partir de la sélection.");
        if (!s4.notes.isEmpty() || !s3.notes.isEmpty())
            text += QStringLiteral("\n\nRemarques :\n- ") + (s3.notes + s4.notes).join(QStringLiteral("\n- "));
        dlg.warning(parent, kTitle, text);
        return;
    }
    const QString text = filing_summary_text(s3, s4, checkedMails, unlisted);
    if (whole)
        dlg.info(parent, kTitle, text);
    else
        dlg.warning(parent, kTitle, text);
    if (s4.pdfs.isEmpty())
        return;
    for (const mail::MailRecord& m : mails) {
        if (mail_fully_filed(m, s3, s4))
            markAndRefresh(m, input, mails.size() == 1 ? position : std::nullopt);
    }
}

}  // namespace

std::vector<mail::AttachmentRecord> gather_attachments(const std::vector<mail::MailRecord>& mails)
{
    std::vector<mail::AttachmentRecord> out;
    for (const auto& m : mails) {
        auto source = std::make_shared<const mail::MailRecord>(m);
        for (const auto& a : m.attachments) {
            mail::AttachmentRecord copy = a;
            copy._source_mail = source;
            out.push_back(std::move(copy));
        }
    }
    return out;
}

QStringList not_listed_of(const std::vector<mail::MailRecord>& mails)
{
    QStringList out;
    for (const auto& m : mails)
        for (const QString& n : m.not_listed)
            out << (mails.size() > 1 ? n + QStringLiteral(" (« ") + m.subject.trimmed() + QStringLiteral(" »)") : n);
    return out;
}

bool mail_fully_filed(const mail::MailRecord& mail, const Step3Result& s3, const Step4Result& s4)
{
    if (s3.stopped() || s4.stopped || !mail.not_listed.isEmpty())
        return false;
    for (const Step3Mail& e : s3.mails) {
        if (e.id != mail.id)
            continue;
        if (!e.complete)
            return false;
        for (const QString& n : e.inOrig)
            if (s4.failedSources.contains(n))
                return false;
        return true;
    }
    return false;
}

void ranger_pieces_jointes(const RangerPjInput& input, QWidget* parent)
{
    core::assertUiThread("ranger_pieces_jointes");
    auto& dlg = core::dialogs();
    if (input.checkedCount > 0) {
        _ranger_pj_multi_checked(input.checkedMails, input, parent);
        return;
    }
    if (!input.currentMail) {
        dlg.warning(parent, kTitle, QStringLiteral("Sélectionne d'abord un mail."));
        return;
    }
    const mail::MailRecord& mail = *input.currentMail;
    const std::optional<int> position = input.position;

    std::vector<mail::AttachmentRecord> selection;
    if (!mail.attachments.empty()) {
        selection = _ui_select_attachments(parent, mail.attachments, mail.id);
        if (selection.empty()) {
            dlg.info(parent, kTitle, QStringLiteral("Aucune pièce jointe sélectionnée. Rien à faire."));
            return;
        }
    }

    Step3Result s3 = etape3_copie_pj(mail, selection, true, parent);
    if (s3.stopped())
        return;

    if (mail.attachments.empty()) {
        s3.caseLock.reset();
        if (s3.mailTextFailed) {
            dlg.warning(parent, kTitle,
                        QStringLiteral("Rangement incomplet ⚠️\n\nLe mail source n'a pas pu être enregistré :\n- ") +
                            s3.failures.join(QStringLiteral("\n- ")));
            return;
        }
        // The real names: a case folder that already held another mail text gets "mail_2.pdf"...
        const QDir src(QDir(s3.dossier).filePath(QStringLiteral("mail_source")));
        const QString pdfPath = s3.mailPdf.isEmpty() ? src.filePath(QStringLiteral("mail.pdf")) : s3.mailPdf;
        const QString emlPath = s3.mailEml.isEmpty() ? src.filePath(QStringLiteral("mail.eml")) : s3.mailEml;
        // Files the mail carries that could not be listed: told, and the mail is not filed.
        if (!mail.not_listed.isEmpty()) {
            dlg.warning(parent, kTitle,
                        QStringLiteral("Rangement incomplet ⚠️\n\nMail source sauvegardé :\n- ") + pdfPath +
                            QStringLiteral("\n\nNon enregistré :\n- ") + mail.not_listed.join(QStringLiteral("\n- ")));
            return;
        }
        QString kept;
        for (const QString& c : s3.mailContainers)
            kept += QStringLiteral("\n- ") + c;
        dlg.info(parent, kTitle,
                 QStringLiteral("Rangement terminé ✅\n\nMail source sauvegardé :\n- ") + pdfPath +
                     (s3.mailPdfExisted ? QStringLiteral(" (déjà présent, identique)") : QString()) + QStringLiteral("\n- ") +
                     emlPath + QStringLiteral(" (si disponible)") + kept);
        markAndRefresh(mail, input, position);
        return;
    }

    convertAndReport({mail}, std::move(s3), 0, input, position, parent);
}

QString filing_summary_text(const Step3Result& s3, const Step4Result& s4, int checkedMails, const QStringList& unlisted)
{
    const QStringList problems = s3.failures + s4.failures + unlisted;
    QString t = problems.isEmpty() && !s4.stopped ? QStringLiteral("Rangement terminé ✅\n\n") : QStringLiteral("Rangement incomplet ⚠️\n\n");
    if (checkedMails > 0)
        t += QStringLiteral("- Mails cochés : %1\n").arg(checkedMails);
    t += QStringLiteral("- Documents copiés : %1\n").arg(s3.names.size());
    for (const QString& same : s3.alreadyPresent)
        t += QStringLiteral("- Déjà présente : %1\n").arg(same);
    t += QStringLiteral("- PDF générés : %1\n\nLes originaux sont dans ORIG/, les PDF dans PDF/.").arg(s4.pdfs.size());
    if (!problems.isEmpty())
        t += QStringLiteral("\n\nNon enregistré :\n- ") + problems.join(QStringLiteral("\n- "));
    const QStringList notes = s3.notes + s4.notes;
    if (!notes.isEmpty())
        t += QStringLiteral("\n\nRemarques :\n- ") + notes.join(QStringLiteral("\n- "));
    return t;
}

void _ranger_pj_multi_checked(const std::vector<mail::MailRecord>& mails, const RangerPjInput& input, QWidget* parent)
{
    auto& dlg = core::dialogs();
    if (mails.empty()) {
        dlg.warning(parent, kTitle, QStringLiteral("Sélectionne d'abord un mail."));
        return;
    }
    const std::vector<mail::AttachmentRecord> all =
        input.collectAttachments ? input.collectAttachments(mails) : gather_attachments(mails);
    if (all.empty()) {
        dlg.info(parent, kTitle, QStringLiteral("Aucune pièce jointe à ranger dans les mails sélectionnés."));
        return;
    }
    const mail::MailRecord& primary = mails.front();
    const auto selection = _ui_select_attachments(parent, all, primary.id);
    if (selection.empty()) {
        dlg.info(parent, kTitle, QStringLiteral("Aucune pièce jointe sélectionnée. Rien à faire."));
        return;
    }
    // Every checked mail keeps its own mail text page in mail_source.
    Step3Result s3 = etape3_copie_pj_multi(primary, mails, selection, parent);
    if (s3.stopped())
        return;
    convertAndReport(mails, std::move(s3), int(mails.size()), input, std::nullopt, parent);
}

}  // namespace brv::filing
