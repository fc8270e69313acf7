// ctest-resource-lock: proton1143
// The IMAP client and `brievon-cli mails` against hostile servers: a peer that drips one
// byte at a time, asks for the rest of LOGIN for ever, floods untagged lines, announces a
// 2 GB literal. Every one ends the session on time, with bounded memory and a text that
// names host and port.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "mail/imap/imap_client.h"
#include "mail/secrets_store.h"
#include "support/fixtures.h"

using brv::mail::imap::ImapClient;
using brv::mail::imap::ImapError;
using brv::mail::imap::ImapTimeouts;
using namespace brv::test;

namespace {

// The step of a session at which the server misbehaves.
enum class Step { Greeting, Login, Examine, Search, Fetch };

enum class Misdeed {
    Trickle,               // the answer, one byte per interval, never ending
    EndlessContinuation,   // "+" after "+", as fast as the client takes them
    UntaggedFlood,         // untagged lines, as fast as the client takes them, never tagged
    SlowFlood,             // one short untagged line per interval (faster than the minimum rate)
    HugeLiteral,           // a FETCH literal announced at 2 GB, then bytes as fast as possible
    TrickleLiteral,        // a FETCH literal of 500 000 bytes, one byte per interval
    ManyLiterals,          // FETCH lines of 900 000-byte literals, one after the other
    LongLine,              // a line that never ends
    ManyValues,            // one SEARCH line of `count` numbers
    BigMessage,            // a message of exactly `count` bytes (an attachment of 'A's), sent at once
    TwoLiterals,           // a FETCH line with BODY[HEADER] of 1.5 MB of 'h' before BODY[] of 2 MB of 'b'
    Dawdle,                // every answer, the greeting too, after a pause of one interval (each within its limit)
    SteadyLiteral,         // a 6 000-byte message sent in 300-byte pieces, one per interval (a slow but sound server)
};

struct Script {
    Step at = Step::Greeting;
    Misdeed what = Misdeed::Trickle;
    int intervalMs = 100;
    int count = 20000;
};

const QByteArray kMessage = "From: a@b.test\r\nSubject: Bonjour\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\nTexte\r\n";

// One IMAP peer on 127.0.0.1 that serves its connections one after the other: a small sound
// server (LOGIN, AUTHENTICATE, EXAMINE, SEARCH, FETCH, LOGOUT) up to the step of its script.
class HostileServer {
public:
    explicit HostileServer(Script s, int port = 0) : script_(s)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(quint16(port));
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0;
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        if (ok_)
            thread_ = std::thread([this] { acceptLoop(); });
    }
    ~HostileServer()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        ::close(fd_);
    }
    bool ok() const { return ok_; }
    int port() const { return port_; }

