#pragma once
#include <QLoggingCategory>

#include "core/log_file.h"  // log_failure, log_current_failure

namespace brv::maillist {
// Log category of this library ("brievon.maillist"); every caught failure is logged through it.
Q_DECLARE_LOGGING_CATEGORY(lcMaillist)
}  // namespace brv::maillist
