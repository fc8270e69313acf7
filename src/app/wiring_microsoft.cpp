#include "app/wiring.h"

#include <QPointer>
#include <QWidget>

#include "core/actions.h"
#include "mail/setup/microsoft_connect.h"

namespace brv::app {

void register_microsoft_actions(QWidget* root)
{
    QPointer<QWidget> window(root);
    core::actions().add(QString::fromLatin1(core::action::connecter_microsoft_ui),
                        [window] { mail::setup::connecter_microsoft_ui(window.data()); });
    // The main window shows its "Test IMAP MS" button in debug mode only.
    core::actions().add(QString::fromLatin1(core::action::test_imap_microsoft_ui),
                        [window] { mail::setup::test_imap_microsoft_ui(window.data()); });
}

}  // namespace brv::app
