// Microsoft sign-in blocks and the token store, against the local identity endpoints.
// ctest-resource-lock: microsoft_tokens
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>
#include <QRegularExpression>
#include <QTcpServer>
#include <gtest/gtest.h>

#include "core/config.h"
#include "mail/microsoft_oauth.h"
#include "mail/secrets_store.h"
#include "support/fake_microsoft.h"
#include "support/fixtures.h"

using namespace brv;
using mail::TokenRecord;

namespace {

class MsOAuthTest : public test::PrivateHomeTest {
protected:
    void SetUp() override
    {
        PrivateHomeTest::SetUp();
        env_.set("BRIEVON_MS_AUTHORITY", fake.authority() + QStringLiteral("/"));
        env_.unset("MS_CLIENT_ID");
        mail::reset_ms_state();
        mail::delete_password(mail::MS_TOKENS_ACCOUNT);
    }
    void TearDown() override
    {
        mail::delete_password(mail::MS_TOKENS_ACCOUNT);
        mail::reset_ms_state();
        PrivateHomeTest::TearDown();
    }
    QString errorOf(const std::function<void()>& fn)
    {
        try {
            fn();
        } catch (const core::UserError& e) {
            return e.text();
        }
        return QStringLiteral("<no error>");
    }
    test::FakeMicrosoft fake;
};

const QRegularExpression b64urlAlphabet(QStringLiteral("^[A-Za-z0-9_-]+$"));

}  // namespace

TEST_F(MsOAuthTest, PkcePairLengthsAlphabetAndChallenge)
{
    const auto [verifier, challenge] = mail::generate_pkce_pair();
    EXPECT_EQ(verifier.size(), 86);
    EXPECT_EQ(challenge.size(), 43);
    EXPECT_TRUE(b64urlAlphabet.match(verifier).hasMatch());
    EXPECT_TRUE(b64urlAlphabet.match(challenge).hasMatch());
    const QByteArray digest = QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256);
    EXPECT_EQ(challenge, QString::fromLatin1(digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)));
    EXPECT_NE(mail::generate_pkce_pair().first, verifier);
    const QString state = mail::generate_state();
    EXPECT_EQ(state.size(), 24);
    EXPECT_TRUE(b64urlAlphabet.match(state).hasMatch());
}

