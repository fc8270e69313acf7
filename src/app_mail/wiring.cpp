#include "app_mail/wiring.h"

#include <QWidget>

#include "app_mail/core/actions.h"
#include "app_mail/core/app_state.h"
#include "app_mail/core/config.h"
#include "app_mail/core/dialogs.h"

namespace brv::app {

void run_first_launch(QWidget* root)
{
    Q_UNUSED(root);
    // Provider choice and setup dialog.
    // LibreOffice check.
}

bool proton_bridge_answers()
{
    return false;
}

void register_actions(QWidget* root)
{
    Q_UNUSED(root);
}

}  // namespace brv::app
