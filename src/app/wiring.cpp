#include "app/wiring.h"

#include <QWidget>

#include "app/log.h"

namespace brv::app {

void run_first_launch(QWidget* root)
{
    // Any failure of the provider step is ignored; the LibreOffice check follows.
    try {
        first_launch_provider_setup(root);
    } catch (...) {
        core::log_current_failure(lcApp(), "first-launch provider setup");
    }
    first_launch_libreoffice_check(root);
}

void register_actions(QWidget* root)
{
    register_maillist_actions(root);
    register_filing_actions(root);
    register_toolbox_actions(root);
    register_toolbox_tools_actions(root);
    register_setup_actions(root);
    register_gmail_actions(root);
    register_microsoft_actions(root);
}

}  // namespace brv::app
