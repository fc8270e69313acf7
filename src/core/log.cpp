#include "core/log.h"

namespace brv::core {
Q_LOGGING_CATEGORY(lcCore, "brievon.core", QtInfoMsg)
}  // namespace brv::core