TEST_F(MsOAuthTest, AuthorizeUrlOrderEncodingAndOptionalParameters)
{
    const QString base = fake.authority() + QStringLiteral("/common/oauth2/v2.0/authorize?");
    const QString common = QStringLiteral(
        "client_id=cid&response_type=code&redirect_uri=http%3A%2F%2Flocalhost%3A8400%2Fcallback&response_mode=query"
        "&scope=openid+profile+email+offline_access+https%3A%2F%2Foutlook.office.com%2FIMAP.AccessAsUser.All&state=st");
    struct Case {
        std::optional<QString> challenge, prompt;
        QString tail;
    } cases[] = {
        {std::nullopt, std::nullopt, QString()},
        {QStringLiteral("ch"), std::nullopt, QStringLiteral("&code_challenge=ch&code_challenge_method=S256")},
        {std::nullopt, QStringLiteral("select_account"), QStringLiteral("&prompt=select_account")},
        {QStringLiteral("ch"), QStringLiteral("select_account"),
         QStringLiteral("&code_challenge=ch&code_challenge_method=S256&prompt=select_account")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mail::build_authorize_url(QStringLiteral("cid"), mail::DEFAULT_REDIRECT_URI, mail::TENANT_COMMON,
                                            mail::SIGNIN_SCOPES(), QStringLiteral("st"), c.challenge, c.prompt),
                  base + common + c.tail);

    // Defaults: the default scopes and a drawn state.
    const QUrl u(mail::build_authorize_url(QStringLiteral("cid")));
    const QString q = u.query(QUrl::FullyEncoded);
    EXPECT_TRUE(q.contains(QStringLiteral("scope=offline_access+openid+profile+https%3A%2F%2Foutlook.office.com%2FIMAP.AccessAsUser.All&state=")));
    const QString state = q.section(QStringLiteral("state="), 1).section(QLatin1Char('&'), 0, 0);
    EXPECT_EQ(state.size(), 24);
    EXPECT_FALSE(q.contains(QStringLiteral("code_challenge")));
    EXPECT_EQ(errorOf([] { mail::build_authorize_url(QString()); }), QStringLiteral("client_id manquant"));
    EXPECT_EQ(mail::build_token_endpoint(), fake.authority() + QStringLiteral("/common/oauth2/v2.0/token"));
}

TEST_F(MsOAuthTest, CodeExchangeSendsTheFieldsAndStampsTheAnswer)
{
    // Get a code the way a browser would.
    const QString url = mail::build_authorize_url(QStringLiteral("cid"), QStringLiteral("http://localhost:8400/callback"),
                                                  mail::TENANT_COMMON, mail::SIGNIN_SCOPES(), QStringLiteral("st"));
    const test::HttpReply redirect = test::httpGetUrl(url);
    ASSERT_EQ(redirect.status, 302);
    const QUrlQuery back(QUrl(QString::fromUtf8(redirect.header("location"))));
    const QString code = back.queryItemValue(QStringLiteral("code"));
    fake.setExpiresIn(3600);
    const qint64 before = mail::_ms_now_ts();
    const TokenRecord t = mail::exchange_code_for_tokens(QStringLiteral("cid"), code, QStringLiteral("verifier-x"),
                                                         mail::DEFAULT_REDIRECT_URI, mail::TENANT_COMMON, mail::SIGNIN_SCOPES());
    const auto reqs = fake.tokenRequests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].formOrder, (QList<QString>{"client_id", "grant_type", "code", "redirect_uri", "code_verifier", "scope"}));
    EXPECT_EQ(reqs[0].form.value("grant_type"), QStringLiteral("authorization_code"));
    EXPECT_EQ(reqs[0].form.value("code_verifier"), QStringLiteral("verifier-x"));
    EXPECT_EQ(reqs[0].form.value("scope"), mail::SIGNIN_SCOPES().join(' '));
    EXPECT_EQ(reqs[0].contentType, QByteArray("application/x-www-form-urlencoded"));
    EXPECT_FALSE(t.value("access_token").toString().isEmpty());
    EXPECT_FALSE(t.value("id_token").toString().isEmpty());
    EXPECT_EQ(t.value("token_type").toString(), QStringLiteral("Bearer"));   // members kept as they came
    const qint64 obtained = t.value("_obtained_at").toInteger();
    EXPECT_GE(obtained, before);
    EXPECT_LE(obtained, before + 2);
    EXPECT_EQ(t.value("_expires_at").toInteger(), obtained + 3600);
    EXPECT_EQ(t.value("_tenant_used").toString(), QStringLiteral("common"));
}

TEST_F(MsOAuthTest, TokenEndpointErrorTexts)
{
    struct Case {
        test::FakeMicrosoft::Canned answer;
        QString expected;
    } cases[] = {
        {{400, "application/json", R"({"error":"invalid_grant","error_description":"AADSTS70008: expired"})"},
         QStringLiteral("HTTP 400 token error: invalid_grant | AADSTS70008: expired")},
        {{401, "application/json", R"({"error":"invalid_client"})"}, QStringLiteral("HTTP 401 token error: invalid_client | ")},
        {{502, "text/html", QByteArray("<html>\x01\xff\n</html>", 16)},
         QStringLiteral("HTTP 502 token error (non-JSON): <html>\\x01\\xff\\n</html>")},
        {{200, "text/plain", "ok"}, QStringLiteral("Réponse token non-JSON: ok")},
    };
    for (const Case& c : cases) {
        fake.queueTokenAnswer(c.answer);
        EXPECT_EQ(errorOf([] { mail::refresh_access_token(QStringLiteral("cid"), QStringLiteral("rt")); }), c.expected);
    }
    // A long non-JSON body shows its first 400 bytes.
    fake.queueTokenAnswer({500, "text/plain", QByteArray(1000, 'x')});
    EXPECT_EQ(errorOf([] { mail::refresh_access_token(QStringLiteral("cid"), QStringLiteral("rt")); }),
              QStringLiteral("HTTP 500 token error (non-JSON): ") + QString(400, 'x'));

    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const int port = closed.serverPort();
    closed.close();
    env_.set("BRIEVON_MS_AUTHORITY", QStringLiteral("http://127.0.0.1:%1").arg(port));
    EXPECT_TRUE(errorOf([] { mail::refresh_access_token(QStringLiteral("cid"), QStringLiteral("rt")); })
                    .startsWith(QStringLiteral("URLError token endpoint: ")));
}

