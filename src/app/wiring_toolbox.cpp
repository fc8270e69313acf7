#include "app/wiring.h"

#include <QWidget>

#include "core/actions.h"
#include "toolbox/toolbox_window.h"

namespace brv::app {

void register_toolbox_actions(QWidget* root)
{
    Q_UNUSED(root);
    core::actions().add(QString::fromLatin1(core::action::ouvrir_boite_outils), [] { toolbox::ouvrir_boite_outils(); });
}

}  // namespace brv::app
