// The shared IMAP reader against a scripted server: a connection lost in the middle of
// a page fails the page (never a short page whose token would skip mails), a message
// the server refuses is left out, and an INBOX without UIDVALIDITY is not listed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "core/errors.h"
#include "mail/imap/imap_reader.h"
#include "mail/mime/mime_record.h"

using namespace brv;
using namespace brv::mail;

namespace {

// One connection, answered line by line. fetchUid 2 gets `onSecond`.
enum class Second { Answer, Refuse, Drop };

class ScriptedServer {
public:
    ScriptedServer(Second second, bool uidValidity) : second_(second), uidValidity_(uidValidity)
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_, 1);
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedServer()
    {
        ::shutdown(listen_, SHUT_RDWR);
        ::close(listen_);
        thread_.join();
    }
    int port() const { return port_; }

private:
    void send(int fd, const std::string& s) { (void)!::write(fd, s.data(), s.size()); }
    void serve()
    {
        const int fd = ::accept(listen_, nullptr, nullptr);
        if (fd < 0)
            return;
        send(fd, "* OK ready\r\n");
        std::string buf;
        char chunk[4096];
        while (true) {
            const size_t eol = buf.find("\r\n");
            if (eol == std::string::npos) {
                const ssize_t n = ::read(fd, chunk, sizeof chunk);
                if (n <= 0)
                    break;
                buf.append(chunk, size_t(n));
                continue;
            }
            const std::string line = buf.substr(0, eol);
            buf.erase(0, eol + 2);
            const std::string tag = line.substr(0, line.find(' '));
            const std::string cmd = line.substr(tag.size() + 1);
            if (cmd.rfind("EXAMINE", 0) == 0) {
                send(fd, "* 3 EXISTS\r\n");
                if (uidValidity_)
                    send(fd, "* OK [UIDVALIDITY 77] UIDs valid\r\n");
                send(fd, tag + " OK [READ-ONLY] done\r\n");
            } else if (cmd.rfind("UID SEARCH", 0) == 0) {
                send(fd, "* SEARCH 1 2 3\r\n" + tag + " OK done\r\n");
            } else if (cmd.rfind("UID FETCH", 0) == 0 && cmd.find("RFC822.SIZE") != std::string::npos) {
                send(fd, "* 1 FETCH (UID 1 RFC822.SIZE 30)\r\n* 2 FETCH (UID 2 RFC822.SIZE 30)\r\n"
                         "* 3 FETCH (UID 3 RFC822.SIZE 30)\r\n" + tag + " OK done\r\n");
            } else if (cmd.rfind("UID FETCH", 0) == 0) {
                const std::string uid = cmd.substr(10, cmd.find(' ', 10) - 10);
                if (uid == "2" && second_ == Second::Drop)
                    break;
                if (uid == "2" && second_ == Second::Refuse) {
                    send(fd, tag + " NO message unavailable\r\n");
                    continue;
                }
                const std::string msg = "Subject: Message " + uid + "\r\n\r\nCorps\r\n";
                send(fd, "* " + uid + " FETCH (UID " + uid + " BODY[] {" + std::to_string(msg.size()) + "}\r\n" + msg
                             + ")\r\n" + tag + " OK done\r\n");
            } else if (cmd.rfind("LOGOUT", 0) == 0) {
                send(fd, "* BYE\r\n" + tag + " OK bye\r\n");
                break;
            } else {
                send(fd, tag + " OK done\r\n");
            }
        }
        ::close(fd);
    }
    Second second_;
    bool uidValidity_;
    int listen_ = -1;
    int port_ = 0;
    std::thread thread_;
};

imap::ReaderSpec specFor(int port)
{
    imap::ReaderSpec spec;
    spec.account = {QStringLiteral("imap"), QStringLiteral("127.0.0.1"), port, QStringLiteral("u")};
    spec.tls = false;
    spec.timeouts = imap::ImapTimeouts{5000, 5000};
    spec.authenticate = [](imap::ImapClient& c) { c.login(QStringLiteral("u"), QStringLiteral("p")); };
    spec.build = mime::message_to_record;
    spec.connectFailed = [](const imap::ImapError&) { return QStringLiteral("connexion"); };
    spec.authFailed = [](const imap::ImapError&) { return QStringLiteral("identification"); };
    spec.readFailed = [](const imap::ImapError&) { return QStringLiteral("lecture interrompue"); };
    return spec;
}

}  // namespace

TEST(ImapReader, PageIsWholeOrAnError)
{
    const struct {
        Second second;
        bool uidValidity;
        const char* failure;   // nullptr: a page
        QStringList subjects;
    } cases[] = {
        {Second::Answer, true, nullptr, {"Message 3", "Message 2", "Message 1"}},
        {Second::Refuse, true, nullptr, {"Message 3", "Message 1"}},
        {Second::Drop, true, "lecture interrompue", {}},
        {Second::Answer, false, "Le serveur IMAP ne donne pas d'identifiant durable", {}},
    };
    for (const auto& c : cases) {
        ScriptedServer server(c.second, c.uidValidity);
        QString failure;
        QStringList subjects;
        try {
            const MailPage page = imap::readPage(specFor(server.port()), 20, std::nullopt);
            for (const auto& m : page.mails)
                subjects << m.subject;
            EXPECT_FALSE(page.next_page_token.has_value());
        } catch (const core::UserError& e) {
            failure = e.text();
        }
        if (c.failure)
            EXPECT_TRUE(failure.startsWith(QString::fromUtf8(c.failure))) << failure.toStdString();
        else
            EXPECT_EQ(failure, QString());
        EXPECT_EQ(subjects, c.subjects) << failure.toStdString();
    }
}
