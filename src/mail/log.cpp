#include "mail/log.h"

namespace brv::mail {
Q_LOGGING_CATEGORY(lcMail, "brievon.mail", QtInfoMsg)

void log_read_failure(const QString& host, int port, const char* step, const QString& detail)
{
    qCWarning(lcMail).noquote() << "mail read failed: host" << host << "port" << port << "step" << step << "-" << detail;
}
}  // namespace brv::mail
