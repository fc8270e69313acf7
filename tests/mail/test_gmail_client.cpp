// The Gmail REST client against a local server that answers like Google's endpoints.
// ctest-resource-lock: brievon_gmail_token
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QThread>
#include <QUrlQuery>

#include "core/errors.h"
#include "core/progress.h"
#include "mail/gmail_message.h"
#include "mail/gmail_oauth.h"
#include "mail/gmail_test.h"
#include "mail/secrets_store.h"
#include "support/fake_google.h"
#include "support/fixtures.h"

using namespace brv;
using brv::test::FakeGoogle;

namespace {

QString errorOf(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const core::UserError& e) {
        return e.text();
    } catch (const std::exception& e) {
        return QStringLiteral("non-user error: ") + QString::fromUtf8(e.what());
    }
    return {};
}

class GmailClientTest : public test::PrivateHomeTest {
protected:
    void SetUp() override
    {
        PrivateHomeTest::SetUp();
        mail::delete_password(mail::gmail::TOKEN_SECRET_ACCOUNT);
        google = std::make_unique<FakeGoogle>();
        env_.set("BRIEVON_GMAIL_API_BASE", google->baseUrl());
        env_.unset("GMAIL_CREDENTIALS_PATH");
        env_.unset("BRIEVON_CA_FILE");
        writeFile(credentialsPath(), google->credentialsJson());
    }
    void TearDown() override
    {
        mail::delete_password(mail::gmail::TOKEN_SECRET_ACCOUNT);
        google.reset();
        PrivateHomeTest::TearDown();
    }

    QString credentialsPath() const { return configDir() + QStringLiteral("/credentials.json"); }
    QString tokenPath() const { return configDir() + QStringLiteral("/gmail_token.dat"); }

    // A stored sign-in whose access token expires at the given offset from now.
    void storeSignIn(const QString& access, const QString& refresh, qint64 expiresInSec)
    {
        mail::gmail::GmailCredentials c;
        c.token = access;
        c.refresh_token = refresh;
        c.expiry = QDateTime::currentDateTimeUtc().addSecs(expiresInSec);
        c.client_id = FakeGoogle::clientId();
        c.client_secret = FakeGoogle::clientSecret();
        c.token_uri = google->tokenUri();
        c.scopes = QStringList{mail::gmail::GMAIL_READONLY_SCOPE};
        mail::gmail::save_credentials(tokenPath(), c);
    }

    void addPlainMessages(int n)
    {
        for (int i = 1; i <= n; ++i)
            google->addMessage(FakeGoogle::message(QStringLiteral("m%1").arg(i),
                                                   {{QStringLiteral("Subject"), QStringLiteral("Sujet %1").arg(i)},
                                                    {QStringLiteral("From"), QStringLiteral("a%1@example.test").arg(i)}},
                                                   FakeGoogle::textPart(QStringLiteral("text/plain"), QStringLiteral("corps %1").arg(i))));
    }

    std::unique_ptr<FakeGoogle> google;
};

// ---------------------------------------------------------------- records

