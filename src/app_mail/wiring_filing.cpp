#include "app_mail/wiring.h"

#include <QWidget>

namespace brv::app {

void register_filing_actions(QWidget* root) { Q_UNUSED(root); }

}  // namespace brv::app
