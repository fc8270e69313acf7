#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <gtest/gtest.h>

#include "core/tls.h"
#include "support/fixtures.h"

using brv::test::PrivateHomeTest;

namespace {

class TlsTest : public PrivateHomeTest {};

TEST_F(TlsTest, CaFileAddsToTheSystemTrust)
{
    const QString key = tmp() + "/ca.key", crt = tmp() + "/ca.pem";
    ASSERT_EQ(QProcess::execute("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", crt,
                                            "-days", "1", "-subj", "/CN=Brievon test CA"}),
              0);
    const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    ASSERT_FALSE(system.isEmpty());
    env_.set("BRIEVON_CA_FILE", crt);
    const QSslConfiguration cfg = brv::core::tls_configuration();
    const QList<QSslCertificate> ca = cfg.caCertificates();
    EXPECT_TRUE(ca.contains(QSslCertificate::fromPath(crt).value(0)));
    for (const QSslCertificate& c : system)
        ASSERT_TRUE(ca.contains(c)) << c.subjectDisplayName().toStdString();
    EXPECT_EQ(cfg.peerVerifyMode(), QSslSocket::VerifyPeer);
}

}  // namespace