TEST_F(GmailClientTest, BodyAndAttachmentsFollowThePayloadTree)
{
    using G = FakeGoogle;
    const auto plain = [](const QString& t) { return G::textPart(QStringLiteral("text/plain"), t); };
    const auto html = [](const QString& t) { return G::textPart(QStringLiteral("text/html"), t); };

    struct Case {
        const char* name;
        QJsonObject message;
        QString subject, body;
        int attachments;
    };
    const QList<std::pair<QString, QString>> hs{{QStringLiteral("Subject"), QStringLiteral("Objet")},
                                                {QStringLiteral("From"), QStringLiteral("Me <me@example.test>")},
                                                {QStringLiteral("Date"), QStringLiteral("Sun, 20 Dec 2026 10:00:00 +0100")}};
    std::vector<Case> cases{
        {"plain beside html",
         G::message(QStringLiteral("alt"), hs,
                    G::multipart(QStringLiteral("multipart/alternative"), {plain(QStringLiteral("  Texte brut\n")), html(QStringLiteral("<p>HTML</p>"))})),
         QStringLiteral("Objet"), QStringLiteral("Texte brut"), 0},
        {"html only is kept as source",
         G::message(QStringLiteral("html"), hs, html(QStringLiteral("<p>Seulement <b>HTML</b></p>\n"))), QStringLiteral("Objet"),
         QStringLiteral("<p>Seulement <b>HTML</b></p>"), 0},
        {"two plain parts joined, depth first",
         G::message(QStringLiteral("two"), hs,
                    G::multipart(QStringLiteral("multipart/mixed"),
                                 {plain(QStringLiteral("Premier")),
                                  G::multipart(QStringLiteral("message/rfc822"), {plain(QStringLiteral("Transféré")), html(QStringLiteral("<i>x</i>"))})})),
         QStringLiteral("Objet"), QStringLiteral("Premier\nTransféré"), 0},
        {"inline part with a file name but no attachmentId is listed with its data",
         G::message(QStringLiteral("inline"), hs,
                    G::multipart(QStringLiteral("multipart/mixed"),
                                 {plain(QStringLiteral("Voir image")),
                                  G::textPart(QStringLiteral("image/png"), QStringLiteral("PNGDATA"), QStringLiteral("logo.png")),
                                  G::attachmentPart(QStringLiteral("application/pdf"), QStringLiteral("acte.pdf"), QStringLiteral("att-1"), 1234)})),
         QStringLiteral("Objet"), QStringLiteral("Voir image"), 2},
        {"lower-case subject is not matched",
         G::message(QStringLiteral("lower"), {{QStringLiteral("subject"), QStringLiteral("minuscule")}, {QStringLiteral("From"), QStringLiteral("x@y")}},
                    plain(QStringLiteral("b"))),
         QString(), QStringLiteral("b"), 0},
        {"no text at all",
         G::message(QStringLiteral("empty"), hs,
                    G::multipart(QStringLiteral("multipart/mixed"),
                                 {G::attachmentPart(QStringLiteral("image/jpeg"), QStringLiteral("photo.jpg"), QStringLiteral("att-2"), std::nullopt)})),
         QStringLiteral("Objet"), QString(), 1},
    };
    for (const Case& c : cases)
        google->addMessage(c.message);
    storeSignIn(QStringLiteral("valid-access"), QStringLiteral("r"), 3600);
    google->acceptAccessToken(QStringLiteral("valid-access"));

    const mail::MailPage page = mail::gmail::get_last_emails(20);
    ASSERT_EQ(page.mails.size(), cases.size());
    EXPECT_FALSE(page.next_page_token.has_value());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const mail::MailRecord& r = page.mails[i];
        EXPECT_EQ(r.id, cases[i].message.value(QStringLiteral("id")).toString());
        EXPECT_EQ(r.subject, cases[i].subject);
        EXPECT_EQ(r.body, cases[i].body);
        EXPECT_EQ(static_cast<int>(r.attachments.size()), cases[i].attachments);
        // Content comes either inline or by its download handle, never both.
        for (const mail::AttachmentRecord& a : r.attachments)
            EXPECT_NE(a.data.has_value(), a.attachmentId.has_value());
    }
    const mail::MailRecord& alt = page.mails[0];
    EXPECT_EQ(alt.from, QStringLiteral("Me <me@example.test>"));
    EXPECT_EQ(alt.date, QStringLiteral("Sun, 20 Dec 2026 10:00:00 +0100"));

    const mail::AttachmentRecord& logo = page.mails[3].attachments.at(0);
    EXPECT_EQ(logo.filename, QStringLiteral("logo.png"));
    EXPECT_EQ(logo.data, QByteArray("PNGDATA"));
    const mail::AttachmentRecord& pdf = page.mails[3].attachments.at(1);
    EXPECT_EQ(pdf.filename, QStringLiteral("acte.pdf"));
    EXPECT_EQ(pdf.mimeType.value_or(QString()), QStringLiteral("application/pdf"));
    EXPECT_EQ(pdf.attachmentId.value_or(QString()), QStringLiteral("att-1"));
    EXPECT_EQ(pdf.size.value_or(-1), 1234);
    EXPECT_EQ(page.mails[5].attachments.at(0).size.value_or(-1), 0);  // no size given
}

