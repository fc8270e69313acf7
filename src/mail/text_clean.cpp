// Placeholder: the full cleaning rules come with the reading pane.
#include "mail/text_clean.h"

namespace brv::mail {

QString nettoyer_texte(const QString& body) { return body.trimmed(); }

}  // namespace brv::mail
