#pragma once
#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace brv::test {

// A tiny blocking HTTP/1.1 client for tests (any thread, no event loop needed).
struct HttpReply {
    int status = -1;   // -1: no connection / no answer
    QList<std::pair<QByteArray, QByteArray>> headers;   // names in lower case
    QByteArray body;
    QByteArray header(const QByteArray& lowerName) const;
};
HttpReply httpGet(const QString& host, int port, const QByteArray& target, int timeoutMs = 5000);
// GET of an absolute http:// URL.
HttpReply httpGetUrl(const QString& url, int timeoutMs = 5000);

// A local stand-in for the Microsoft identity platform (v2.0 endpoints, any tenant) on a
// free loopback port, served on its own thread, plain HTTP:
//   GET  /<tenant>/oauth2/v2.0/authorize  records the query and answers 302 to its
//        redirect_uri with code and state (or error=access_denied, or a foreign state);
//   POST /<tenant>/oauth2/v2.0/token      authorization_code / refresh_token grants,
//        JSON answers like the real endpoint, or queued answers;
//   POST /introspect                      token=<t>: {"active":true,"email":...} for an
//        access token it issued (or registered), {"active":false} otherwise (Dovecot's
//        oauth2 passdb).
class FakeMicrosoft {
public:
    FakeMicrosoft();
    ~FakeMicrosoft();
    FakeMicrosoft(const FakeMicrosoft&) = delete;
    FakeMicrosoft& operator=(const FakeMicrosoft&) = delete;

    int port() const;
    QString authority() const;          // "http://127.0.0.1:<port>"
    QString introspectionUrl() const;   // authority + "/introspect"

    enum class AuthorizeMode { Approve, Deny, ForeignState };
    void setAuthorizeMode(AuthorizeMode m);
    // Claims put into the payload of issued id tokens (default: preferred_username = email()).
    void setIdTokenClaims(const QJsonObject& claims);
    void setEmail(const QString& email);   // mailbox login of issued access tokens
    QString email() const;
    void setExpiresIn(int seconds);        // expires_in of issued tokens (default 3599)
    void setRefreshRotates(bool on);       // refresh answers carry a new refresh_token (default true)

    // An answer returned (once, in order) instead of the normal token answer.
    struct Canned {
        int status = 200;
        QByteArray contentType = "application/json; charset=utf-8";
        QByteArray body;
    };
    void queueTokenAnswer(const Canned& c);

    // Makes an access / refresh token known without a sign-in.
    void addAccessToken(const QString& token, const QString& email);
    void addRefreshToken(const QString& token);

    struct Request {
        QByteArray method;
        QByteArray path;
        QByteArray query;                   // raw query (GET)
        QMap<QString, QString> form;        // decoded form fields (POST)
        QList<QString> formOrder;           // field names in order
        QByteArray contentType;
    };
    std::vector<Request> requests(const QByteArray& pathSuffix = {}) const;
    std::vector<Request> tokenRequests() const { return requests("/oauth2/v2.0/token"); }
    std::vector<Request> introspections() const { return requests("/introspect"); }

    // A JWT-shaped id token (unsigned) with that payload.
    static QString makeIdToken(const QJsonObject& claims);

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

}  // namespace brv::test
