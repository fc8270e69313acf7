#pragma once
#include <QLoggingCategory>

#include "core/log_file.h"  // log_failure, log_current_failure

namespace brv::toolbox {
// Log category of this library ("brievon.toolbox"); every caught failure is logged through it.
Q_DECLARE_LOGGING_CATEGORY(lcToolbox)
}  // namespace brv::toolbox