TEST(GmailMessage, ForwardedMessageBarePdfAndDecodedAddresses)
{
    using G = FakeGoogle;
    const QList<std::pair<QString, QString>> hs{{QStringLiteral("Subject"), QStringLiteral("Objet")},
                                                {QStringLiteral("From"), QStringLiteral("=?utf-8?q?Ren=C3=A9?= <r@example.test>")},
                                                {QStringLiteral("To"), QStringLiteral("=?utf-8?q?Ma=C3=AEtre?= <m@example.test>")},
                                                {QStringLiteral("Cc"), QStringLiteral("greffe@example.test")}};
    auto forwarded = [](const QString& filename, const QString& subject) {
        QJsonObject part = G::attachmentPart(QStringLiteral("message/rfc822"), filename, QStringLiteral("att-fwd"), 50);
        QJsonObject innerRoot = G::textPart(QStringLiteral("text/plain"), QStringLiteral("Transféré"));
        if (!subject.isEmpty())
            innerRoot.insert(QStringLiteral("headers"),
                             QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("Subject")}, {QStringLiteral("value"), subject}}});
        part.insert(QStringLiteral("parts"), QJsonArray{innerRoot});
        return G::message(QStringLiteral("fwd"), {}, G::multipart(QStringLiteral("multipart/mixed"),
                                                                   {G::textPart(QStringLiteral("text/plain"), QStringLiteral("Voir")), part}));
    };
    const struct {
        QString filename, subject;
        const char* name;
    } cases[] = {
        {QString(), QStringLiteral("Contrat: version 2"), "Contrat_ version 2.eml"},
        {QStringLiteral("transfert.eml"), QStringLiteral("Contrat"), "transfert.eml"},
        {QString(), QString(), "message.eml"},
    };
    for (const auto& c : cases) {
        const mail::MailRecord r = mail::gmail::record_from_message(forwarded(c.filename, c.subject), QStringLiteral("fwd"));
        ASSERT_EQ(r.attachments.size(), 1u) << c.name;
        EXPECT_EQ(r.attachments[0].filename, QString::fromUtf8(c.name));
        EXPECT_EQ(r.attachments[0].attachmentId.value_or(QString()), QStringLiteral("att-fwd"));
    }

    const mail::MailRecord scan = mail::gmail::record_from_message(
        G::message(QStringLiteral("scan"), hs, G::attachmentPart(QStringLiteral("application/pdf"), QString(), QStringLiteral("att-scan"), 9)),
        QStringLiteral("scan"));
    EXPECT_EQ(scan.body, QString());
    ASSERT_EQ(scan.attachments.size(), 1u);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^piece_jointe_01_[0-9a-f]{8}\\.pdf$")).match(scan.attachments[0].filename).hasMatch())
        << scan.attachments[0].filename.toStdString();
    EXPECT_EQ(scan.attachments[0].attachmentId.value_or(QString()), QStringLiteral("att-scan"));
    EXPECT_EQ(scan.from, QString::fromUtf8("René <r@example.test>"));
    EXPECT_EQ(scan.to, QString::fromUtf8("Maître <m@example.test>"));
    EXPECT_EQ(scan.cc, QStringLiteral("greffe@example.test"));
}

