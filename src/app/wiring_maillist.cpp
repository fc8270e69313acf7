#include "app/wiring.h"

#include <QWidget>

#include "core/actions.h"
#include "mail/setup/provider_setup.h"
#include "maillist/mail_list.h"

namespace brv::app {

void register_maillist_actions(QWidget* root)
{
    Q_UNUSED(root);
    core::actions().add(QString::fromLatin1(core::action::lire_mails), [] { maillist::lire_mails(); });
    // Another mailbox saved (a setup dialog, a sign-in): the list shows it from its first page.
    mail::setup::set_mailbox_saved_hook([] { maillist::reload_first_page(); });
}

}  // namespace brv::app