TEST_F(MsOAuthTest, EnsureValidRefreshesOnlyWhenNeededAndKeepsTheRefreshToken)
{
    const qint64 now = mail::_ms_now_ts();
    fake.addRefreshToken(QStringLiteral("rt-old"));
    fake.setRefreshRotates(false);

    const TokenRecord valid{{"access_token", "a1"}, {"refresh_token", "rt-old"}, {"_expires_at", now + 600}};
    EXPECT_EQ(mail::ensure_valid_access_token(QStringLiteral("cid"), valid), valid);
    EXPECT_TRUE(fake.tokenRequests().empty());

    const TokenRecord expired{{"access_token", "a1"}, {"refresh_token", "rt-old"}, {"_expires_at", now + 30}};
    const TokenRecord fresh = mail::ensure_valid_access_token(QStringLiteral("cid"), expired, mail::DEFAULT_REDIRECT_URI,
                                                              mail::TENANT_COMMON, mail::MAILBOX_SCOPES());
    EXPECT_NE(fresh.value("access_token").toString(), QStringLiteral("a1"));
    EXPECT_EQ(fresh.value("refresh_token").toString(), QStringLiteral("rt-old"));
    EXPECT_EQ(fresh.value("_tenant_used").toString(), QStringLiteral("common"));
    const auto reqs = fake.tokenRequests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].formOrder, (QList<QString>{"client_id", "grant_type", "refresh_token", "redirect_uri", "scope"}));
    EXPECT_EQ(reqs[0].form.value("scope"), mail::MAILBOX_SCOPES().join(' '));

    const TokenRecord noRefresh{{"access_token", "a1"}};
    EXPECT_EQ(errorOf([&] { mail::ensure_valid_access_token(QStringLiteral("cid"), noRefresh); }),
              QStringLiteral("refresh_token manquant (re-login requis)"));
}

TEST_F(MsOAuthTest, ValidityRulesOfTheTwoChecks)
{
    const qint64 now = mail::_ms_now_ts();
    struct Case {
        QJsonValue record;
        bool mailbox;    // _ms_token_valid
        bool strict;     // token_is_valid
    } cases[] = {
        {QJsonObject{{"access_token", "a"}}, true, false},
        {QJsonObject{{"access_token", "a"}, {"_expires_at", 0}}, true, false},
        {QJsonObject{{"access_token", "a"}, {"_expires_at", now + 3600}}, true, true},
        {QJsonObject{{"access_token", "a"}, {"_expires_at", now + 30}}, false, false},
        {QJsonObject{{"access_token", "a"}, {"_expires_at", QString::number(now + 3600)}}, true, true},
        {QJsonObject{{"access_token", "a"}, {"_expires_at", "bientôt"}}, false, false},
        {QJsonObject{{"access_token", "  "}, {"_expires_at", now + 3600}}, false, true},
        {QJsonValue(QStringLiteral("not a map")), false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mail::_ms_token_valid(c.record), c.mailbox) << QJsonDocument(QJsonArray{c.record}).toJson().toStdString();
        EXPECT_EQ(mail::token_is_valid(c.record.toObject()), c.strict) << QJsonDocument(QJsonArray{c.record}).toJson().toStdString();
    }
}

