#pragma once
#include <QLoggingCategory>

#include "core/log_file.h"  // log_failure, log_current_failure

namespace brv::filing {
// Log category of this library ("brievon.filing"); every caught failure is logged through it.
Q_DECLARE_LOGGING_CATEGORY(lcFiling)
}  // namespace brv::filing
