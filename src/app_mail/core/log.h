#pragma once
#include <QLoggingCategory>

namespace brv::core {
// Log category of this library ("brievon.core"); every caught failure is logged through it.
Q_DECLARE_LOGGING_CATEGORY(lcCore)
}  // namespace brv::core
