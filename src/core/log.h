#pragma once
#include <QLoggingCategory>

#include "core/log_file.h"  // log_failure, log_current_failure

namespace brv::core {
// Log category of this library ("brievon.core"); every caught failure is logged through it.
Q_DECLARE_LOGGING_CATEGORY(lcCore)
}  // namespace brv::core
