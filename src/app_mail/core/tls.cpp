#include "app_mail/core/tls.h"

#include <QSslCertificate>

#include "app_mail/core/paths.h"

namespace brv::core {

QSslConfiguration tls_configuration()
{
    QSslConfiguration cfg = QSslConfiguration::defaultConfiguration();
    const QString caFile = env("BRIEVON_CA_FILE").trimmed();
    if (!caFile.isEmpty()) {
        const QList<QSslCertificate> extra = QSslCertificate::fromPath(caFile, QSsl::Pem);
        if (!extra.isEmpty())
            cfg.addCaCertificates(extra);
    }
    cfg.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return cfg;
}

}  // namespace brv::core