TEST(GmailMessage, ARealisticFullAnswerGivesItsRecord)
{
    QFile f(test::testData(QStringLiteral("gmail/message_full.json")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QJsonObject message = QJsonDocument::fromJson(f.readAll()).object();
    const mail::MailRecord r = mail::gmail::record_from_message(message, QStringLiteral("18c9a2f0b1e4d7a3"));
    EXPECT_EQ(r.id, QStringLiteral("18c9a2f0b1e4d7a3"));
    EXPECT_EQ(r.from, QStringLiteral("Étude Lefèvre <contact@lefevre.example.test>"));
    EXPECT_EQ(r.subject, QStringLiteral("Assignation – dossier Martin / Durand"));
    EXPECT_EQ(r.date, QStringLiteral("Sun, 20 Dec 2026 19:00:00 +0100"));
    EXPECT_EQ(r.body, QStringLiteral("Maître,\r\n\r\nVeuillez trouver ci-joint l'assignation ?>>> (pièce n°3).\r\n\r\n"
                                     "Cordialement,\r\nÉtude Lefèvre"));
    ASSERT_EQ(r.attachments.size(), 1u);
    EXPECT_EQ(r.attachments[0].filename, QStringLiteral("Assignation Martin.pdf"));
    EXPECT_EQ(r.attachments[0].attachmentId.value_or(QString()), QStringLiteral("ANGjdJ8wX0-z_Ab12Cd34Ef56Gh78Ij90Kl"));
    EXPECT_EQ(r.attachments[0].size.value_or(-1), 41872);
}

TEST(GmailMessage, UndecodableBytesAreDropped)
{
    const QByteArray bytes = QByteArray("caf\xc3\xa9 ") + char(0xff) + "ok" + char(0xc3);
    EXPECT_EQ(mail::gmail::utf8_dropping_invalid(bytes), QStringLiteral("café ok"));
    EXPECT_EQ(mail::gmail::decode_base64url(FakeGoogle::base64url("\xfb\xff?")), QByteArray("\xfb\xff?"));
}

// ---------------------------------------------------------------- paging and order

TEST_F(GmailClientTest, PagesRunToTheLastWithTheQueryOfTheInbox)
{
    addPlainMessages(5);
    storeSignIn(QStringLiteral("valid-access"), QStringLiteral("r"), 3600);
    google->acceptAccessToken(QStringLiteral("valid-access"));

    QStringList ids;
    std::optional<QString> token;
    int pages = 0;
    do {
        const mail::MailPage page = mail::gmail::get_last_emails(2, token);
        for (const auto& m : page.mails)
            ids << m.id;
        token = page.next_page_token;
        ++pages;
    } while (token && pages < 10);
    EXPECT_EQ(pages, 3);
    EXPECT_EQ(ids, (QStringList{"m1", "m2", "m3", "m4", "m5"}));

    const auto lists = google->requestsTo(QStringLiteral("/gmail/v1/users/me/messages"));
    std::vector<FakeGoogle::Request> listCalls;
    for (const auto& r : lists)
        if (r.path == QLatin1String("/gmail/v1/users/me/messages"))
            listCalls.push_back(r);
    ASSERT_EQ(listCalls.size(), 3u);
    EXPECT_EQ(listCalls[0].query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded), QStringLiteral("-in:sent -in:drafts -in:trash"));
    EXPECT_EQ(listCalls[0].query.queryItemValue(QStringLiteral("maxResults")), QStringLiteral("2"));
    EXPECT_FALSE(listCalls[0].query.hasQueryItem(QStringLiteral("pageToken")));
    EXPECT_EQ(listCalls[2].query.queryItemValue(QStringLiteral("pageToken")), QStringLiteral("page-4"));
    for (const auto& r : lists) {
        if (r.path != QLatin1String("/gmail/v1/users/me/messages")) {
            EXPECT_EQ(r.query.queryItemValue(QStringLiteral("format")), QStringLiteral("full"));
        }
    }

    // An empty page token means the first page.
    const mail::MailPage first = mail::gmail::get_last_emails(2, QString());
    ASSERT_EQ(first.mails.size(), 2u);
    EXPECT_EQ(first.mails[0].id, QStringLiteral("m1"));
}

TEST_F(GmailClientTest, MessageGetsRunInParallelAndKeepTheListOrder)
{
    addPlainMessages(20);
    for (int i = 1; i <= 20; ++i)
        google->setGetDelay(QStringLiteral("m%1").arg(i), (21 - i) * 15);  // the first listed answers last
    storeSignIn(QStringLiteral("valid-access"), QStringLiteral("r"), 3600);
    google->acceptAccessToken(QStringLiteral("valid-access"));

    const mail::MailPage page = mail::gmail::get_last_emails(20);
    ASSERT_EQ(page.mails.size(), 20u);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(page.mails[static_cast<size_t>(i)].id, QStringLiteral("m%1").arg(i + 1));
        EXPECT_EQ(page.mails[static_cast<size_t>(i)].subject, QStringLiteral("Sujet %1").arg(i + 1));
    }
    EXPECT_GE(google->maxConcurrentGets(), 2);
    EXPECT_LE(google->maxConcurrentGets(), 8);
}

