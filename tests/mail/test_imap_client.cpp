// The IMAP client against a private Dovecot (plain, implicit TLS with a test CA,
// XOAUTH2 through token introspection) and against silent servers.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "mail/imap/imap_client.h"
#include "support/dovecot.h"
#include "support/fixtures.h"

using brv::mail::imap::ImapClient;
using brv::mail::imap::ImapError;
using brv::mail::imap::ImapTimeouts;
using namespace brv::test;

namespace {

QByteArray fixture(const QString& name) { return brv::test::readTestData(QStringLiteral("mail/messages/") + name); }

// A TCP listener on 127.0.0.1 that accepts, optionally greets, then stays silent.
class SilentServer {
public:
    explicit SilentServer(bool greet) : greet_(greet)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 4);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        if (greet_) {
            thread_ = std::thread([this] {
                const int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0)
                    return;
                const char hello[] = "* OK silent server ready\r\n";
                (void)::send(c, hello, sizeof hello - 1, MSG_NOSIGNAL);
                while (!stop_)
                    ::usleep(20000);
                ::close(c);
            });
        }
    }
    ~SilentServer()
    {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }

private:
    bool greet_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class ImapClientTest : public PrivateHomeTest {
protected:
    void SetUp() override
    {
        PrivateHomeTest::SetUp();
        QString why;
        if (!Dovecot::available(&why))
            GTEST_SKIP() << why.toStdString();
    }
};

}  // namespace

TEST_F(ImapClientTest, PlainSessionReadsWithoutSettingSeen)
{
    DovecotOptions o;
    o.messages = {{QStringLiteral("a.eml"), fixture(QStringLiteral("01-alternative-html-first.eml"))},
                  {QStringLiteral("b.eml"), fixture(QStringLiteral("09-two-encoded-words.eml"))}};
    Dovecot d(o);
    ASSERT_TRUE(d.ok()) << d.error().toStdString();

    ImapClient c;
    c.connect(d.host(), d.port(), false);
    c.login(d.user(), d.password());
    EXPECT_EQ(c.examine(), 2);
    EXPECT_EQ(c.uidSearch(), (std::vector<quint32>{1, 2}));
    EXPECT_EQ(c.uidSearch(QStringLiteral("NOT FROM \"exp9@example.test\"")), (std::vector<quint32>{1}));
    EXPECT_EQ(c.uidSearchNotFrom(QStringLiteral("exp1@example.test")), (std::vector<quint32>{2}));
    EXPECT_EQ(c.uidSearchNotFrom(QStringLiteral("exp\"9@example.test")), (std::vector<quint32>{1, 2}));
    EXPECT_EQ(c.uidSearchNotFrom(QString::fromUtf8("exp9@exämple.test")), (std::vector<quint32>{1, 2}));
    EXPECT_EQ(c.uidFetchBodyPeek(2), fixture(QStringLiteral("09-two-encoded-words.eml")));
    EXPECT_EQ(c.uidFetchBodyPeek(1), fixture(QStringLiteral("01-alternative-html-first.eml")));
    c.logout();
    EXPECT_FALSE(c.isConnected());
    EXPECT_FALSE(d.anySeen()) << d.maildirNames().join(QLatin1Char(' ')).toStdString();
}

TEST_F(ImapClientTest, LoginQuotesOrSendsLiterals)
{
    struct Case {
        const char* password;
    } cases[] = {{"with space"}, {"quote\"and\\backslash"}, {"mötdepasse-é"}};
    for (const Case& c : cases) {
        DovecotOptions o;
        o.password = QString::fromUtf8(c.password);
        Dovecot d(o);
        ASSERT_TRUE(d.ok()) << d.error().toStdString();
        ImapClient client;
        client.connect(d.host(), d.port(), false);
        EXPECT_NO_THROW(client.login(d.user(), o.password)) << c.password;
        EXPECT_EQ(client.examine(), 0);
        client.logout();
    }
}

TEST_F(ImapClientTest, RefusedLoginIsAnAuthError)
{
    Dovecot d;
    ASSERT_TRUE(d.ok()) << d.error().toStdString();
    ImapClient c;
    c.connect(d.host(), d.port(), false);
    try {
        c.login(d.user(), QStringLiteral("wrong"));
        FAIL() << "login accepted";
    } catch (const ImapError& e) {
        EXPECT_EQ(e.kind(), ImapError::Kind::Auth);
        EXPECT_TRUE(e.text().contains(QStringLiteral("127.0.0.1:%1").arg(d.port()))) << e.text().toStdString();
    }
}

