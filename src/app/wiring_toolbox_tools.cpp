#include <QWidget>

#include "core/actions.h"
#include "app/wiring.h"
#include "toolbox/compile.h"
#include "toolbox/compress.h"
#include "toolbox/create_pdf.h"
#include "toolbox/pieces_dialog.h"

namespace brv::app {

void register_toolbox_tools_actions(QWidget* root)
{
    Q_UNUSED(root);
    auto& a = core::actions();
    a.add(QString::fromLatin1(core::action::toolbox_compress), [] { toolbox::compresser_pdf(); });
    a.add(QString::fromLatin1(core::action::toolbox_compile), [] { toolbox::ouvrir_compilation_pdf(); });
    a.add(QString::fromLatin1(core::action::toolbox_create_pdf), [] { toolbox::ouvrir_creer_pdf(); });
    a.add(QString::fromLatin1(core::action::cachet_cabinet), [] { toolbox::reglage_cachet_cabinet(); });
}

}  // namespace brv::app
