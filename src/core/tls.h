#pragma once
#include <QSslConfiguration>

namespace brv::core {

// TLS settings for every connection: the system's trust store plus the PEM
// certificates of the file named by BRIEVON_CA_FILE (the installation's CA file),
// and peer verification on.
QSslConfiguration tls_configuration();

}  // namespace brv::core