TEST_F(ImapClientTest, TlsVerifiesAgainstTheConfiguredCa)
{
    DovecotOptions o;
    o.plainPort = -1;
    o.tlsPort = 0;
    o.messages = {{QStringLiteral("a.eml"), fixture(QStringLiteral("02-html-only.eml"))}};
    Dovecot d(o);
    ASSERT_TRUE(d.ok()) << d.error().toStdString();

    env_.unset("BRIEVON_CA_FILE");
    {
        ImapClient c;
        try {
            c.connect(d.host(), d.tlsPort(), true, ImapTimeouts{5000, 5000});
            FAIL() << "untrusted certificate accepted";
        } catch (const ImapError& e) {
            EXPECT_EQ(e.kind(), ImapError::Kind::Tls) << e.text().toStdString();
        }
    }
    env_.set("BRIEVON_CA_FILE", d.caFile());
    ImapClient c;
    c.connect(d.host(), d.tlsPort(), true);
    c.login(d.user(), d.password());
    EXPECT_EQ(c.examine(), 1);
    EXPECT_EQ(c.uidFetchBodyPeek(1), fixture(QStringLiteral("02-html-only.eml")));
    c.logout();
    // The name checked is the host asked for: "localhost" is in the certificate too.
    ImapClient byName;
    EXPECT_NO_THROW(byName.connect(QStringLiteral("localhost"), d.tlsPort(), true));
    byName.logout();
}

// The CA file of the installation adds to the system trust store, it does not replace it.
// The system store is stood in for by a private mount namespace of one thread, in which
// the system certificate folder holds only the server's CA.
TEST_F(ImapClientTest, TlsKeepsTheSystemStoreBesideTheCaFile)
{
    DovecotOptions o;
    o.plainPort = -1;
    o.tlsPort = 0;
    Dovecot d(o);
    ASSERT_TRUE(d.ok()) << d.error().toStdString();
    // Another server's CA: the CA file names a bundle that cannot vouch for this server.
    DovecotOptions other = o;
    Dovecot unrelated(other);
    ASSERT_TRUE(unrelated.ok()) << unrelated.error().toStdString();

    QTemporaryDir store;
    ASSERT_TRUE(store.isValid());
    ASSERT_TRUE(QFile::copy(d.caFile(), store.filePath(QStringLiteral("server-ca.pem"))));
    QProcess rehash;
    rehash.start(QStringLiteral("openssl"), {QStringLiteral("rehash"), store.path()});
    ASSERT_TRUE(rehash.waitForFinished(10000) && rehash.exitCode() == 0) << rehash.readAllStandardError().toStdString();
    const QByteArray storePath = QFile::encodeName(store.path());
    const QByteArray systemDir("/etc/ssl/certs");
    if (!QDir(QString::fromLatin1(systemDir)).exists())
        GTEST_SKIP() << "no system certificate folder";

    // Runs one TLS connection in a thread whose system certificate folder is the store.
    auto connectWithStore = [&](const QString& caFile, QString* why) {
        bool connected = false;
        if (caFile.isEmpty())
            env_.unset("BRIEVON_CA_FILE");
        else
            env_.set("BRIEVON_CA_FILE", caFile);
        std::thread t([&] {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                || ::mount(storePath.constData(), systemDir.constData(), nullptr, MS_BIND, nullptr) != 0) {
                *why = QStringLiteral("no private mount namespace");
                return;
            }
            ImapClient c;
            try {
                c.connect(d.host(), d.tlsPort(), true, ImapTimeouts{5000, 5000});
                connected = true;
                c.logout();
            } catch (const ImapError& e) {
                *why = e.text();
            }
        });
        t.join();
        return connected;
    };
    QString why;
    const bool storeAlone = connectWithStore(QString(), &why);
    if (why == QStringLiteral("no private mount namespace"))
        GTEST_SKIP() << why.toStdString();
    ASSERT_TRUE(storeAlone) << why.toStdString();
    EXPECT_TRUE(connectWithStore(unrelated.caFile(), &why)) << why.toStdString();
}

TEST_F(ImapClientTest, XOAuth2InBothForms)
{
    IntrospectionServer introspect;
    introspect.allow(QStringLiteral("good-token"), QStringLiteral("alice@example.test"));
    DovecotOptions o;
    o.introspectionUrl = introspect.url();
    o.messages = {{QStringLiteral("a.eml"), fixture(QStringLiteral("09-two-encoded-words.eml"))}};
    Dovecot d(o);
    ASSERT_TRUE(d.ok()) << d.error().toStdString();
    for (bool initial : {true, false}) {
        ImapClient c;
        c.connect(d.host(), d.port(), false);
        c.authenticateXOAuth2(d.user(), QStringLiteral("good-token"), initial);
        EXPECT_EQ(c.examine(), 1) << initial;
        c.logout();

        ImapClient bad;
        bad.connect(d.host(), d.port(), false);
        try {
            bad.authenticateXOAuth2(d.user(), QStringLiteral("bad-token"), initial);
            FAIL() << "bad token accepted";
        } catch (const ImapError& e) {
            EXPECT_EQ(e.kind(), ImapError::Kind::Auth);
        }
        // The session is still usable after the refused exchange.
        EXPECT_TRUE(bad.isConnected());
        bad.logout();
    }
    EXPECT_GE(introspect.requests(), 2);
}