// ---------------------------------------------------------------- tokens

TEST_F(GmailClientTest, AValidTokenOpensNoBrowser)
{
    test::BrowserDialogs dialogs;
    addPlainMessages(1);
    storeSignIn(QStringLiteral("valid-access"), QStringLiteral("r"), 3600);
    google->acceptAccessToken(QStringLiteral("valid-access"));

    EXPECT_TRUE(mail::gmail::gmail_authenticate());
    EXPECT_EQ(mail::gmail::gmail_test_fetch_one(), std::make_pair(QStringLiteral("Sujet 1"), QStringLiteral("a1@example.test")));
    EXPECT_TRUE(dialogs.callsOf(QStringLiteral("url")).empty());
    EXPECT_TRUE(google->requestsTo(QStringLiteral("/token")).empty());
    EXPECT_EQ(google->requestsTo(QStringLiteral("/gmail/v1/")).front().headers.value("authorization"), QByteArray("Bearer valid-access"));
}

TEST_F(GmailClientTest, AnExpiredTokenIsRefreshedAndStored)
{
    test::BrowserDialogs dialogs;
    addPlainMessages(1);
    storeSignIn(QStringLiteral("old-access"), QStringLiteral("1//refresh-ok"), -10);
    google->acceptRefreshToken(QStringLiteral("1//refresh-ok"));

    const mail::MailPage page = mail::gmail::get_last_emails(5);
    ASSERT_EQ(page.mails.size(), 1u);
    EXPECT_TRUE(dialogs.callsOf(QStringLiteral("url")).empty());

    const auto tokenCalls = google->requestsTo(QStringLiteral("/token"));
    ASSERT_EQ(tokenCalls.size(), 1u);
    const QUrlQuery form = tokenCalls[0].form();
    EXPECT_EQ(form.queryItemValue(QStringLiteral("grant_type")), QStringLiteral("refresh_token"));
    EXPECT_EQ(form.queryItemValue(QStringLiteral("refresh_token"), QUrl::FullyDecoded), QStringLiteral("1//refresh-ok"));

    const QString issued = google->issuedAccessTokens().value(0);
    const auto stored = mail::gmail::load_credentials(tokenPath());
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->token, issued);
    EXPECT_EQ(stored->refresh_token, QStringLiteral("1//refresh-ok"));  // kept: the answer has none
    ASSERT_TRUE(stored->expiry.has_value());
    EXPECT_GT(*stored->expiry, QDateTime::currentDateTimeUtc().addSecs(3000));

    // The second call uses the stored token: no new refresh.
    mail::gmail::get_last_emails(5);
    EXPECT_EQ(google->requestsTo(QStringLiteral("/token")).size(), 1u);
}

TEST_F(GmailClientTest, ARefusedRefreshForgetsTheGrantAndTheNextAuthorisationSignsInAfresh)
{
    test::BrowserDialogs dialogs;
    addPlainMessages(1);
    storeSignIn(QStringLiteral("old-access"), QStringLiteral("1//revoked"), -10);

    // The load says to reconnect, opens no browser and clears the refused grant.
    const QString err = errorOf([] { mail::gmail::get_last_emails(5); });
    EXPECT_EQ(err, mail::gmail::GMAIL_RECONNECT_TEXT);
    EXPECT_TRUE(dialogs.callsOf(QStringLiteral("url")).empty());
    EXPECT_TRUE(google->requestsTo(QStringLiteral("/gmail/v1/")).empty());
    EXPECT_FALSE(QFile::exists(tokenPath()));
    EXPECT_FALSE(mail::get_password(mail::gmail::TOKEN_SECRET_ACCOUNT).has_value());

    // The next authorisation meets no refusal: it runs the browser sign-in.
    EXPECT_TRUE(mail::gmail::gmail_authenticate());
    EXPECT_EQ(dialogs.callsOf(QStringLiteral("url")).size(), 1u);
    EXPECT_TRUE(mail::gmail::load_credentials(tokenPath()).has_value());
    EXPECT_EQ(mail::gmail::get_last_emails(5).mails.size(), 1u);
}

