#include "app/wiring.h"

#include <QWidget>

#include "core/actions.h"
#include "filing/folders.h"
#include "filing/ranger_pj.h"
#include "filing/step4.h"
#include "maillist/mail_list.h"

namespace brv::app {

void register_filing_actions(QWidget* root)
{
    Q_UNUSED(root);
    core::actions().add(QString::fromLatin1(core::action::choisir_dossier_racine_pj),
                        [] { filing::choisir_dossier_racine_pj(); });

    // "Ranger PJ": the list state at the moment of the click.
    filing::set_step4_current_mail_function([] { return maillist::get_selected_mail(); });
    core::actions().add(QString::fromLatin1(core::action::ranger_pieces_jointes), [root] {
        filing::RangerPjInput in;
        in.checkedCount = maillist::_chk_selected_count();
        if (in.checkedCount > 0)
            in.checkedMails = maillist::_get_checked_mails();
        in.currentMail = maillist::get_selected_mail();
        if (in.currentMail) {
            const auto& shown = maillist::mails_affiches();
            const QString key = maillist::_mail_scroll_key(*in.currentMail);
            for (size_t i = 0; i < shown.size(); ++i) {
                if (maillist::_mail_scroll_key(shown[i]) == key) {
                    in.position = int(i);
                    break;
                }
            }
        }
        if (!in.position)
            in.position = maillist::current_mail_index();
        in.collectAttachments = [](const std::vector<mail::MailRecord>& mails) {
            return maillist::_collect_attachments_from_checked_mails(mails);
        };
        in.refreshRow = [](int index, const mail::MailRecord& mail) {
            maillist::_update_visible_row_mail_state(index, mail);
        };
        in.positionOf = [](const mail::MailRecord& mail) -> std::optional<int> {
            const auto& shown = maillist::mails_affiches();
            const QString key = maillist::_mail_scroll_key(mail);
            for (size_t i = 0; i < shown.size(); ++i)
                if (maillist::_mail_scroll_key(shown[i]) == key)
                    return int(i);
            return std::nullopt;
        };
        filing::ranger_pieces_jointes(in, root);
    });
}

}  // namespace brv::app
