#include "filing/ranger_pj.h"

#include <QDir>

#include "app_mail/core/dialogs.h"
#include "filing/attachment_selection_dialog.h"
#include "filing/filed_marks.h"
#include "filing/log.h"
#include "filing/step3.h"
#include "filing/step4.h"

namespace brv::filing {

namespace {

const QString kTitle = QStringLiteral("📂 Ranger PJ");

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

    auto markAndRefresh = [&] {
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
        // The real names: a case folder that already held a mail text gets "mail_2.pdf"...
        const QDir src(QDir(s3.dossier).filePath(QStringLiteral("mail_source")));
        const QString pdfPath = s3.mailPdf.isEmpty() ? src.filePath(QStringLiteral("mail.pdf")) : s3.mailPdf;
        const QString emlPath = s3.mailEml.isEmpty() ? src.filePath(QStringLiteral("mail.eml")) : s3.mailEml;
        dlg.info(parent, kTitle,
                 QStringLiteral("Rangement terminé ✅\n\nMail source sauvegardé :\n- ") + pdfPath + QStringLiteral("\n- ") +
                     emlPath + QStringLiteral(" (si disponible)"));
        markAndRefresh();
        return;
    }

    const QStringList pdfs = etape4_generer_pdf(mail, s3.names, s3.dossier, false, true, parent);
    if (pdfs.isEmpty()) {
        dlg.warning(parent, kTitle, QStringLiteral("Conversion PDF : aucun PDF produit à partir de la sélection."));
        return;
    }
    dlg.info(parent, kTitle,
             QStringLiteral("Rangement terminé ✅\n\n- Documents copiés : %1\n- PDF générés : %2\n\n"
                            "Les originaux sont dans ORIG/, les PDF dans PDF/.")
                 .arg(s3.names.size())
                 .arg(pdfs.size()));
    markAndRefresh();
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
    const QStringList pdfs = etape4_generer_pdf(primary, s3.names, s3.dossier, false, true, parent);
    if (pdfs.isEmpty()) {
        dlg.warning(parent, kTitle, QStringLiteral("Conversion PDF : aucun PDF produit à partir de la sélection."));
        return;
    }
    dlg.info(parent, kTitle,
             QStringLiteral("Rangement terminé ✅\n\n- Mails cochés : %1\n- Documents copiés : %2\n- PDF générés : %3\n\n"
                            "Les originaux sont dans ORIG/, les PDF dans PDF/.")
                 .arg(mails.size())
                 .arg(s3.names.size())
                 .arg(pdfs.size()));
}

}  // namespace brv::filing