TEST_F(MsOAuthTest, MailboxRefreshSendsNoRedirectAndStampsExpiry)
{
    fake.addRefreshToken(QStringLiteral("rt1"));
    fake.setExpiresIn(1200);
    const TokenRecord t = mail::_ms_refresh_tokens(QStringLiteral(" rt1 "), QStringLiteral(" cid "), mail::MAILBOX_SCOPES());
    const auto reqs = fake.tokenRequests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].formOrder, (QList<QString>{"client_id", "grant_type", "refresh_token", "scope"}));
    EXPECT_EQ(reqs[0].form.value("client_id"), QStringLiteral("cid"));
    EXPECT_EQ(reqs[0].form.value("refresh_token"), QStringLiteral("rt1"));
    EXPECT_EQ(t.value("_expires_at").toInteger(), t.value("_obtained_at").toInteger() + 1200);
    EXPECT_TRUE(mail::_ms_token_valid(t));

    fake.queueTokenAnswer({200, "application/json", R"({"token_type":"Bearer"})"});
    EXPECT_EQ(errorOf([] { mail::_ms_refresh_tokens("rt1", "cid", mail::MAILBOX_SCOPES()); }),
              QStringLiteral("Refresh token failed (no access_token)."));
    fake.queueTokenAnswer({200, "application/json", ""});
    EXPECT_EQ(errorOf([] { mail::_ms_refresh_tokens("rt1", "cid", mail::MAILBOX_SCOPES()); }),
              QStringLiteral("Refresh token failed (no access_token)."));
    // An expired or revoked grant asks for a new sign-in in French; other refusals keep
    // the transport's text.
    for (const char* error : {"invalid_grant", "interaction_required"}) {
        fake.queueTokenAnswer({400, "application/json", QByteArray(R"({"error":")") + error + R"("})"});
        EXPECT_EQ(errorOf([] { mail::_ms_refresh_tokens("rt1", "cid", mail::MAILBOX_SCOPES()); }), mail::MS_SIGNIN_AGAIN_TEXT);
    }
    fake.queueTokenAnswer({400, "application/json", R"({"error":"invalid_client"})"});
    EXPECT_TRUE(errorOf([] { mail::_ms_refresh_tokens("rt1", "cid", mail::MAILBOX_SCOPES()); }).contains(QStringLiteral("400")));
}

