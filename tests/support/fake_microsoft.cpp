#include "support/fake_microsoft.h"

#include "support/http_request.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QMetaObject>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

namespace brv::test {

// ---------------------------------------------------------------- client

QByteArray HttpReply::header(const QByteArray& lowerName) const
{
    for (const auto& [n, v] : headers)
        if (n == lowerName)
            return v;
    return {};
}

HttpReply httpGet(const QString& host, int port, const QByteArray& target, int timeoutMs)
{
    HttpReply out;
    if (port <= 0)
        return out;
    QTcpSocket s;
    s.connectToHost(host, static_cast<quint16>(port));
    if (!s.waitForConnected(timeoutMs))
        return out;
    s.write("GET " + target + " HTTP/1.1\r\nHost: " + host.toUtf8() + ':' + QByteArray::number(port)
            + "\r\nConnection: close\r\n\r\n");
    s.waitForBytesWritten(timeoutMs);
    QByteArray data;
    while (s.state() == QAbstractSocket::ConnectedState && s.waitForReadyRead(timeoutMs))
        data += s.readAll();
    data += s.readAll();
    const int end = data.indexOf("\r\n\r\n");
    if (end < 0)
        return out;
    const QList<QByteArray> lines = data.left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    out.status = first.value(1).toInt();
    for (int i = 1; i < lines.size(); ++i) {
        const int c = lines[i].indexOf(':');
        if (c > 0)
            out.headers.append({lines[i].left(c).trimmed().toLower(), lines[i].mid(c + 1).trimmed()});
    }
    out.body = data.mid(end + 4);
    return out;
}

HttpReply httpGetUrl(const QString& url, int timeoutMs)
{
    const QUrl u(url);
    QByteArray target = u.path(QUrl::FullyEncoded).toUtf8();
    if (target.isEmpty())
        target = "/";
    if (u.hasQuery())
        target += '?' + u.query(QUrl::FullyEncoded).toUtf8();
    return httpGet(u.host(), u.port(80), target, timeoutMs);
}

// ---------------------------------------------------------------- server

namespace {

QByteArray b64url(const QByteArray& b)
{
    return b.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    default: return "Error";
    }
}

}  // namespace

struct FakeMicrosoft::Impl {
    mutable std::mutex m;
    AuthorizeMode mode = AuthorizeMode::Approve;
    std::optional<QJsonObject> claims;
    QString email = QStringLiteral("alice@example.test");
    int expiresIn = 3599;
    bool rotate = true;
    std::deque<Canned> canned;
    QMap<QString, QString> accessTokens;   // token -> email
    QSet<QString> refreshTokens;
    QMap<QString, QString> codes;          // code -> scope
    std::vector<Request> log;
    int counter = 0;

    QThread thread;
    QObject* host = nullptr;
    QTcpServer* server = nullptr;
    int port = -1;

    QString next(const char* prefix)
    {
        return QString::fromLatin1(prefix) + QString::number(++counter) + QLatin1Char('-')
               + QUuid::createUuid().toString(QUuid::Id128).left(12);
    }

    QJsonObject tokenAnswer(const QString& scope, bool withIdToken, bool withRefresh)
    {
        QJsonObject o;
        o.insert(QStringLiteral("token_type"), QStringLiteral("Bearer"));
        o.insert(QStringLiteral("scope"), scope);
        o.insert(QStringLiteral("expires_in"), expiresIn);
        o.insert(QStringLiteral("ext_expires_in"), expiresIn);
        const QString at = next("at");
        accessTokens.insert(at, email);
        o.insert(QStringLiteral("access_token"), at);
        if (withRefresh) {
            const QString rt = next("rt");
            refreshTokens.insert(rt);
            o.insert(QStringLiteral("refresh_token"), rt);
        }
        if (withIdToken) {
            QJsonObject c = claims.value_or(QJsonObject{{QStringLiteral("preferred_username"), email}});
            c.insert(QStringLiteral("tid"), QStringLiteral("9188040d-6c67-4c5b-b112-36a304b66dad"));
            o.insert(QStringLiteral("id_token"), makeIdToken(c));
        }
        return o;
    }

