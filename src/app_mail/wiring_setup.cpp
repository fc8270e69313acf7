#include "app_mail/wiring.h"

#include <QWidget>

namespace brv::app {

void first_launch_provider_setup(QWidget* root) { Q_UNUSED(root); }
void register_setup_actions(QWidget* root) { Q_UNUSED(root); }

}  // namespace brv::app