TEST_F(GmailClientTest, OtherTokenEndpointFailuresKeepTheGrant)
{
    test::BrowserDialogs dialogs;
    storeSignIn(QStringLiteral("old-access"), QStringLiteral("1//refresh-ok"), -10);
    const QByteArray fileBefore = readFile(tokenPath());
    const auto secretBefore = mail::get_password(mail::gmail::TOKEN_SECRET_ACCOUNT);
    google.reset();   // the endpoint is unreachable
    const QString err = errorOf([] { mail::gmail::get_last_emails(5); });
    EXPECT_TRUE(err.startsWith(QStringLiteral("Gmail : réseau injoignable"))) << err.toStdString();
    EXPECT_EQ(readFile(tokenPath()), fileBefore);
    EXPECT_EQ(mail::get_password(mail::gmail::TOKEN_SECRET_ACCOUNT), secretBefore);
}

TEST_F(GmailClientTest, TheTokenFileHoldsNoSecret)
{
    storeSignIn(QStringLiteral("ya29.secret-access"), QStringLiteral("1//secret-refresh"), 3600);
    const QByteArray file = readFile(tokenPath());
    EXPECT_FALSE(file.contains("secret-access"));
    EXPECT_FALSE(file.contains("secret-refresh"));
    EXPECT_FALSE(file.contains(FakeGoogle::clientSecret().toUtf8()));
    EXPECT_TRUE(file.contains(FakeGoogle::clientId().toUtf8()));
    EXPECT_EQ(QFileInfo(tokenPath()).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteOther),
              QFileDevice::Permissions());
    EXPECT_TRUE(mail::get_password(mail::gmail::TOKEN_SECRET_ACCOUNT)->contains(QStringLiteral("secret-refresh")));
}

// ---------------------------------------------------------------- browser authorisation

TEST_F(GmailClientTest, WithoutATokenTheBrowserAuthorisesWithPkceAndState)
{
    test::BrowserDialogs dialogs;
    addPlainMessages(2);

    const mail::MailPage page = mail::gmail::get_last_emails(20);
    dialogs.join();
    ASSERT_EQ(page.mails.size(), 2u);
    EXPECT_EQ(dialogs.loopbackStatus(), 200);

    const auto urls = dialogs.callsOf(QStringLiteral("url"));
    ASSERT_EQ(urls.size(), 1u);
    const QUrl auth(urls[0].text);
    EXPECT_TRUE(auth.toString().startsWith(google->authUri()));
    const QUrlQuery q(auth);
    const auto v = [&q](const char* k) { return q.queryItemValue(QString::fromLatin1(k), QUrl::FullyDecoded); };
    EXPECT_EQ(v("scope"), QStringLiteral("https://www.googleapis.com/auth/gmail.readonly"));
    EXPECT_EQ(v("code_challenge_method"), QStringLiteral("S256"));
    EXPECT_EQ(v("code_challenge").size(), 43);
    EXPECT_EQ(v("state").size(), 24);
    const QUrl redirect(v("redirect_uri"));
    EXPECT_EQ(redirect.host(), QStringLiteral("localhost"));
    EXPECT_GT(redirect.port(), 0);

    // The verifier matched (the fake server checks it); the exchange used the same redirect.
    const auto tokenCalls = google->requestsTo(QStringLiteral("/token"));
    ASSERT_EQ(tokenCalls.size(), 1u);
    EXPECT_EQ(tokenCalls[0].form().queryItemValue(QStringLiteral("grant_type")), QStringLiteral("authorization_code"));
    EXPECT_EQ(tokenCalls[0].form().queryItemValue(QStringLiteral("code_verifier")).size(), 86);

    const auto stored = mail::gmail::load_credentials(tokenPath());
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->token, google->issuedAccessTokens().value(0));
    EXPECT_FALSE(stored->refresh_token.isEmpty());
    EXPECT_FALSE(readFile(tokenPath()).contains(stored->token.toUtf8()));

    // The loopback server is closed after the redirect.
    const auto again = test::plainHttpGet(redirect);
    EXPECT_EQ(again.status, 0);
}

