#include "app_mail/wiring.h"

#include <QWidget>

namespace brv::app {

void install_mail_services() {}
bool proton_bridge_answers() { return false; }

}  // namespace brv::app