TEST_F(ImapClientTest, NoCommandChangesTheMailbox)
{
    DovecotOptions o;
    o.messages = {{QStringLiteral("a.eml"), fixture(QStringLiteral("01-alternative-html-first.eml"))}};
    Dovecot d(o);
    ASSERT_TRUE(d.ok()) << d.error().toStdString();
    ImapClient c;
    c.connect(d.host(), d.port(), false);
    c.login(d.user(), d.password());
    // A line break would end the command and start another one behind the check.
    const char* smuggled = "NOOP\r\nX1 SELECT INBOX\r\nX2 STORE 1 +FLAGS (\\Seen)";
    for (const char* cmd : {"STORE 1 +FLAGS (\\Seen)", "UID STORE 1 +FLAGS (\\Deleted)", "COPY 1 Trash", "MOVE 1 Trash",
                            "EXPUNGE", "APPEND INBOX {3}", "DELETE INBOX", "SELECT INBOX", "select INBOX", smuggled,
                            "NOOP\nX1 SELECT INBOX"}) {
        try {
            c.command(cmd);
            FAIL() << cmd;
        } catch (const ImapError& e) {
            EXPECT_EQ(e.kind(), ImapError::Kind::Command) << cmd;
        }
    }
    EXPECT_THROW(c.uidSearch(QStringLiteral("ALL\r\nX3 SELECT INBOX\r\nX4 STORE 1 +FLAGS (\\Seen)")), ImapError);
    EXPECT_NO_THROW(c.command("NOOP"));
    c.logout();
    EXPECT_FALSE(d.anySeen()) << d.maildirNames().join(QLatin1Char(' ')).toStdString();
}

TEST(ImapClientTimeouts, RefusedPortFailsFast)
{
    const int port = Dovecot::freePort();
    ImapClient c;
    QElapsedTimer t;
    t.start();
    try {
        c.connect(QStringLiteral("127.0.0.1"), port, false, ImapTimeouts{2000, 2000});
        FAIL();
    } catch (const ImapError& e) {
        EXPECT_EQ(e.kind(), ImapError::Kind::Connect);
        EXPECT_TRUE(e.text().contains(QStringLiteral("127.0.0.1:%1").arg(port)));
    }
    EXPECT_LT(t.elapsed(), 1500);
}

TEST(ImapClientTimeouts, SilentServerEndsWithATimeout)
{
    {
        SilentServer mute(false);   // accepts in the kernel, never greets
        ImapClient c;
        QElapsedTimer t;
        t.start();
        try {
            c.connect(QStringLiteral("127.0.0.1"), mute.port(), false, ImapTimeouts{400, 400});
            FAIL();
        } catch (const ImapError& e) {
            EXPECT_EQ(e.kind(), ImapError::Kind::Timeout) << e.text().toStdString();
        }
        EXPECT_LT(t.elapsed(), 3000);
    }
    {
        SilentServer greeter(true);   // greets, then never answers
        ImapClient c;
        // No STARTTLS asked for: the greeting is all the connection needs.
        c.connect(QStringLiteral("127.0.0.1"), greeter.port(), false, ImapTimeouts{2000, 300}, brv::mail::imap::PlainTransport{false});
        QElapsedTimer t;
        t.start();
        try {
            c.login(QStringLiteral("a"), QStringLiteral("b"));
            FAIL();
        } catch (const ImapError& e) {
            EXPECT_EQ(e.kind(), ImapError::Kind::Timeout) << e.text().toStdString();
        }
        EXPECT_LT(t.elapsed(), 3000);
    }
}