TEST_F(GmailClientTest, ACallbackWithAForeignStateIsRefused)
{
    test::BrowserDialogs dialogs;
    dialogs.mode = test::BrowserDialogs::Mode::ForeignState;
    addPlainMessages(1);

    const QString err = errorOf([] { mail::gmail::get_last_emails(20); });
    dialogs.join();
    EXPECT_TRUE(err.startsWith(QStringLiteral("Autorisation Gmail refusée")) && err.contains(QStringLiteral("state"))) << err.toStdString();
    EXPECT_TRUE(google->requestsTo(QStringLiteral("/token")).empty());
    EXPECT_FALSE(QFileInfo::exists(tokenPath()));
    EXPECT_FALSE(mail::get_password(mail::gmail::TOKEN_SECRET_ACCOUNT).has_value());
}

TEST_F(GmailClientTest, RefusedConsentFailsWithTheOAuthError)
{
    test::BrowserDialogs dialogs;
    google->setConsent(false);
    const QString err = errorOf([] { mail::gmail::get_last_emails(20); });
    dialogs.join();
    EXPECT_EQ(err, QStringLiteral("Autorisation Gmail refusée : access_denied"));
    EXPECT_TRUE(google->requestsTo(QStringLiteral("/token")).empty());
}

TEST_F(GmailClientTest, TheBrowserFlowWorksFromAWorkerThread)
{
    test::BrowserDialogs dialogs;
    addPlainMessages(1);
    QThread* uiThread = QThread::currentThread();
    QThread* jobThread = nullptr;
    const mail::MailPage page = core::runWithProgress(nullptr, QStringLiteral("Gmail"), QStringLiteral("Lecture…"), [&] {
        jobThread = QThread::currentThread();
        return mail::gmail::get_last_emails(20);
    });
    dialogs.join();
    EXPECT_NE(jobThread, uiThread);
    EXPECT_EQ(page.mails.size(), 1u);
    EXPECT_EQ(dialogs.callsOf(QStringLiteral("url")).size(), 1u);
}

TEST_F(GmailClientTest, AnUnreadableTokenFileCountsAsNoToken)
{
    test::BrowserDialogs dialogs;
    addPlainMessages(1);
    storeSignIn(QStringLiteral("valid-access"), QStringLiteral("r"), 3600);
    google->acceptAccessToken(QStringLiteral("valid-access"));
    writeFile(tokenPath(), "\x00\x01 not json");

    EXPECT_EQ(mail::gmail::get_last_emails(20).mails.size(), 1u);
    dialogs.join();
    EXPECT_EQ(dialogs.callsOf(QStringLiteral("url")).size(), 1u);
}

TEST_F(GmailClientTest, MissingClientFileWithoutTokenNamesThePath)
{
    test::BrowserDialogs dialogs;
    QFile::remove(credentialsPath());
    EXPECT_EQ(errorOf([] { mail::gmail::get_last_emails(20); }), QStringLiteral("credentials.json introuvable: ") + credentialsPath());
    EXPECT_EQ(errorOf([] { mail::gmail::gmail_authenticate(); }), QStringLiteral("credentials.json introuvable: ") + credentialsPath());
    env_.set("BRIEVON_CONFIG", QStringLiteral("  "));
    EXPECT_EQ(errorOf([] { mail::gmail::gmail_authenticate(); }), QStringLiteral("BRIEVON_CONFIG manquant"));
    EXPECT_TRUE(dialogs.callsOf(QStringLiteral("url")).empty());
}

TEST_F(GmailClientTest, AuthenticateNamesTheClientFileAndSignsIn)
{
    test::BrowserDialogs dialogs;
    const QString moved = configDir() + QStringLiteral("/other.json");
    env_.set("GMAIL_CREDENTIALS_PATH", moved);  // replaced by the configuration folder's file
    EXPECT_TRUE(mail::gmail::gmail_authenticate());
    dialogs.join();
    EXPECT_EQ(qEnvironmentVariable("GMAIL_CREDENTIALS_PATH"), credentialsPath());
    EXPECT_TRUE(mail::gmail::load_credentials(tokenPath()).has_value());
    EXPECT_EQ(mail::gmail::gmail_test_fetch_one(), std::make_pair(QStringLiteral("(aucun mail)"), QStringLiteral("(inconnu)")));
}

