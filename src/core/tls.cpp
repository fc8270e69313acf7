#include "core/tls.h"

#include <QSslCertificate>

#include "core/paths.h"

namespace brv::core {

QSslConfiguration tls_configuration()
{
    QSslConfiguration cfg = QSslConfiguration::defaultConfiguration();
    const QString caFile = env("BRIEVON_CA_FILE").trimmed();
    if (!caFile.isEmpty()) {
        const QList<QSslCertificate> extra = QSslCertificate::fromPath(caFile, QSsl::Pem);
        // Setting a list turns off the on-demand loading of the system roots: start the
        // list from them, so the CA file adds to the system's trust instead of replacing it.
        if (!extra.isEmpty())
            cfg.setCaCertificates(QSslConfiguration::systemCaCertificates() + extra);
    }
    cfg.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return cfg;
}

}  // namespace brv::core
