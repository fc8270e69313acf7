#pragma once
#include <QLoggingCategory>

#include "core/log_file.h"  // log_failure, log_current_failure

namespace brv::engines {
// Log category of this library ("brievon.engines"); every caught failure is logged through it.
Q_DECLARE_LOGGING_CATEGORY(lcEngines)
}  // namespace brv::engines