private:
    Script script_;
    int fd_ = -1;
    int port_ = 0;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    int c_ = -1;
    QByteArray in_;

    void acceptLoop()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            c_ = ::accept(fd_, nullptr, nullptr);
            if (c_ < 0)
                continue;
            in_.clear();
            serve();
            ::close(c_);
            c_ = -1;
        }
    }

    // Sends all of bytes; false once the client is gone or the server stops.
    bool send(const QByteArray& bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            if (stop_)
                return false;
            pollfd p{c_, POLLOUT, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            if (p.revents & (POLLERR | POLLHUP))
                return false;
            const ssize_t n = ::send(c_, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }

    // Reads what the client sent, without waiting; false once it is gone.
    bool drain()
    {
        char chunk[4096];
        while (true) {
            const ssize_t n = ::recv(c_, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0) {
                in_.append(chunk, n);
                continue;
            }
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
        }
    }

    // One line from the client; nothing once it is gone.
    std::optional<QByteArray> readLine()
    {
        while (!stop_) {
            const qsizetype nl = in_.indexOf('\n');
            if (nl >= 0) {
                QByteArray line = in_.left(nl + 1).trimmed();
                in_.remove(0, nl + 1);
                return line;
            }
            pollfd p{c_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char chunk[4096];
            const ssize_t n = ::recv(c_, chunk, sizeof chunk, 0);
            if (n <= 0)
                return std::nullopt;
            in_.append(chunk, n);
        }
        return std::nullopt;
    }

    bool pause(int ms)
    {
        for (int waited = 0; waited < ms; waited += 10) {
            if (stop_ || !drain())
                return false;
            ::usleep(10000);
        }
        return !stop_;
    }

    // The answer bytes, one per interval, then 'x' for ever.
    void trickle(const QByteArray& start)
    {
        for (qsizetype i = 0; !stop_; ++i) {
            if (!send(i < start.size() ? start.mid(i, 1) : QByteArray("x")) || !pause(script_.intervalMs))
                return;
        }
    }
    // A whole first line, then one byte of its literal per interval.
    void trickleAfter(const QByteArray& line)
    {
        if (send(line) && pause(script_.intervalMs))
            trickle({});
    }

    void flood(const QByteArray& unit)
    {
        QByteArray chunk;
        while (chunk.size() < 65536)
            chunk += unit;
        while (send(chunk) && drain()) {
        }
    }

    void misbehave(const QByteArray& tag)
    {
        switch (script_.what) {
        case Misdeed::Trickle:
            trickle("* OK ");
            return;
        case Misdeed::EndlessContinuation:
            while (send("+ \r\n") && drain()) {
            }
            return;
        case Misdeed::UntaggedFlood:
            flood("* 1 EXISTS\r\n");
            return;
        case Misdeed::SlowFlood:
            while (send("* OK " + QByteArray(93, 'x') + "\r\n") && pause(script_.intervalMs)) {
            }
            return;
        case Misdeed::HugeLiteral:
            if (send("* 1 FETCH (UID 1 BODY[] {2147483648}\r\n"))
                flood(QByteArray(4096, 'x'));
            return;
        case Misdeed::TrickleLiteral:
            trickleAfter("* 1 FETCH (UID 1 BODY[] {500000}\r\n");
            return;
        case Misdeed::ManyLiterals:
            flood("* 1 FETCH (UID 1 BODY[] {900000}\r\n" + QByteArray(900000, 'x') + ")\r\n");
            return;
        case Misdeed::LongLine:
            if (send("* OK "))
                flood(QByteArray(4096, 'x'));
            return;
        case Misdeed::ManyValues: {
            QByteArray line = "* SEARCH";
            line.reserve(9 + 2 * qsizetype(script_.count));
            for (int i = 0; i < script_.count; ++i)
                line += " 1";
            send(line + "\r\n" + tag + " OK done\r\n");
            serveRest();
            return;
        }
        case Misdeed::BigMessage: {
            QByteArray body = "From: a@b.test\r\nSubject: Gros\r\nMIME-Version: 1.0\r\n"
                              "Content-Type: multipart/mixed; boundary=zz\r\n\r\n--zz\r\n"
                              "Content-Type: text/plain\r\n\r\nTexte\r\n--zz\r\n"
                              "Content-Type: application/octet-stream\r\n"
                              "Content-Disposition: attachment; filename=gros.bin\r\n"
                              "Content-Transfer-Encoding: base64\r\n\r\n";
            const QByteArray tail = "\r\n--zz--\r\n";
            const qsizetype lines = (script_.count - body.size() - tail.size()) / 78;
            body.reserve(script_.count + 100);
            const QByteArray row = QByteArray(76, 'A') + "\r\n";
            for (qsizetype i = 0; i < lines; ++i)
                body += row;
            body += QByteArray(script_.count - body.size() - tail.size(), 'A');   // exactly `count` bytes
            body += tail;
            if (send("* 1 FETCH (UID 1 BODY[] {" + QByteArray::number(body.size()) + "}\r\n") && send(body))
                send(")\r\n" + tag + " OK done\r\n");
            body.clear();
            serveRest();
            return;
        }
        case Misdeed::TwoLiterals:
            if (send("* 1 FETCH (UID 1 BODY[HEADER] {1500000}\r\n" + QByteArray(1500000, 'h') + " BODY[] {2000000}\r\n"
                     + QByteArray(2000000, 'b') + ")\r\n" + tag + " OK done\r\n"))
                serveRest();
            return;
        case Misdeed::Dawdle:
            return;
        case Misdeed::SteadyLiteral: {
            const QByteArray body = kMessage + QByteArray(6000 - kMessage.size(), 'y');
            if (!send("* 1 FETCH (UID 1 BODY[] {6000}\r\n"))
                return;
            for (qsizetype i = 0; i < body.size(); i += 300)
                if (!send(body.mid(i, 300)) || !pause(script_.intervalMs))
                    return;
            send(")\r\n" + tag + " OK done\r\n");
            serveRest();
            return;
        }
        }
    }

    void serve()
    {
        if (script_.what == Misdeed::Dawdle && !pause(script_.intervalMs))
            return;
        if (script_.what != Misdeed::Dawdle && script_.at == Step::Greeting) {
            misbehave({});
            return;
        }
        if (!send("* OK [CAPABILITY IMAP4rev1 AUTH=XOAUTH2] hostile ready\r\n"))
            return;
        serveRest();
    }

    void serveRest()
    {
        while (auto line = readLine()) {
            const QList<QByteArray> words = line->split(' ');
            const QByteArray tag = words.value(0);
            QByteArray verb = words.value(1).toUpper();
            if (verb == "UID")   // UID SEARCH, UID FETCH: the same answers (every message has UID 1)
                verb = words.value(2).toUpper();
            Step step = Step::Greeting;
            if (verb == "LOGIN" || verb == "AUTHENTICATE")
                step = Step::Login;
            else if (verb == "EXAMINE")
                step = Step::Examine;
            else if (verb == "SEARCH")
                step = Step::Search;
            else if (verb == "FETCH")
                step = Step::Fetch;
            else if (verb == "LOGOUT") {
                send("* BYE bye\r\n" + tag + " OK done\r\n");
                return;
            }
            // The sizes a page asks first: the size of the message the script sends.
            if (step == Step::Fetch && line->toUpper().contains("RFC822.SIZE")) {
                const qint64 size = script_.what == Misdeed::BigMessage ? script_.count : kMessage.size();
                if (!send("* 1 FETCH (UID 1 RFC822.SIZE " + QByteArray::number(size) + ")\r\n" + tag + " OK done\r\n"))
                    return;
                continue;
            }
            // The header alone of a message too large to read.
            if (step == Step::Fetch && line->toUpper().contains("(UID BODY.PEEK[HEADER])")) {
                const QByteArray header = "From: a@b.test\r\nSubject: Gros\r\n\r\n";
                if (!send("* 1 FETCH (UID 1 BODY[HEADER] {" + QByteArray::number(header.size()) + "}\r\n" + header + ")\r\n"
                          + tag + " OK done\r\n"))
                    return;
                continue;
            }
            if (script_.what == Misdeed::Dawdle) {
                if (!pause(script_.intervalMs))
                    return;
            } else if (step == script_.at) {
                misbehave(tag);
                return;
            }
            QByteArray answer;
            switch (step) {
            case Step::Login:
                if (verb == "AUTHENTICATE" && words.size() < 4) {
                    if (!send("+ \r\n") || !readLine())
                        return;
                }
                break;
            case Step::Examine: answer = "* 1 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n"; break;
            case Step::Search: answer = "* SEARCH 1\r\n"; break;
            case Step::Fetch:
                answer = "* 1 FETCH (UID 1 BODY[] {" + QByteArray::number(kMessage.size()) + "}\r\n" + kMessage + ")\r\n";
                break;
            case Step::Greeting: break;
            }
            if (!send(answer + tag + " OK done\r\n"))
                return;
        }
    }
};

// Limits scaled down so that each case takes about a second.
ImapTimeouts fastLimits()
{
    ImapTimeouts t;
    t.connectMs = 800;
    t.readMs = 3000;   // longer than every pause of the scripts: only the other limits can end them
    t.loginMs = 800;
    t.commandMs = 800;
    t.sessionMs = 2000;
    t.minBytesPerSecond = 1024;
    t.maxLiteralBytes = 1 << 20;
    t.maxResponseBytes = 4 << 20;
    t.maxLineBytes = 1 << 20;
    t.maxUntaggedLines = 2000;
    t.maxValues = 5000;
    return t;
}

// Runs a session up to the given step (connect, log-in, EXAMINE, SEARCH, FETCH 1).
QByteArray session(ImapClient& c, int port, Step upTo, bool xoauth, const ImapTimeouts& t)
{
    c.connect(QStringLiteral("127.0.0.1"), port, false, t);
    if (upTo == Step::Greeting)
        return {};
    if (xoauth)
        c.authenticateXOAuth2(QStringLiteral("u@x.test"), QStringLiteral("token"), false);
    else
        c.login(QStringLiteral("u"), QStringLiteral("p"));
    if (upTo == Step::Login)
        return {};
    c.examine();
    if (upTo == Step::Examine)
        return {};
    c.uidSearch();
    if (upTo == Step::Search)
        return {};
    return c.uidFetchBodyPeek(1);
}

struct HostileCase {
    const char* name;
    Script script;
    bool fastLimits;         // else the defaults
    bool xoauth;
    ImapError::Kind kind;
    const char* text;        // part of the error text
    int minMs, maxMs;        // the time the failure takes
};

}  // namespace

TEST(ImapHostile, EachMisdeedEndsOnTimeWithItsError)
{
    using K = ImapError::Kind;
    const HostileCase cases[] = {
        {"trickled greeting", {Step::Greeting, Misdeed::Trickle}, true, false, K::Timeout, "accueil : pas de réponse complète en", 700, 2500},
        {"trickled LOGIN answer", {Step::Login, Misdeed::Trickle}, true, false, K::Timeout, "LOGIN : pas de réponse complète en 0,8 s", 700, 2500},
        {"trickled SEARCH answer", {Step::Search, Misdeed::Trickle}, true, false, K::Timeout, "SEARCH : pas de réponse complète", 700, 2500},
        {"untagged lines faster than the minimum rate", {Step::Examine, Misdeed::SlowFlood, 20}, true, false, K::Timeout, "EXAMINE : pas de réponse complète", 700, 2500},
        {"trickled literal", {Step::Fetch, Misdeed::TrickleLiteral}, true, false, K::Timeout, "FETCH : moins de 1 Ko/s après 0,8 s", 700, 2500},
        {"every answer slow, each within its limit", {Step::Fetch, Misdeed::Dawdle, 450}, true, false, K::Timeout, " : session de plus de 2 s)", 1900, 3500},
        {"endless continuations of LOGIN", {Step::Login, Misdeed::EndlessContinuation}, true, false, K::Protocol, "redemande sans fin la suite de LOGIN", 0, 2000},
        {"endless continuations of AUTHENTICATE", {Step::Login, Misdeed::EndlessContinuation}, true, true, K::Protocol, "redemande sans fin la suite de AUTHENTICATE", 0, 2000},
        {"untagged flood", {Step::Search, Misdeed::UntaggedFlood}, true, false, K::Protocol, "SEARCH : plus de 2000 lignes", 0, 2000},
        {"untagged flood, default limits", {Step::Examine, Misdeed::UntaggedFlood}, false, false, K::Protocol, "EXAMINE : plus de 250000 lignes", 0, 10000},
        {"literal announced at 2 GB", {Step::Fetch, Misdeed::HugeLiteral}, true, false, K::Protocol, "littéral annoncé de 2147483648 octets", 0, 2000},
        {"literal announced at 2 GB, default limits", {Step::Fetch, Misdeed::HugeLiteral}, false, false, K::Protocol, "littéral annoncé de 2147483648 octets, au plus 160,0 Mo admis", 0, 2000},
        {"literals past the bytes one answer keeps", {Step::Fetch, Misdeed::ManyLiterals}, true, false, K::Protocol, "FETCH : plus de 4,0 Mo", 0, 4000},
        {"line without end", {Step::Examine, Misdeed::LongLine}, true, false, K::Protocol, "ligne de plus de 1,0 Mo", 0, 2000},
        {"too many values", {Step::Search, Misdeed::ManyValues}, true, false, K::Protocol, "SEARCH : plus de 5000 valeurs", 0, 2000},
    };
    for (const HostileCase& hc : cases) {
        SCOPED_TRACE(hc.name);
        HostileServer server(hc.script);
        ASSERT_TRUE(server.ok());
        ImapClient c;
        QElapsedTimer t;
        t.start();
        try {
            session(c, server.port(), hc.script.at, hc.xoauth, hc.fastLimits ? fastLimits() : ImapTimeouts{});
            ADD_FAILURE() << "no failure";
            continue;
        } catch (const ImapError& e) {
            const qint64 ms = t.elapsed();
            EXPECT_EQ(e.kind(), hc.kind) << e.text().toStdString();
            EXPECT_TRUE(e.text().contains(QString::fromUtf8(hc.text))) << e.text().toStdString();
            EXPECT_TRUE(e.text().startsWith(QStringLiteral("IMAP 127.0.0.1:%1 : ").arg(server.port())))
                << e.text().toStdString();
            EXPECT_GE(ms, hc.minMs) << e.text().toStdString();
            EXPECT_LT(ms, hc.maxMs) << e.text().toStdString();
        }
        EXPECT_FALSE(c.isConnected());
        c.logout();
    }
}

TEST(ImapHostile, ASlowButSteadyMessageIsNotCutOff)
{
    // 6 000 bytes at about 3 KB/s: past the command's 0.8 s, yet above the minimum rate.
    HostileServer server({Step::Fetch, Misdeed::SteadyLiteral, 100});
    ASSERT_TRUE(server.ok());
    ImapClient c;
    QElapsedTimer t;
    t.start();
    QByteArray body;
    ASSERT_NO_THROW(body = session(c, server.port(), Step::Fetch, false, fastLimits()));
    EXPECT_GT(t.elapsed(), 1000);
    EXPECT_EQ(body.size(), 6000);
    EXPECT_TRUE(body.startsWith(kMessage));
    // The session goes on after it.
    EXPECT_EQ(c.uidSearch(), std::vector<quint32>{1});
    c.logout();
}

TEST(ImapHostile, LargeLiteralsArriveWhole)
{
    {
        HostileServer server({Step::Fetch, Misdeed::BigMessage, 0, 3 << 20});
        ASSERT_TRUE(server.ok());
        ImapClient c;
        const QByteArray body = session(c, server.port(), Step::Fetch, false, ImapTimeouts{});
        EXPECT_EQ(body.size(), 3 << 20);
        EXPECT_TRUE(body.startsWith("From: a@b.test\r\n"));
        EXPECT_TRUE(body.endsWith("\r\n--zz--\r\n"));
        EXPECT_EQ(c.uidSearch(), std::vector<quint32>{1});
        c.logout();
    }
    {
        // The large literal that comes first is the header; the body after it stays the body.
        HostileServer server({Step::Fetch, Misdeed::TwoLiterals, 0});
        ASSERT_TRUE(server.ok());
        ImapClient c;
        session(c, server.port(), Step::Search, false, ImapTimeouts{});
        const brv::mail::imap::ImapResponse r = c.command("FETCH 1 (UID BODY.PEEK[HEADER] BODY.PEEK[])");
        ASSERT_EQ(r.untagged.size(), 1u);
        const auto& items = r.untagged[0].items.at(2).list;
        ASSERT_EQ(items.size(), 6u);
        EXPECT_EQ(items[3].text, QByteArray(1500000, 'h'));
        EXPECT_EQ(items[5].text, QByteArray(2000000, 'b'));
        EXPECT_EQ(brv::mail::imap::fetchBody(r.untagged[0]), QByteArray(2000000, 'b'));
        c.logout();
    }
}

namespace {

struct CliCase {
    const char* name;
    Script script;
    const char* provider;   // "imap" or "proton"
    const char* text;       // the reader's part of the error (%1: the port); nothing: the page is read
    const char* reason;     // the client's part; for a page read, the start of its mail's body
};

struct CliRun {
    std::unique_ptr<HostileServer> server;
    std::unique_ptr<QProcess> process;
    QElapsedTimer clock;
    qint64 ms = -1;
};

class CliHostileTest : public PrivateHomeTest {
protected:
    void run(const std::vector<CliCase>& cases, long maxKb);
};

}  // namespace

// Runs each case in its own brievon-cli and checks how it ends; the greatest peak of
// memory of the children waited for stays under maxKb.
void CliHostileTest::run(const std::vector<CliCase>& cases, long maxKb)
{
    const QString user = QStringLiteral("hostile@example.test");
    QStringList accounts;
    std::vector<CliRun> runs(cases.size());
    auto start = [&](size_t i) {
        const CliCase& cc = cases[i];
        const bool proton = QByteArray(cc.provider) == "proton";
        runs[i].server = std::make_unique<HostileServer>(cc.script, proton ? 1143 : 0);
        // Port 1143 may be held a moment by another test program of the machine.
        for (int tries = 0; proton && !runs[i].server->ok() && tries < 50; ++tries) {
            runs[i].server.reset();
            ::usleep(200000);
            runs[i].server = std::make_unique<HostileServer>(cc.script, 1143);
        }
        ASSERT_TRUE(runs[i].server->ok()) << cc.name;
        // Each run reads its own configuration.
        const QString base = tmp() + QStringLiteral("/run%1").arg(i);
        QJsonObject cfg{{"mail_provider", cc.provider},
                        {"proton_bridge_user", "bridge-user"},
                        {"proton_bridge_pass", "bridge-pass"}};
        if (!proton) {
            cfg = QJsonObject{{"mail_provider", "imap"}, {"imap_host", "127.0.0.1"}, {"imap_port", runs[i].server->port()},
                              {"imap_ssl", false}, {"imap_user", user}};
            accounts << brv::mail::imap_secret_account(user, QStringLiteral("127.0.0.1"), runs[i].server->port());
            brv::mail::set_password(accounts.last(), QStringLiteral("pw"));
        }
        writeFile(base + QStringLiteral("/config/user_config.json"), QJsonDocument(cfg).toJson());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("BRIEVON_BASE"), base);
        env.insert(QStringLiteral("BRIEVON_CONFIG"), base + QStringLiteral("/config"));
        runs[i].process = std::make_unique<QProcess>();
        runs[i].process->setProcessEnvironment(env);
        runs[i].clock.start();
        runs[i].process->start(QStringLiteral(BRIEVON_CLI_PATH), {QStringLiteral("mails")});
        ASSERT_TRUE(runs[i].process->waitForStarted(10000)) << cc.name;
    };
    auto finish = [&](size_t i) {
        const CliCase& cc = cases[i];
        SCOPED_TRACE(cc.name);
        if (!runs[i].process)
            return;   // it did not start (reported)
        QProcess& p = *runs[i].process;
        const bool ended = p.state() == QProcess::NotRunning
                           || p.waitForFinished(int(qMax<qint64>(1, 150000 - runs[i].clock.elapsed())));
        if (runs[i].ms < 0)
            runs[i].ms = runs[i].clock.elapsed();
        if (!ended) {
            p.kill();
            p.waitForFinished(5000);
        }
        EXPECT_TRUE(ended) << "still running after 150 s";
        EXPECT_LT(runs[i].ms, 150000);
        const QString err = QString::fromUtf8(p.readAllStandardError()).trimmed();
        if (!cc.text) {
            EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
            const QJsonObject page = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
            const QJsonArray mails = page.value(QStringLiteral("mails")).toArray();
            EXPECT_EQ(mails.size(), 1);
            const QJsonObject mail = mails.at(0).toObject();
            EXPECT_EQ(mail.value(QStringLiteral("subject")).toString(), QStringLiteral("Gros"));
            EXPECT_TRUE(mail.value(QStringLiteral("body")).toString().startsWith(QString::fromUtf8(cc.reason)))
                << mail.value(QStringLiteral("body")).toString().toStdString();
            runs[i].server.reset();
            return;
        }
        EXPECT_EQ(p.exitCode(), 1);
        const int port = runs[i].server->port();
        QString expected = QString::fromUtf8(cc.text);
        if (expected.contains(QStringLiteral("%1")))
            expected = expected.arg(port);
        EXPECT_TRUE(err.contains(expected)) << err.toStdString();
        // What exactly went wrong is for the log, not for the user's text.
        QFile log(tmp() + QStringLiteral("/run%1/logs/brievon.log").arg(i));
        const QString logged = log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
        EXPECT_TRUE(logged.contains(QString::fromUtf8(cc.reason))) << logged.toStdString();
        EXPECT_TRUE(p.readAllStandardOutput().isEmpty());
        runs[i].server.reset();
    };
    // The IMAP runs side by side; the Proton runs share port 1143, one after the other.
    std::vector<size_t> imapRuns, protonRuns;
    for (size_t i = 0; i < cases.size(); ++i)
        (QByteArray(cases[i].provider) == "proton" ? protonRuns : imapRuns).push_back(i);
    for (size_t i : imapRuns)
        start(i);
    for (size_t i : protonRuns) {
        start(i);
        finish(i);
    }
    // Each end is timed as it comes.
    for (bool running = true; running;) {
        running = false;
        for (size_t i : imapRuns) {
            if (runs[i].ms >= 0 || !runs[i].process)
                continue;
            if (runs[i].process->waitForFinished(20) || runs[i].process->state() == QProcess::NotRunning)
                runs[i].ms = runs[i].clock.elapsed();
            else
                running = running || runs[i].clock.elapsed() < 150000;
        }
    }
    for (size_t i : imapRuns)
        finish(i);
    for (const QString& a : accounts)
        brv::mail::delete_password(a);
    // The greatest peak of memory of the children waited for.
    rusage ru{};
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &ru), 0);
    EXPECT_LT(ru.ru_maxrss, maxKb) << "KB";
    for (size_t i = 0; i < cases.size(); ++i)
        std::printf("%s: %lld ms\n", cases[i].name, static_cast<long long>(runs[i].ms));
    std::printf("greatest peak of memory: %ld KB\n", ru.ru_maxrss);
}

