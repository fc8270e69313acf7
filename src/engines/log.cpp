#include "engines/log.h"

namespace brv::engines {
Q_LOGGING_CATEGORY(lcEngines, "brievon.engines", QtInfoMsg)
}  // namespace brv::engines