    static QByteArray response(int status, const QByteArray& type, const QByteArray& body,
                               const QByteArray& extraHeaders = {})
    {
        QByteArray r = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) + "\r\n";
        if (!type.isEmpty())
            r += "Content-Type: " + type + "\r\n";
        r += extraHeaders;
        r += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        return r;
    }
    static QByteArray json(int status, const QJsonObject& o)
    {
        return response(status, "application/json; charset=utf-8", QJsonDocument(o).toJson(QJsonDocument::Compact));
    }
    static QByteArray oauthError(const QString& error, const QString& desc)
    {
        return json(400, {{QStringLiteral("error"), error}, {QStringLiteral("error_description"), desc}});
    }

    QByteArray handle(Request& req)
    {
        std::lock_guard<std::mutex> lock(m);
        log.push_back(req);
        if (req.method == "GET" && req.path.endsWith("/oauth2/v2.0/authorize"))
            return authorize(req);
        if (req.method == "POST" && req.path.endsWith("/oauth2/v2.0/token"))
            return token(req);
        if (req.method == "POST" && req.path == "/introspect") {
            const QString t = req.form.value(QStringLiteral("token"));
            if (accessTokens.contains(t))
                return json(200, {{QStringLiteral("active"), true}, {QStringLiteral("email"), accessTokens.value(t)}});
            return json(200, {{QStringLiteral("active"), false}});
        }
        return response(404, "text/plain", "Not found");
    }

    QByteArray authorize(const Request& req)
    {
        const QUrlQuery q(QString::fromLatin1(QByteArray(req.query).replace('+', "%20")));
        QUrl target(q.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
        const QString state = q.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
        QUrlQuery back;
        if (mode == AuthorizeMode::Deny) {
            back.addQueryItem(QStringLiteral("error"), QStringLiteral("access_denied"));
            back.addQueryItem(QStringLiteral("error_description"),
                              QStringLiteral("AADSTS65004: User declined to consent to access the app."));
            back.addQueryItem(QStringLiteral("state"), state);
        } else {
            const QString code = next("code");
            codes.insert(code, q.queryItemValue(QStringLiteral("scope"), QUrl::FullyDecoded));
            back.addQueryItem(QStringLiteral("code"), code);
            back.addQueryItem(QStringLiteral("state"), mode == AuthorizeMode::ForeignState ? QStringLiteral("not-yours") : state);
        }
        target.setQuery(back);
        return response(302, "text/plain", "", "Location: " + target.toString(QUrl::FullyEncoded).toUtf8() + "\r\n");
    }

    QByteArray token(const Request& req)
    {
        if (!canned.empty()) {
            Canned c = canned.front();
            canned.pop_front();
            return response(c.status, c.contentType, c.body);
        }
        const QString grant = req.form.value(QStringLiteral("grant_type"));
        const QString scope = req.form.value(QStringLiteral("scope"));
        if (req.form.value(QStringLiteral("client_id")).isEmpty())
            return oauthError(QStringLiteral("invalid_request"), QStringLiteral("AADSTS900144: The request body must contain the following parameter: 'client_id'."));
        if (grant == QLatin1String("authorization_code")) {
            const QString code = req.form.value(QStringLiteral("code"));
            if (!codes.contains(code))
                return oauthError(QStringLiteral("invalid_grant"), QStringLiteral("AADSTS70000: The provided authorization code is invalid."));
            codes.remove(code);
            if (req.form.value(QStringLiteral("code_verifier")).isEmpty())
                return oauthError(QStringLiteral("invalid_grant"), QStringLiteral("AADSTS50148: The code_verifier does not match."));
            return json(200, tokenAnswer(scope, true, true));
        }
        if (grant == QLatin1String("refresh_token")) {
            const QString rt = req.form.value(QStringLiteral("refresh_token"));
            if (!refreshTokens.contains(rt))
                return oauthError(QStringLiteral("invalid_grant"), QStringLiteral("AADSTS70008: The refresh token has expired."));
            return json(200, tokenAnswer(scope, false, rotate));
        }
        return oauthError(QStringLiteral("unsupported_grant_type"), QStringLiteral("AADSTS70003: unsupported grant type."));
    }

    void onData(QTcpSocket* s)
    {
        const std::optional<test::RawHttpRequest> raw = test::readHttpRequest(s);
        if (!raw)
            return;
        Request req;
        req.method = raw->method;
        const QByteArray& target = raw->target;
        const int qm = target.indexOf('?');
        req.path = qm < 0 ? target : target.left(qm);
        req.query = qm < 0 ? QByteArray() : target.mid(qm + 1);
        req.contentType = raw->headers.value("content-type");
        const QByteArray& body = raw->body;
        for (const QByteArray& pair : body.split('&')) {
            if (pair.isEmpty())
                continue;
            const int eq = pair.indexOf('=');
            QByteArray k = eq < 0 ? pair : pair.left(eq);
            QByteArray v = eq < 0 ? QByteArray() : pair.mid(eq + 1);
            k.replace('+', ' ');
            v.replace('+', ' ');
            const QString key = QUrl::fromPercentEncoding(k);
            req.formOrder.append(key);
            req.form.insert(key, QUrl::fromPercentEncoding(v));
        }
        s->write(handle(req));
        s->flush();
        s->disconnectFromHost();
    }
};

