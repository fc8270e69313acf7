#pragma once
#include <QString>

namespace brv::mail {

// Turns a mail body (plain text or HTML source) into clean plain text.
QString nettoyer_texte(const QString& body);

}  // namespace brv::mail