// ---------------------------------------------------------------- errors and attachments

TEST_F(GmailClientTest, ApiAndNetworkErrorsReachTheUserInFrench)
{
    storeSignIn(QStringLiteral("valid-access"), QStringLiteral("r"), 3600);
    google->acceptAccessToken(QStringLiteral("valid-access"));

    EXPECT_EQ(errorOf([] { mail::gmail::download_attachment(QStringLiteral("nope"), QStringLiteral("x")); }),
              QStringLiteral("Gmail : 400 Invalid attachment token"));
    google->addMessage(QJsonObject{{QStringLiteral("id"), QStringLiteral("ghost")}});
    google->revokeAll();
    EXPECT_EQ(errorOf([] { mail::gmail::get_last_emails(5); }),
              QStringLiteral("Gmail : 401 Request had invalid authentication credentials."));

    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    env_.set("BRIEVON_GMAIL_API_BASE", QStringLiteral("http://127.0.0.1:%1").arg(port));
    EXPECT_TRUE(errorOf([] { mail::gmail::get_last_emails(5); }).startsWith(QStringLiteral("Gmail : réseau injoignable (")));
}

TEST_F(GmailClientTest, TlsPeersAreVerifiedWithTheCaSetting)
{
    FakeGoogle tls(true);
    ASSERT_TRUE(tls.ok()) << tls.error().toStdString();
    tls.addMessage(FakeGoogle::message(QStringLiteral("t1"), {{QStringLiteral("Subject"), QStringLiteral("Chiffré")}},
                                       FakeGoogle::textPart(QStringLiteral("text/plain"), QStringLiteral("x"))));
    tls.acceptAccessToken(QStringLiteral("valid-access"));
    storeSignIn(QStringLiteral("valid-access"), QStringLiteral("r"), 3600);
    env_.set("BRIEVON_GMAIL_API_BASE", tls.baseUrl());

    // A certificate of an unknown authority is refused.
    EXPECT_TRUE(errorOf([] { mail::gmail::get_last_emails(5); }).startsWith(QStringLiteral("Gmail : connexion sécurisée impossible (")));
    EXPECT_TRUE(tls.requests().empty());

    env_.set("BRIEVON_CA_FILE", tls.caFile());
    const mail::MailPage page = mail::gmail::get_last_emails(5);
    ASSERT_EQ(page.mails.size(), 1u);
    EXPECT_EQ(page.mails[0].subject, QStringLiteral("Chiffré"));
}

TEST_F(GmailClientTest, AMessageGoneBetweenListAndGetIsLeftOut)
{
    addPlainMessages(3);
    // Listed, but deleted by the time of its get.
    google->addMessage(QJsonObject{{QStringLiteral("id"), QStringLiteral("gone")}, {QStringLiteral("_missing"), true}});
    storeSignIn(QStringLiteral("valid-access"), QStringLiteral("r"), 3600);
    google->acceptAccessToken(QStringLiteral("valid-access"));
    const mail::MailPage page = mail::gmail::get_last_emails(10);
    ASSERT_EQ(page.mails.size(), 3u);
    for (const auto& m : page.mails)
        EXPECT_NE(m.id, QStringLiteral("gone"));
}

TEST_F(GmailClientTest, AttachmentsDownloadOnDemand)
{
    storeSignIn(QStringLiteral("valid-access"), QStringLiteral("r"), 3600);
    google->acceptAccessToken(QStringLiteral("valid-access"));
    QByteArray binary;
    for (int i = 0; i < 300; ++i)
        binary += static_cast<char>(i % 256);
    google->addAttachment(QStringLiteral("m1"), QStringLiteral("att-1"), binary);
    google->addAttachment(QStringLiteral("m1"), QStringLiteral("att-empty"), std::nullopt);

    EXPECT_EQ(mail::gmail::download_attachment(QStringLiteral("m1"), QStringLiteral("att-1")), binary);
    EXPECT_TRUE(mail::gmail::download_attachment(QStringLiteral("m1"), QStringLiteral("att-empty")).isEmpty());
}

}  // namespace
