#include "mail/log.h"

namespace brv::mail {
Q_LOGGING_CATEGORY(lcMail, "brievon.mail", QtInfoMsg)
}  // namespace brv::mail
