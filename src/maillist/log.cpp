#include "maillist/log.h"

namespace brv::maillist {
Q_LOGGING_CATEGORY(lcMaillist, "brievon.maillist", QtInfoMsg)
}  // namespace brv::maillist
