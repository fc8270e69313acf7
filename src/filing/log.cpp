#include "filing/log.h"

namespace brv::filing {
Q_LOGGING_CATEGORY(lcFiling, "brievon.filing", QtInfoMsg)
}  // namespace brv::filing
