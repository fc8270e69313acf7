#pragma once
#include <QLoggingCategory>

#include "core/log_file.h"  // log_failure, log_current_failure

namespace brv::app {
// Log category of this library ("brievon.app"); every caught failure is logged through it.
Q_DECLARE_LOGGING_CATEGORY(lcApp)
}  // namespace brv::app