FakeMicrosoft::FakeMicrosoft() : d(std::make_unique<Impl>())
{
    d->host = new QObject;
    d->host->moveToThread(&d->thread);
    QObject::connect(&d->thread, &QThread::finished, d->host, &QObject::deleteLater);
    d->thread.start();
    Impl* impl = d.get();
    QMetaObject::invokeMethod(
        d->host,
        [impl] {
            impl->server = new QTcpServer(impl->host);
            impl->server->listen(QHostAddress::LocalHost, 0);
            impl->port = impl->server->serverPort();
            QObject::connect(impl->server, &QTcpServer::newConnection, impl->host, [impl] {
                while (QTcpSocket* s = impl->server->nextPendingConnection()) {
                    QObject::connect(s, &QTcpSocket::readyRead, s, [impl, s] { impl->onData(s); });
                    QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                }
            });
        },
        Qt::BlockingQueuedConnection);
}

FakeMicrosoft::~FakeMicrosoft()
{
    Impl* impl = d.get();
    QMetaObject::invokeMethod(
        d->host, [impl] { impl->server->close(); }, Qt::BlockingQueuedConnection);
    d->thread.quit();
    d->thread.wait();
}

int FakeMicrosoft::port() const { return d->port; }
QString FakeMicrosoft::authority() const { return QStringLiteral("http://127.0.0.1:%1").arg(d->port); }
QString FakeMicrosoft::introspectionUrl() const { return authority() + QStringLiteral("/introspect"); }

void FakeMicrosoft::setAuthorizeMode(AuthorizeMode m)
{
    std::lock_guard<std::mutex> lock(d->m);
    d->mode = m;
}
void FakeMicrosoft::setIdTokenClaims(const QJsonObject& claims)
{
    std::lock_guard<std::mutex> lock(d->m);
    d->claims = claims;
}
void FakeMicrosoft::setEmail(const QString& email)
{
    std::lock_guard<std::mutex> lock(d->m);
    d->email = email;
}
QString FakeMicrosoft::email() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->email;
}
void FakeMicrosoft::setExpiresIn(int seconds)
{
    std::lock_guard<std::mutex> lock(d->m);
    d->expiresIn = seconds;
}
void FakeMicrosoft::setRefreshRotates(bool on)
{
    std::lock_guard<std::mutex> lock(d->m);
    d->rotate = on;
}
void FakeMicrosoft::queueTokenAnswer(const Canned& c)
{
    std::lock_guard<std::mutex> lock(d->m);
    d->canned.push_back(c);
}
void FakeMicrosoft::addAccessToken(const QString& token, const QString& email)
{
    std::lock_guard<std::mutex> lock(d->m);
    d->accessTokens.insert(token, email);
}
void FakeMicrosoft::addRefreshToken(const QString& token)
{
    std::lock_guard<std::mutex> lock(d->m);
    d->refreshTokens.insert(token);
}

std::vector<FakeMicrosoft::Request> FakeMicrosoft::requests(const QByteArray& pathSuffix) const
{
    std::lock_guard<std::mutex> lock(d->m);
    std::vector<Request> out;
    for (const Request& r : d->log)
        if (pathSuffix.isEmpty() || r.path.endsWith(pathSuffix))
            out.push_back(r);
    return out;
}

QString FakeMicrosoft::makeIdToken(const QJsonObject& claims)
{
    const QByteArray header = b64url(R"({"alg":"RS256","typ":"JWT","kid":"test"})");
    const QByteArray payload = b64url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    return QString::fromLatin1(header + '.' + payload + '.' + b64url("signature"));
}

}  // namespace brv::test
