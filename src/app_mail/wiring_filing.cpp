#include "app_mail/wiring.h"

#include <QWidget>

#include "app_mail/core/actions.h"
#include "filing/folders.h"

namespace brv::app {

void register_filing_actions(QWidget* root)
{
    Q_UNUSED(root);
    core::actions().add(QString::fromLatin1(core::action::choisir_dossier_racine_pj),
                        [] { filing::choisir_dossier_racine_pj(); });
}

}  // namespace brv::app