// No password in clear: STARTTLS when the server offers it, LOGIN refused over an
// unencrypted connection to a host outside this machine unless the user allowed it, and
// LOGINDISABLED honoured.
TEST_F(ImapClientTest, StartTlsWhenOfferedAndNoPasswordInClearBeyondThisMachine)
{
    using brv::mail::imap::PlainTransport;
    {
        DovecotOptions o;
        o.plainPort = 0;
        o.tlsPort = 0;   // ssl = yes: the plain listener offers STARTTLS
        o.messages = Dovecot::numberedMessages(1);
        Dovecot d(o);
        ASSERT_TRUE(d.ok()) << d.error().toStdString();
        env_.set("BRIEVON_CA_FILE", d.caFile());
        ImapClient c;
        c.connect(d.host(), d.port(), false);
        EXPECT_TRUE(c.isEncrypted());
        c.login(d.user(), d.password());
        EXPECT_EQ(c.examine(), 1);
        c.logout();
        EXPECT_TRUE(d.logText().contains(QStringLiteral("method=PLAIN"))) << d.logText().toStdString();
        EXPECT_TRUE(d.logText().contains(QStringLiteral(", TLS"))) << d.logText().toStdString();
        // The certificate is checked as for TLS from the first byte.
        env_.unset("BRIEVON_CA_FILE");
        ImapClient untrusted;
        try {
            untrusted.connect(d.host(), d.port(), false);
            ADD_FAILURE() << "an unknown certificate was accepted";
        } catch (const ImapError& e) {
            EXPECT_EQ(e.kind(), ImapError::Kind::Tls) << e.text().toStdString();
        }
    }
    {
        // No STARTTLS offered: a peer outside the loopback (a stand-in for the check) gets
        // no LOGIN at all, unless cleartext was allowed.
        DovecotOptions o;
        o.messages = Dovecot::numberedMessages(1);
        Dovecot d(o);
        ASSERT_TRUE(d.ok()) << d.error().toStdString();
        brv::mail::imap::setLoopbackCheckForTests([](const QHostAddress&) { return false; });
        ImapClient c;
        c.connect(d.host(), d.port(), false);
        EXPECT_FALSE(c.isEncrypted());
        try {
            c.login(d.user(), d.password());
            ADD_FAILURE() << "LOGIN sent in clear";
        } catch (const ImapError& e) {
            EXPECT_EQ(e.kind(), ImapError::Kind::Cleartext) << e.text().toStdString();
        }
        c.logout();
        EXPECT_FALSE(d.logText().contains(QStringLiteral("Login: user="))) << d.logText().toStdString();
        ImapClient allowed;
        allowed.connect(d.host(), d.port(), false, {}, PlainTransport{true, true});
        allowed.login(d.user(), d.password());
        EXPECT_EQ(allowed.examine(), 1);
        allowed.logout();
        brv::mail::imap::setLoopbackCheckForTests(nullptr);
    }
    {
        // Another loopback address is this machine too.
        DovecotOptions o;
        o.address = QStringLiteral("127.0.0.2");
        o.messages = Dovecot::numberedMessages(1);
        Dovecot d(o);
        ASSERT_TRUE(d.ok()) << d.error().toStdString();
        ImapClient c;
        c.connect(QStringLiteral("127.0.0.2"), d.port(), false);
        c.login(d.user(), d.password());
        EXPECT_EQ(c.examine(), 1);
        c.logout();
    }
    const struct {
        const char* address;
        bool loopback;
    } peers[] = {{"127.0.0.1", true}, {"127.0.0.2", true}, {"127.255.0.9", true}, {"::1", true},
                 {"::ffff:127.0.0.2", true}, {"10.0.0.1", false}, {"192.168.1.20", false}, {"::ffff:10.1.1.1", false},
                 {"2001:db8::1", false}};
    for (const auto& p : peers)
        EXPECT_EQ(brv::mail::imap::isLoopbackPeer(QHostAddress(QString::fromLatin1(p.address))), p.loopback) << p.address;
}

TEST_F(ImapClientTest, LoginDisabledIsHonoured)
{
    // disable_plaintext_auth on a server that counts the client as remote (it listens on
    // another loopback address than the client's): it announces LOGINDISABLED.
    DovecotOptions o;
    o.address = QStringLiteral("127.0.0.2");
    o.disablePlaintextAuth = true;
    Dovecot d(o);
    ASSERT_TRUE(d.ok()) << d.error().toStdString();
    ImapClient c;
    c.connect(QStringLiteral("127.0.0.2"), d.port(), false, {}, brv::mail::imap::PlainTransport{true, true});
    ASSERT_TRUE(std::find(c.capabilities().begin(), c.capabilities().end(), QByteArray("LOGINDISABLED")) !=
                c.capabilities().end())
        << d.logText().toStdString();
    try {
        c.login(d.user(), d.password());
        ADD_FAILURE() << "LOGIN sent despite LOGINDISABLED";
    } catch (const ImapError& e) {
        EXPECT_EQ(e.kind(), ImapError::Kind::LoginDisabled) << e.text().toStdString();
    }
    c.logout();
}
