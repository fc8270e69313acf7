#include "mail/setup/setup_config.h"

#include "core/config.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/json_text.h"
#include "core/paths.h"

namespace brv::mail::setup {

void write_config_or_throw(const QJsonObject& cfg, bool escaped)
{
    const QString path = core::config_path();
    if (!core::keep_unreadable_user_config() || !core::writeFileAtomically(path, core::toJsonText(cfg, escaped)))
        throw core::UserError(QStringLiteral("Impossible d'écrire le fichier de configuration :\n") + path);
}

}  // namespace brv::mail::setup
