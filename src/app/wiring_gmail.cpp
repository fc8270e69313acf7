#include <QPointer>
#include <QWidget>

#include "core/actions.h"
#include "app/wiring.h"
#include "mail/setup/gmail_dialog.h"

namespace brv::app {

void register_gmail_actions(QWidget* root)
{
    QPointer<QWidget> r(root);
    core::actions().add(QString::fromLatin1(core::action::assistant_gmail), [r] { mail::setup::assistant_gmail(r); });
}

}  // namespace brv::app
