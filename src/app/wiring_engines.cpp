#include "app/wiring.h"

#include <QWidget>

#include "core/dialogs.h"
#include "engines/libreoffice.h"

namespace brv::app {

void first_launch_libreoffice_check(QWidget* root)
{
    if (engines::ensure_libreoffice_ready(root))
        return;
    core::dialogs().warning(root, QStringLiteral("LibreOffice"),
                            QStringLiteral("LibreOffice n'est pas configuré.\n\nTu peux continuer à utiliser "
                                           "l'application.\nLa conversion des documents Office (DOC/DOCX/ODT/…) sera "
                                           "désactivée tant que LibreOffice n'est pas installé/autorisé."));
}

}  // namespace brv::app
