#include "app_mail/wiring.h"

#include <QWidget>

#include "app_mail/core/actions.h"
#include "maillist/mail_list.h"

namespace brv::app {

void register_maillist_actions(QWidget* root)
{
    Q_UNUSED(root);
    core::actions().add(QString::fromLatin1(core::action::lire_mails), [] { maillist::lire_mails(); });
}

}  // namespace brv::app
