#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <utility>
#include <vector>

namespace brv::test {

// A private Dovecot IMAP server for one test program (needs root; /usr/sbin/dovecot).
// Everything lives in a temporary folder: config, run dir, log, Maildir, test CA.
//
//   DovecotOptions o;
//   o.messages = {{"1.eml", raw}, ...};       // or o.maildirSource = testData("mail/maildir")
//   Dovecot d(o);                             // starts; ok() false + error() when it cannot
//   d.port(); d.caFile();                     // set BRIEVON_CA_FILE = d.caFile() for TLS
//   d.maildirNames();                         // cur/new file names, to check \Seen
//
// Tests using the fixed 127.0.0.1:1143 (the Proton reader's address) must carry the
// line  // ctest-resource-lock: proton1143
struct DovecotOptions {
    QString user = QStringLiteral("alice@example.test");
    QString password = QStringLiteral("secret");
    // Plain IMAP listener port; 0 picks a free one; 1143 for the Proton reader; -1 none.
    int plainPort = 0;
    // Implicit-TLS listener: -1 none, 0 a free port, else that port. A test CA and a
    // server certificate for 127.0.0.1 / localhost are generated (openssl).
    int tlsPort = -1;
    // XOAUTH2/OAUTHBEARER through token introspection at this URL (POST token=...);
    // empty: only PLAIN/LOGIN with the password above.
    QString introspectionUrl;
    // Fixture messages: copied from this Maildir folder (with cur/ new/ tmp/) …
    QString maildirSource;
    // … and/or written as cur/<name>:2, (unseen) in list order.
    std::vector<std::pair<QString, QByteArray>> messages;
    // When true, messages are delivered in that order with increasing mtimes so that
    // Dovecot's sequence numbers follow the list order.

    // The address both listeners take (another loopback address such as 127.0.0.2 works).
    QString address = QStringLiteral("127.0.0.1");
    // disable_plaintext_auth: without TLS a client that does not count as local is told
    // LOGINDISABLED.
    bool disablePlaintextAuth = false;
    // Lines added to the configuration (a plugin, an ACL file); "@ROOT@" stands for the
    // server's own folder, where the files below are written (readable by the server).
    QString extraConfig;
    std::vector<std::pair<QString, QByteArray>> files;
};

class Dovecot {
public:
    explicit Dovecot(const DovecotOptions& options = {});
    ~Dovecot();   // stops the server and waits for it
    Dovecot(const Dovecot&) = delete;
    Dovecot& operator=(const Dovecot&) = delete;

    bool ok() const { return ok_; }
    QString error() const { return error_; }   // why it did not start (with the log tail)
    QString host() const { return opts_.address; }
    int port() const { return plainPort_; }     // plain listener (-1 when none)
    int tlsPort() const { return tlsPort_; }     // TLS listener (-1 when none)
    QString caFile() const { return caFile_; }  // PEM of the test CA (TLS only)
    QString user() const { return opts_.user; }
    QString password() const { return opts_.password; }
    QString maildir() const;                    // <tmp>/mail/<user>/Maildir
    QString logFile() const;
    QString logText() const;

    // File names in Maildir cur/ and new/ (sorted). A name whose flag part contains S is seen.
    QStringList maildirNames() const;
    // True when any message file carries the S flag.
    bool anySeen() const;

    // Is root, and is dovecot installed? (tests GTEST_SKIP otherwise)
    static bool available(QString* why = nullptr);
    // A free TCP port on 127.0.0.1 (bind to 0, read back).
    static int freePort();

    // Generated messages for paging tables: n small plain-text mails "Message <i>".
    static std::vector<std::pair<QString, QByteArray>> numberedMessages(int n, const QString& prefix = QStringLiteral("Message"));

private:
    DovecotOptions opts_;
    QTemporaryDir dir_;
    bool ok_ = false;
    QString error_;
    int plainPort_ = -1;
    int tlsPort_ = -1;
    QString caFile_;
    qint64 masterPid_ = 0;
    bool start();
    void stop();
};

// A tiny token introspection endpoint for Dovecot's oauth2 passdb (its own thread, plain
// POSIX sockets: works while the test thread blocks in a synchronous IMAP call).
// POST with "token=<t>" answers {"active":true,"email":"<login>"} for a known token and
// {"active":false} otherwise.
class IntrospectionServer {
public:
    IntrospectionServer();
    ~IntrospectionServer();
    IntrospectionServer(const IntrospectionServer&) = delete;
    IntrospectionServer& operator=(const IntrospectionServer&) = delete;

    void allow(const QString& token, const QString& email);
    QString url() const;   // http://127.0.0.1:<port>/introspect
    int requests() const;  // how many introspection requests arrived

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace brv::test
