#pragma once
#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>
#include <memory>
#include <optional>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "support/scripted_dialogs.h"

namespace brv::test {

// A local HTTP server that answers like Google's OAuth endpoints and the Gmail API v1
// (messages.list, messages.get, messages.attachments.get), on a free loopback port,
// serving on its own thread.
//
//   FakeGoogle g;
//   writeFile(configDir() + "/credentials.json", g.credentialsJson());
//   env_.set("BRIEVON_GMAIL_API_BASE", g.baseUrl());
//   g.addMessage(FakeGoogle::message("m1", {{"Subject","Bonjour"}}, FakeGoogle::textPart("text/plain","Salut")));
//
// Authorisation endpoint (GET /o/oauth2/auth): checks client_id, response_type=code,
// code_challenge_method=S256 and a challenge, then redirects (302) to redirect_uri with
// code and state (or error=access_denied when consent is refused).
// Token endpoint (POST /token): authorization_code (checks the PKCE verifier, the client
// secret and the redirect URI) and refresh_token grants; refusals answer 400 with
// {"error": "invalid_grant", "error_description": ...}.
// API calls need "Authorization: Bearer <access token>" of a token it issued or accepted.
class FakeGoogle {
public:
    // tls: serve HTTPS with a certificate for 127.0.0.1 from a fresh test CA (openssl);
    // point BRIEVON_CA_FILE at caFile() to trust it.
    explicit FakeGoogle(bool tls = false);
    ~FakeGoogle();
    bool ok() const;         // false when the server could not start (see error())
    QString error() const;
    QString caFile() const;
    FakeGoogle(const FakeGoogle&) = delete;
    FakeGoogle& operator=(const FakeGoogle&) = delete;

    QString baseUrl() const;     // http(s)://127.0.0.1:<port>
    QString authUri() const;
    QString tokenUri() const;
    static QString clientId() { return QStringLiteral("1234-test.apps.googleusercontent.com"); }
    static QString clientSecret() { return QStringLiteral("GOCSPX-test-secret"); }
    // A client-secrets file of the "installed" type pointing at this server.
    QByteArray credentialsJson() const;

    // Mailbox, in list order (newest first). Each message object carries its "id".
    void addMessage(const QJsonObject& message);
    void addAttachment(const QString& messageId, const QString& attachmentId, const std::optional<QByteArray>& data);
    // Delay before answering messages.get for that id (to shuffle completion order).
    void setGetDelay(const QString& messageId, int ms);

    // Tokens.
    void acceptAccessToken(const QString& token);
    void acceptRefreshToken(const QString& token);
    void revokeAll();
    void setConsent(bool approve);
    // Access tokens issued so far (code exchange and refresh), in order.
    QStringList issuedAccessTokens() const;

    struct Request {
        QByteArray method;
        QString path;      // decoded, without query
        QUrlQuery query;
        QMap<QByteArray, QByteArray> headers;  // lower-case names
        QByteArray body;
        QUrlQuery form() const { return QUrlQuery(QString::fromUtf8(QByteArray(body).replace('+', "%20"))); }
    };
    std::vector<Request> requests() const;
    std::vector<Request> requestsTo(const QString& pathPrefix) const;
    int maxConcurrentGets() const;

    // Message builders (Gmail's JSON shapes).
    static QJsonObject message(const QString& id, const QList<std::pair<QString, QString>>& headers,
                               const QJsonObject& payloadBody);
    static QJsonObject textPart(const QString& mimeType, const QString& text, const QString& filename = {});
    static QJsonObject attachmentPart(const QString& mimeType, const QString& filename, const QString& attachmentId,
                                      std::optional<qint64> size);
    static QJsonObject multipart(const QString& mimeType, const QList<QJsonObject>& parts);
    static QString base64url(const QByteArray& bytes);

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

// Dialogs whose browser consents like a user would: openUrl fetches the authorisation
// address from the fake server and follows its redirect to the loopback server, from a
// thread of its own (the client waits meanwhile).
class BrowserDialogs : public ScriptedDialogs {
public:
    enum class Mode { Follow, ForeignState, Stay };
    BrowserDialogs() = default;
    ~BrowserDialogs() override;
    Mode mode = Mode::Follow;
    // Called on the opening thread before the browser goes (checks of the moment).
    std::function<void(const QUrl&)> onOpen;
    bool openUrl(const QUrl& url) override;
    // HTTP status the loopback server answered to the redirect (0 before any).
    int loopbackStatus() const;
    // Waits for the browser threads.
    void join();

private:
    std::vector<std::thread> threads_;
    std::shared_ptr<std::atomic<int>> loopbackStatus_ = std::make_shared<std::atomic<int>>(0);
};

// A plain blocking HTTP/1.1 GET (no redirects followed): (status, Location header, body).
struct PlainHttpAnswer {
    int status = 0;
    QByteArray location;
    QByteArray body;
};
PlainHttpAnswer plainHttpGet(const QUrl& url);

}  // namespace brv::test
