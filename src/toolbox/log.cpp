#include "toolbox/log.h"

namespace brv::toolbox {
Q_LOGGING_CATEGORY(lcToolbox, "brievon.toolbox", QtInfoMsg)
}  // namespace brv::toolbox