// The real limits, each misdeed in its own brievon-cli: all end well under 150 s (the
// trickled LOGIN ends with the 30 s log-in deadline), under 400 MB, with exit code 1,
// the reader's French error naming host and port, and the reason in the log.
TEST_F(CliHostileTest, MailsEndsOnTimeWithTheReadersError)
{
    const std::vector<CliCase> cases = {
        {"trickled greeting", {Step::Greeting, Misdeed::Trickle, 20000}, "imap", "Le serveur IMAP 127.0.0.1:%1 ne répond pas (délai dépassé).", "accueil : pas de réponse complète en"},
        {"trickled LOGIN answer", {Step::Login, Misdeed::Trickle, 20000}, "imap", "Le serveur IMAP 127.0.0.1:%1 ne répond pas (délai dépassé).", "de réponse complète en 30 s)"},
        {"endless continuations", {Step::Login, Misdeed::EndlessContinuation, 0}, "imap", "Le serveur IMAP 127.0.0.1:%1 a coupé la connexion ou répondu de façon incompréhensible.", "le serveur redemande sans fin la suite de LOGIN"},
        {"untagged flood", {Step::Search, Misdeed::UntaggedFlood, 0}, "imap", "Le serveur IMAP 127.0.0.1:%1 a coupé la connexion ou répondu de façon incompréhensible.", "SEARCH : plus de 250000 lignes"},
        {"SEARCH of two million numbers", {Step::Search, Misdeed::ManyValues, 0, 2000000}, "imap", "Le serveur IMAP 127.0.0.1:%1 a coupé la connexion ou répondu de façon incompréhensible.", "SEARCH : plus de 1000000 valeurs"},
        {"2 GB literal", {Step::Fetch, Misdeed::HugeLiteral, 0}, "imap", "Le serveur IMAP 127.0.0.1:%1 a coupé la connexion ou répondu de façon incompréhensible.", "FETCH : littéral annoncé de 2147483648 octets"},
        {"endless continuations, Proton", {Step::Login, Misdeed::EndlessContinuation, 0}, "proton", "Proton Bridge indisponible (IMAP 127.0.0.1:1143)", ""},
        {"2 GB literal, Proton", {Step::Fetch, Misdeed::HugeLiteral, 0}, "proton", "Le serveur IMAP 127.0.0.1:1143 a coupé la connexion ou répondu de façon incompréhensible.", "FETCH : littéral annoncé de 2147483648 octets"},
    };
    run(cases, 400L * 1024);
}

// The largest message the client reads (160 MB) is read and listed, within about 1 GB of
// memory (children's peaks add up from the test above: it runs first); one byte more and
// the mail is listed from its header with the note that says so.
TEST_F(CliHostileTest, MailsReadsTheLargestMessageAndListsALargerOne)
{
    const std::vector<CliCase> cases = {
        {"the largest message accepted", {Step::Fetch, Misdeed::BigMessage, 0, (160 << 20) - 4096}, "imap", nullptr, "Texte"},
        {"a message past the largest accepted", {Step::Fetch, Misdeed::BigMessage, 0, (160 << 20) + 1}, "imap", nullptr, "Message trop volumineux pour être lu ici (160,0 Mo)"},
    };
    run(cases, 1024L * 1024);
}
