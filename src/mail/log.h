#pragma once
#include <QLoggingCategory>

namespace brv::mail {
// Log category of this library ("brievon.mail"); every caught failure is logged through it.
Q_DECLARE_LOGGING_CATEGORY(lcMail)
}  // namespace brv::mail