TEST_F(MsOAuthTest, AddressFromIdTokenClaimOrder)
{
    using F = test::FakeMicrosoft;
    struct Case {
        QString token;
        QString expected;
    } cases[] = {
        {F::makeIdToken({{"email", "e@x.fr"}, {"preferred_username", "p@x.fr"}}), QStringLiteral("p@x.fr")},
        {F::makeIdToken({{"preferred_username", "  "}, {"email", "e@x.fr"}, {"upn", "u@x.fr"}}), QStringLiteral("e@x.fr")},
        {F::makeIdToken({{"upn", "u@x.fr"}, {"unique_name", "n@x.fr"}}), QStringLiteral("u@x.fr")},
        {F::makeIdToken({{"unique_name", " n@x.fr "}}), QStringLiteral("n@x.fr")},
        {F::makeIdToken({{"name", "Alice"}}), QString()},
        {QStringLiteral("only-one-piece"), QString()},
        {QStringLiteral("a.!!!not-base64!!!.c"), QString()},
        {QStringLiteral("a.") + QString::fromLatin1(QByteArray("[1,2]").toBase64(QByteArray::Base64UrlEncoding)), QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mail::_ms_extract_email_from_id_token(c.token), c.expected) << c.token.toStdString();
}

TEST_F(MsOAuthTest, ClientIdResolutionOrder)
{
    EXPECT_EQ(mail::_ms_get_client_id(), QStringLiteral(BRIEVON_MS_CLIENT_ID));
    env_.set("MS_CLIENT_ID", QStringLiteral("  env-id  "));
    EXPECT_EQ(mail::_ms_get_client_id(), QStringLiteral("env-id"));
    core::update_user_config(QStringLiteral("microsoft_client_id"), QStringLiteral("   "));
    EXPECT_EQ(mail::_ms_get_client_id(), QStringLiteral("env-id"));
    core::update_user_config(QStringLiteral("microsoft_client_id"), QStringLiteral(" cfg-id "));
    EXPECT_EQ(mail::_ms_get_client_id(), QStringLiteral("cfg-id"));
}

TEST_F(MsOAuthTest, SaveUsesTheSecretStoreAndMigratesTheOldKey)
{
    // An earlier version kept the record in the configuration file.
    const QJsonObject legacy{{"access_token", "old-at"}, {"refresh_token", "old-rt"}};
    core::_save_user_config(QJsonObject{{"microsoft_email", " bob@x.fr "}, {"microsoft_tokens", legacy}, {"other", 1}});
    auto [email, tokens] = mail::_ms_load_auth();
    EXPECT_EQ(email, QStringLiteral("bob@x.fr"));
    EXPECT_EQ(tokens, legacy);

    const qint64 now = mail::_ms_now_ts();
    mail::_ms_save_auth(QStringLiteral(" alice@x.fr "),
                        TokenRecord{{"access_token", "new-at"}, {"refresh_token", "new-rt"}, {"expires_in", 3600}});
    const QJsonObject cfg = core::_load_user_config();
    EXPECT_EQ(cfg.value("microsoft_email").toString(), QStringLiteral("alice@x.fr"));
    EXPECT_FALSE(cfg.contains("microsoft_tokens"));
    EXPECT_EQ(cfg.value("other").toInt(), 1);
    EXPECT_FALSE(readFile(configPath()).contains("new-at"));

    const auto secret = mail::get_password(mail::MS_TOKENS_ACCOUNT);
    ASSERT_TRUE(secret.has_value());
    EXPECT_FALSE(secret->contains(QLatin1Char('\n')));   // compact JSON
    const QJsonObject stored = QJsonDocument::fromJson(secret->toUtf8()).object();
    EXPECT_EQ(stored.value("access_token").toString(), QStringLiteral("new-at"));
    const qint64 obtained = stored.value("_obtained_at").toInteger();
    EXPECT_GE(obtained, now);
    EXPECT_EQ(stored.value("_expires_at").toInteger(), obtained + 3600 - 60);

    std::tie(email, tokens) = mail::_ms_load_auth();
    EXPECT_EQ(email, QStringLiteral("alice@x.fr"));
    EXPECT_EQ(tokens, stored);

    // A short lifetime never goes below "now".
    mail::_ms_save_auth(QString(), TokenRecord{{"access_token", "a"}, {"expires_in", 10}});
    const QJsonObject s2 = QJsonDocument::fromJson(mail::get_password(mail::MS_TOKENS_ACCOUNT)->toUtf8()).object();
    EXPECT_EQ(s2.value("_expires_at").toInteger(), s2.value("_obtained_at").toInteger());
    EXPECT_EQ(core::_load_user_config().value("microsoft_email").toString(), QStringLiteral("alice@x.fr"));
}

TEST_F(MsOAuthTest, LoadGivesEmptyValuesWhenNothingIsStored)
{
    auto [email, tokens] = mail::_ms_load_auth();
    EXPECT_TRUE(email.isEmpty());
    EXPECT_TRUE(tokens.isEmpty());
    mail::set_password(mail::MS_TOKENS_ACCOUNT, QStringLiteral("not json"));
    core::_save_user_config(QJsonObject{{"microsoft_tokens", "not a map"}});
    std::tie(email, tokens) = mail::_ms_load_auth();
    EXPECT_TRUE(tokens.isEmpty());
}
