#include "app/log.h"

namespace brv::app {
Q_LOGGING_CATEGORY(lcApp, "brievon.app", QtInfoMsg)
}  // namespace brv::app
