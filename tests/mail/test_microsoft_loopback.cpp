// The OAuth loopback server: paths, missing parameters, error callbacks, waits.
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <thread>

#include "mail/oauth_loopback.h"
#include "support/fake_microsoft.h"
#include "support/fixtures.h"

using namespace brv;
using brv::test::HttpReply;
using brv::test::httpGet;

namespace {

class LoopbackTest : public test::PrivateHomeTest {};

// Sends the requests one after another from another thread while the test thread waits.
std::thread browser(int port, std::vector<QByteArray> targets, std::vector<HttpReply>* replies)
{
    return std::thread([port, targets = std::move(targets), replies] {
        for (const QByteArray& t : targets)
            replies->push_back(httpGet(QStringLiteral("127.0.0.1"), port, t));
    });
}

}  // namespace

TEST_F(LoopbackTest, OtherPathAndMissingStateKeepWaitingThenCodeIsStored)
{
    mail::LoopbackServer server(QStringLiteral("http://localhost:0/callback"));
    EXPECT_EQ(server.bindAddress(), QStringLiteral("127.0.0.1"));
    ASSERT_GT(server.port(), 0);
    EXPECT_EQ(server.redirectUri(), QStringLiteral("http://localhost:%1/callback").arg(server.port()));
    std::vector<HttpReply> replies;
    auto t = browser(server.port(),
                     {"/other?code=x&state=y", "/callback?code=abc", "/callback?state=s1", "/callback?code=c%2F1&state=s+2"},
                     &replies);
    const mail::AuthResult r = server.wait(10);
    t.join();
    ASSERT_EQ(replies.size(), 4u);
    EXPECT_EQ(replies[0].status, 404);
    EXPECT_EQ(replies[0].body, QByteArray("Not found"));
    EXPECT_EQ(replies[1].status, 400);
    EXPECT_EQ(replies[1].body, QByteArray("Missing code/state"));
    EXPECT_EQ(replies[2].status, 400);
    EXPECT_EQ(replies[3].status, 200);
    EXPECT_TRUE(replies[3].header("content-type").startsWith("text/html; charset=utf-8"));
    EXPECT_TRUE(replies[3].body.contains("<h3>Tavel Raderi</h3>"));
    EXPECT_TRUE(replies[3].body.contains("Connexion Microsoft reussie."));
    EXPECT_TRUE(replies[3].body.contains("Vous pouvez fermer cette fenetre et revenir dans l'application."));
    for (char c : replies[3].body)
        EXPECT_LT(static_cast<unsigned char>(c), 128u);
    EXPECT_EQ(r.code, QStringLiteral("c/1"));
    EXPECT_EQ(r.state, QStringLiteral("s 2"));
    EXPECT_FALSE(r.error.has_value());
    // Closed on return: nobody listens any more.
    EXPECT_EQ(httpGet(QStringLiteral("127.0.0.1"), server.port(), "/callback?code=a&state=b").status, -1);
}

TEST_F(LoopbackTest, ErrorCallbackGivesEmptyCodeAndCancellationPage)
{
    struct Case {
        QByteArray target;
        QString state;
        std::optional<QString> description;
    } cases[] = {
        {"/cb?error=access_denied&error_description=The+user+cancelled&state=st", QStringLiteral("st"),
         QStringLiteral("The user cancelled")},
        {"/cb?error=access_denied", QString(), std::nullopt},
    };
    for (const Case& c : cases) {
        mail::LoopbackServer server(QStringLiteral("http://127.0.0.1:0/cb"));
        std::vector<HttpReply> replies;
        auto t = browser(server.port(), {c.target}, &replies);
        const mail::AuthResult r = server.wait(10);
        t.join();
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].status, 200);
        EXPECT_TRUE(replies[0].body.contains("Connexion Microsoft annulee / erreur."));
        EXPECT_TRUE(replies[0].body.contains("Vous pouvez fermer cette fenetre."));
        EXPECT_TRUE(r.code.isEmpty());
        EXPECT_EQ(r.state, c.state);
        EXPECT_EQ(r.error, std::optional<QString>(QStringLiteral("access_denied")));
        EXPECT_EQ(r.error_description, c.description);
    }
}

TEST_F(LoopbackTest, ShortTimeoutStillWaitsFiveSecondsAndCloses)
{
    QElapsedTimer clock;
    clock.start();
    int port = -1;
    try {
        mail::LoopbackServer server(QStringLiteral("http://localhost:0/callback"));
        port = server.port();
        server.wait(1);
        FAIL() << "no time-out";
    } catch (const core::UserError& e) {
        EXPECT_EQ(e.text(), QStringLiteral("Timeout attente callback OAuth"));
    }
    EXPECT_GE(clock.elapsed(), 5000);
    EXPECT_LT(clock.elapsed(), 7000);
    EXPECT_EQ(httpGet(QStringLiteral("127.0.0.1"), port, "/callback").status, -1);
}

TEST_F(LoopbackTest, CancelFlagEndsTheWait)
{
    std::atomic<bool> cancel{false};
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancel = true;
    });
    QElapsedTimer clock;
    clock.start();
    EXPECT_THROW(mail::run_loopback_server(QStringLiteral("http://localhost:0/callback"), 180, &cancel),
                 mail::LoopbackCancelled);
    t.join();
    EXPECT_LT(clock.elapsed(), 2000);
}

TEST_F(LoopbackTest, PortInUseFailsWithTheSystemText)
{
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    try {
        mail::LoopbackServer server(QStringLiteral("http://localhost:%1/callback").arg(holder.serverPort()));
        FAIL() << "bound twice";
    } catch (const core::UserError& e) {
        EXPECT_FALSE(e.text().isEmpty());
    }
}

TEST_F(LoopbackTest, DefaultsForPortAndPath)
{
    // No path: "/callback"; the port and host come from the URI.
    mail::LoopbackServer server(QStringLiteral("http://localhost:0"));
    EXPECT_EQ(server.callbackPath(), QStringLiteral("/callback"));
}
