#include "filing/ranger_pj.h"

#include <QDir>

#include "app_mail/core/dialogs.h"
#include "app_mail/core/progress.h"
#include "filing/attachment_selection_dialog.h"
#include "filing/filed_marks.h"
#include "filing/log.h"
#include "filing/step3.h"
#include "filing/step4.h"

namespace brv::filing {

namespace {

const QString kTitle = QStringLiteral("📂 Ranger PJ");

// Step 4 over what step 3 put in ORIG, then the summary box (a warning when something was
// not recorded). False, after a warning, when no PDF came out.
bool convertAndReport(const mail::MailRecord& mail, const Step3Result& s3, int checkedMails, QWidget* parent)
{
    auto& dlg = core::dialogs();
    const QStringList pdfs = etape4_generer_pdf(mail, s3.inOrig, s3.dossier, false, true, parent);
    if (pdfs.isEmpty()) {
        QString text = QStringLiteral("Conversion PDF : aucun PDF produit à partir de la sélection.");
        if (!s3.failures.isEmpty())
            text += QStringLiteral("\n\nNon enregistré :\n- ") + s3.failures.join(QStringLiteral("\n- "));
        dlg.warning(parent, kTitle, text);
        return false;
    }
    const QString text = filing_summary_text(s3, pdfs, checkedMails);
    if (s3.failures.isEmpty())
        dlg.info(parent, kTitle, text);
    else
        dlg.warning(parent, kTitle, text);
    return true;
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

    const Step3Result s3 = etape3_copie_pj(mail, selection, true, parent);
    if (s3.stopped())
        return;

    // The filed mark only when the whole record reached the case folder.
    auto markAndRefresh = [&] {
        if (!s3.complete())
            return;
        try {
            _mark_pj_ranged(mail);
        } catch (...) {
            core::log_current_failure(lcFiling(), "filed mark after filing");
        }
        try {
            if (position && input.refreshRow)
                input.refreshRow(*position, mail);
        } catch (...) {
            core::log_current_failure(lcFiling(), "card refresh after filing");
        }
    };

    if (mail.attachments.empty()) {
        if (s3.mailTextFailed) {
            dlg.warning(parent, kTitle,
                        QStringLiteral("Rangement incomplet ⚠️\n\nLe mail source n'a pas pu être enregistré :\n- ") +
                            s3.failures.join(QStringLiteral("\n- ")));
            return;
        }
        // The real names: a case folder that already held a mail text gets "mail_2.pdf"...
        const QDir src(QDir(s3.dossier).filePath(QStringLiteral("mail_source")));
        const QString pdfPath = s3.mailPdf.isEmpty() ? src.filePath(QStringLiteral("mail.pdf")) : s3.mailPdf;
        const QString emlPath = s3.mailEml.isEmpty() ? src.filePath(QStringLiteral("mail.eml")) : s3.mailEml;
        QString kept;
        for (const QString& c : s3.mailContainers)
            kept += QStringLiteral("\n- ") + c;
        dlg.info(parent, kTitle,
                 QStringLiteral("Rangement terminé ✅\n\nMail source sauvegardé :\n- ") + pdfPath + QStringLiteral("\n- ") +
                     emlPath + QStringLiteral(" (si disponible)") + kept);
        markAndRefresh();
        return;
    }

    if (convertAndReport(mail, s3, 0, parent))
        markAndRefresh();
}

QString filing_summary_text(const Step3Result& s3, const QStringList& pdfs, int checkedMails)
{
    QString t = s3.failures.isEmpty() ? QStringLiteral("Rangement terminé ✅\n\n") : QStringLiteral("Rangement incomplet ⚠️\n\n");
    if (checkedMails > 0)
        t += QStringLiteral("- Mails cochés : %1\n").arg(checkedMails);
    t += QStringLiteral("- Documents copiés : %1\n").arg(s3.names.size());
    if (!s3.alreadyPresent.isEmpty())
        t += QStringLiteral("- Déjà présentes (identiques) : %1\n").arg(s3.alreadyPresent.size());
    t += QStringLiteral("- PDF générés : %1\n\nLes originaux sont dans ORIG/, les PDF dans PDF/.").arg(pdfs.size());
    if (!s3.failures.isEmpty())
        t += QStringLiteral("\n\nNon enregistré :\n- ") + s3.failures.join(QStringLiteral("\n- "));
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
    const Step3Result s3 = etape3_copie_pj(primary, selection, false, parent);
    if (s3.stopped())
        return;
    convertAndReport(primary, s3, int(mails.size()), parent);
}

}  // namespace brv::filing
