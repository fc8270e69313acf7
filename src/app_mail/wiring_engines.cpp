#include "app_mail/wiring.h"

#include <QWidget>

namespace brv::app {

void first_launch_libreoffice_check(QWidget* root) { Q_UNUSED(root); }

}  // namespace brv::app
