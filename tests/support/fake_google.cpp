#include "support/fake_google.h"

#include "support/http_request.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QSet>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

namespace brv::test {

namespace {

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

QByteArray json(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

QJsonObject apiError(int code, const QString& message, const QString& status)
{
    QJsonObject e{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}, {QStringLiteral("status"), status}};
    return QJsonObject{{QStringLiteral("error"), e}};
}

QJsonObject oauthError(const QString& error, const QString& description)
{
    return QJsonObject{{QStringLiteral("error"), error}, {QStringLiteral("error_description"), description}};
}

struct Answer {
    int status = 200;
    QByteArray contentType = "application/json; charset=UTF-8";
    QByteArray body;
    QByteArray location;
    int delayMs = 0;
};

}  // namespace

struct FakeGoogle::Impl {
    struct PendingCode {
        QString challenge, redirectUri, clientId;
    };

    mutable QMutex mutex;
    int port = 0;
    std::vector<QJsonObject> messages;
    QMap<QString, QMap<QString, std::optional<QByteArray>>> attachments;
    QMap<QString, int> getDelays;
    QSet<QString> accessTokens, refreshTokens;
    QStringList issued;
    QMap<QString, PendingCode> codes;
    bool consent = true;
    int counter = 0;
    std::vector<Request> requests;
    int concurrentGets = 0, maxConcurrentGets = 0;

    bool tls = false;
    QString error;
    QString caFile;
    QSslConfiguration serverTls;
    QTemporaryDir pki;
    bool makeCertificates();

    QThread thread;
    QObject* worker = nullptr;
    QTcpServer* server = nullptr;

    // Runs in the server thread, under no lock.
    void onData(QTcpSocket* s);
    Answer handle(const Request& r);
    Answer api(const Request& r);
    Answer token(const Request& r);
    Answer authorize(const Request& r);
};

// ------------------------------------------------------------------------- server

void FakeGoogle::Impl::onData(QTcpSocket* s)
{
    const std::optional<test::RawHttpRequest> raw = test::readHttpRequest(s);
    if (!raw)
        return;
    Request r;
    r.method = raw->method;
    r.headers = raw->headers;
    r.body = raw->body;
    const QByteArray& target = raw->target;
    const int q = target.indexOf('?');
    r.path = QUrl::fromPercentEncoding(q < 0 ? target : target.left(q));
    if (q >= 0)
        r.query = QUrlQuery(QString::fromLatin1(target.mid(q + 1)));

    const bool isGet = r.path.startsWith(QLatin1String("/gmail/v1/users/me/messages/")) && !r.path.contains(QLatin1String("/attachments/"));
    {
        QMutexLocker lock(&mutex);
        requests.push_back(r);
        if (isGet) {
            ++concurrentGets;
            maxConcurrentGets = std::max(maxConcurrentGets, concurrentGets);
        }
    }
    const Answer a = handle(r);
    QPointer<QTcpSocket> sock(s);
    auto send = [this, sock, a, isGet] {
        if (isGet) {
            QMutexLocker lock(&mutex);
            --concurrentGets;
        }
        if (!sock)
            return;
        QByteArray out = "HTTP/1.1 " + QByteArray::number(a.status) + ' ' + reason(a.status) + "\r\n";
        out += "Content-Type: " + a.contentType + "\r\n";
        if (!a.location.isEmpty())
            out += "Location: " + a.location + "\r\n";
        out += "Content-Length: " + QByteArray::number(a.body.size()) + "\r\nConnection: close\r\n\r\n" + a.body;
        sock->write(out);
        sock->disconnectFromHost();
    };
    if (a.delayMs > 0)
        QTimer::singleShot(a.delayMs, s, send);
    else
        send();
}

Answer FakeGoogle::Impl::handle(const Request& r)
{
    if (r.path == QLatin1String("/o/oauth2/auth") && r.method == "GET")
        return authorize(r);
    if (r.path == QLatin1String("/token") && r.method == "POST")
        return token(r);
    if (r.path.startsWith(QLatin1String("/gmail/v1/")) && r.method == "GET")
        return api(r);
    return Answer{404, "text/plain", "Not found", {}, 0};
}

Answer FakeGoogle::Impl::authorize(const Request& r)
{
    const QUrlQuery& q = r.query;
    const auto value = [&q](const char* k) { return q.queryItemValue(QString::fromLatin1(k), QUrl::FullyDecoded); };
    if (value("client_id") != FakeGoogle::clientId() || value("response_type") != QLatin1String("code")
        || value("code_challenge_method") != QLatin1String("S256") || value("code_challenge").isEmpty()
        || value("redirect_uri").isEmpty() || value("state").isEmpty())
        return Answer{400, "text/plain", "Error 400: invalid_request", {}, 0};
    QUrl redirect(value("redirect_uri"));
    QUrlQuery back;
    QMutexLocker lock(&mutex);
    if (!consent) {
        back.addQueryItem(QStringLiteral("error"), QStringLiteral("access_denied"));
    } else {
        const QString code = QStringLiteral("4/fake-code-%1").arg(++counter);
        codes.insert(code, PendingCode{value("code_challenge"), value("redirect_uri"), value("client_id")});
        back.addQueryItem(QStringLiteral("code"), QString::fromLatin1(QUrl::toPercentEncoding(code)));
        back.addQueryItem(QStringLiteral("scope"), QString::fromLatin1(QUrl::toPercentEncoding(value("scope"))));
    }
    back.addQueryItem(QStringLiteral("state"), QString::fromLatin1(QUrl::toPercentEncoding(value("state"))));
    redirect.setQuery(back.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return Answer{302, "text/html", {}, redirect.toEncoded(), 0};
}

Answer FakeGoogle::Impl::token(const Request& r)
{
    const QUrlQuery f = r.form();
    const auto value = [&f](const char* k) { return f.queryItemValue(QString::fromLatin1(k), QUrl::FullyDecoded); };
    QMutexLocker lock(&mutex);
    if (value("client_id") != FakeGoogle::clientId() || value("client_secret") != FakeGoogle::clientSecret())
        return Answer{401, "application/json", json(oauthError(QStringLiteral("invalid_client"), QStringLiteral("Unauthorized"))), {}, 0};
    const QString grant = value("grant_type");
    QJsonObject out;
    if (grant == QLatin1String("authorization_code")) {
        const QString code = value("code");
        if (!codes.contains(code))
            return Answer{400, "application/json", json(oauthError(QStringLiteral("invalid_grant"), QStringLiteral("Malformed auth code."))), {}, 0};
        const PendingCode pending = codes.take(code);
        const QByteArray expected = QCryptographicHash::hash(value("code_verifier").toLatin1(), QCryptographicHash::Sha256)
                                        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        if (QString::fromLatin1(expected) != pending.challenge || value("code_verifier").isEmpty())
            return Answer{400, "application/json", json(oauthError(QStringLiteral("invalid_grant"), QStringLiteral("Invalid code verifier."))), {}, 0};
        if (value("redirect_uri") != pending.redirectUri)
            return Answer{400, "application/json", json(oauthError(QStringLiteral("redirect_uri_mismatch"), QStringLiteral("Bad Request"))), {}, 0};
        const QString refresh = QStringLiteral("1//fake-refresh-%1").arg(++counter);
        refreshTokens.insert(refresh);
        out.insert(QStringLiteral("refresh_token"), refresh);
    } else if (grant == QLatin1String("refresh_token")) {
        if (!refreshTokens.contains(value("refresh_token")))
            return Answer{400, "application/json", json(oauthError(QStringLiteral("invalid_grant"), QStringLiteral("Token has been expired or revoked."))), {}, 0};
    } else {
        return Answer{400, "application/json", json(oauthError(QStringLiteral("unsupported_grant_type"), QStringLiteral("Invalid grant_type: ") + grant)), {}, 0};
    }
    const QString access = QStringLiteral("ya29.fake-access-%1").arg(++counter);
    accessTokens.insert(access);
    issued << access;
    out.insert(QStringLiteral("access_token"), access);
    out.insert(QStringLiteral("expires_in"), 3599);
    out.insert(QStringLiteral("scope"), QStringLiteral("https://www.googleapis.com/auth/gmail.readonly"));
    out.insert(QStringLiteral("token_type"), QStringLiteral("Bearer"));
    return Answer{200, "application/json; charset=utf-8", json(out), {}, 0};
}

Answer FakeGoogle::Impl::api(const Request& r)
{
    QMutexLocker lock(&mutex);
    const QByteArray auth = r.headers.value("authorization");
    if (!auth.startsWith("Bearer ") || !accessTokens.contains(QString::fromUtf8(auth.mid(7))))
        return Answer{401, "application/json", json(apiError(401, QStringLiteral("Request had invalid authentication credentials."), QStringLiteral("UNAUTHENTICATED"))), {}, 0};

    const QString prefix = QStringLiteral("/gmail/v1/users/me/messages");
    const QStringList rest = r.path.mid(prefix.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!r.path.startsWith(prefix))
        return Answer{404, "application/json", json(apiError(404, QStringLiteral("Not Found"), QStringLiteral("NOT_FOUND"))), {}, 0};

    if (rest.isEmpty()) {  // messages.list
        const int max = r.query.hasQueryItem(QStringLiteral("maxResults")) ? r.query.queryItemValue(QStringLiteral("maxResults")).toInt() : 100;
        int offset = 0;
        if (r.query.hasQueryItem(QStringLiteral("pageToken"))) {
            const QString t = r.query.queryItemValue(QStringLiteral("pageToken"), QUrl::FullyDecoded);
            if (!t.startsWith(QLatin1String("page-")))
                return Answer{400, "application/json", json(apiError(400, QStringLiteral("Invalid pageToken"), QStringLiteral("INVALID_ARGUMENT"))), {}, 0};
            offset = t.mid(5).toInt();
        }
        QJsonArray listed;
        for (int i = offset; i < static_cast<int>(messages.size()) && i < offset + max; ++i) {
            const QString id = messages[static_cast<size_t>(i)].value(QStringLiteral("id")).toString();
            listed.append(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("threadId"), id}});
        }
        QJsonObject out;
        if (!listed.isEmpty())
            out.insert(QStringLiteral("messages"), listed);
        if (offset + max < static_cast<int>(messages.size()))
            out.insert(QStringLiteral("nextPageToken"), QStringLiteral("page-%1").arg(offset + max));
        out.insert(QStringLiteral("resultSizeEstimate"), static_cast<int>(listed.size()));
        return Answer{200, "application/json; charset=UTF-8", json(out), {}, 0};
    }

    const QString id = rest[0];
    if (rest.size() == 1) {  // messages.get
        for (const QJsonObject& m : messages)
            if (m.value(QStringLiteral("id")).toString() == id && !m.value(QStringLiteral("_missing")).toBool())
                return Answer{200, "application/json; charset=UTF-8", json(m), {}, getDelays.value(id, 0)};
        return Answer{404, "application/json", json(apiError(404, QStringLiteral("Requested entity was not found."), QStringLiteral("NOT_FOUND"))), {}, 0};
    }
    if (rest.size() == 3 && rest[1] == QLatin1String("attachments")) {
        const auto perMessage = attachments.value(id);
        if (!perMessage.contains(rest[2]))
            return Answer{400, "application/json", json(apiError(400, QStringLiteral("Invalid attachment token"), QStringLiteral("INVALID_ARGUMENT"))), {}, 0};
        const std::optional<QByteArray> data = perMessage.value(rest[2]);
        QJsonObject out{{QStringLiteral("size"), data ? static_cast<int>(data->size()) : 0}};
        if (data)
            out.insert(QStringLiteral("data"), FakeGoogle::base64url(*data));
        return Answer{200, "application/json; charset=UTF-8", json(out), {}, 0};
    }
    return Answer{404, "application/json", json(apiError(404, QStringLiteral("Not Found"), QStringLiteral("NOT_FOUND"))), {}, 0};
}

// ------------------------------------------------------------------------- FakeGoogle

bool FakeGoogle::Impl::makeCertificates()
{
    const auto path = [this](const char* name) { return pki.filePath(QString::fromLatin1(name)); };
    const auto run = [this](const QStringList& args) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("openssl"), args);
        if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            error = QStringLiteral("openssl: ") + QString::fromLocal8Bit(p.readAll());
            return false;
        }
        return true;
    };
    {
        QFile ext(path("ext.cnf"));
        if (!ext.open(QIODevice::WriteOnly))
            return false;
        ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                  "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n");
    }
    if (!run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", path("ca.key"),
              "-out", path("ca.pem"), "-days", "3", "-subj", "/CN=Brievon Google Test CA", "-addext",
              "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"})
        || !run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", path("server.key"),
                 "-out", path("server.csr"), "-subj", "/CN=127.0.0.1"})
        || !run({"x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key"), "-CAcreateserial",
                 "-out", path("server.pem"), "-days", "3", "-extfile", path("ext.cnf")}))
        return false;
    QFile keyFile(path("server.key"));
    if (!keyFile.open(QIODevice::ReadOnly))
        return false;
    serverTls = QSslConfiguration::defaultConfiguration();
    serverTls.setLocalCertificateChain(QSslCertificate::fromPath(path("server.pem")));
    serverTls.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec));
    serverTls.setPeerVerifyMode(QSslSocket::VerifyNone);
    caFile = path("ca.pem");
    return true;
}

FakeGoogle::FakeGoogle(bool tls) : d(std::make_unique<Impl>())
{
    d->tls = tls;
    if (tls && !d->makeCertificates()) {
        if (d->error.isEmpty())
            d->error = QStringLiteral("test certificates could not be made");
        return;
    }
    d->worker = new QObject;
    d->worker->moveToThread(&d->thread);
    QObject::connect(&d->thread, &QThread::finished, d->worker, &QObject::deleteLater);
    d->thread.start();
    Impl* impl = d.get();
    QMetaObject::invokeMethod(
        d->worker,
        [impl] {
            if (impl->tls) {
                auto* ssl = new QSslServer(impl->worker);
                ssl->setSslConfiguration(impl->serverTls);
                impl->server = ssl;
            } else {
                impl->server = new QTcpServer(impl->worker);
            }
            if (!impl->server->listen(QHostAddress::LocalHost, 0))
                impl->error = impl->server->errorString();
            impl->port = impl->server->serverPort();
            QObject::connect(impl->server, &QTcpServer::pendingConnectionAvailable, impl->worker, [impl] {
                while (QTcpSocket* s = impl->server->nextPendingConnection()) {
                    QObject::connect(s, &QTcpSocket::readyRead, s, [impl, s] { impl->onData(s); });
                    QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                    if (s->bytesAvailable() > 0)
                        impl->onData(s);
                }
            });
        },
        Qt::BlockingQueuedConnection);
}

bool FakeGoogle::ok() const { return d->error.isEmpty() && d->port > 0; }
QString FakeGoogle::error() const { return d->error; }
QString FakeGoogle::caFile() const { return d->caFile; }

FakeGoogle::~FakeGoogle()
{
    if (!d->worker)
        return;
    Impl* impl = d.get();
    QMetaObject::invokeMethod(
        d->worker,
        [impl] {
            impl->server->close();
            for (QObject* c : impl->server->children())
                if (auto* s = qobject_cast<QTcpSocket*>(c))
                    s->abort();
        },
        Qt::BlockingQueuedConnection);
    d->thread.quit();
    d->thread.wait();
}

QString FakeGoogle::baseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(d->tls ? QStringLiteral("https") : QStringLiteral("http")).arg(d->port);
}
QString FakeGoogle::authUri() const { return baseUrl() + QStringLiteral("/o/oauth2/auth"); }
QString FakeGoogle::tokenUri() const { return baseUrl() + QStringLiteral("/token"); }

QByteArray FakeGoogle::credentialsJson() const
{
    QJsonObject installed{{QStringLiteral("client_id"), clientId()},
                          {QStringLiteral("project_id"), QStringLiteral("brievon-test")},
                          {QStringLiteral("auth_uri"), authUri()},
                          {QStringLiteral("token_uri"), tokenUri()},
                          {QStringLiteral("auth_provider_x509_cert_url"), baseUrl() + QStringLiteral("/oauth2/v1/certs")},
                          {QStringLiteral("client_secret"), clientSecret()},
                          {QStringLiteral("redirect_uris"), QJsonArray{QStringLiteral("http://localhost")}}};
    return QJsonDocument(QJsonObject{{QStringLiteral("installed"), installed}}).toJson();
}

void FakeGoogle::addMessage(const QJsonObject& message)
{
    QMutexLocker lock(&d->mutex);
    d->messages.push_back(message);
}

void FakeGoogle::addAttachment(const QString& messageId, const QString& attachmentId, const std::optional<QByteArray>& data)
{
    QMutexLocker lock(&d->mutex);
    d->attachments[messageId][attachmentId] = data;
}

void FakeGoogle::setGetDelay(const QString& messageId, int ms)
{
    QMutexLocker lock(&d->mutex);
    d->getDelays[messageId] = ms;
}

void FakeGoogle::acceptAccessToken(const QString& token)
{
    QMutexLocker lock(&d->mutex);
    d->accessTokens.insert(token);
}

void FakeGoogle::acceptRefreshToken(const QString& token)
{
    QMutexLocker lock(&d->mutex);
    d->refreshTokens.insert(token);
}

void FakeGoogle::revokeAll()
{
    QMutexLocker lock(&d->mutex);
    d->accessTokens.clear();
    d->refreshTokens.clear();
}

void FakeGoogle::setConsent(bool approve)
{
    QMutexLocker lock(&d->mutex);
    d->consent = approve;
}

QStringList FakeGoogle::issuedAccessTokens() const
{
    QMutexLocker lock(&d->mutex);
    return d->issued;
}

std::vector<FakeGoogle::Request> FakeGoogle::requests() const
{
    QMutexLocker lock(&d->mutex);
    return d->requests;
}

std::vector<FakeGoogle::Request> FakeGoogle::requestsTo(const QString& pathPrefix) const
{
    std::vector<Request> out;
    for (const Request& r : requests())
        if (r.path.startsWith(pathPrefix))
            out.push_back(r);
    return out;
}

int FakeGoogle::maxConcurrentGets() const
{
    QMutexLocker lock(&d->mutex);
    return d->maxConcurrentGets;
}

QString FakeGoogle::base64url(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding));
}

QJsonObject FakeGoogle::message(const QString& id, const QList<std::pair<QString, QString>>& headers,
                                const QJsonObject& payloadBody)
{
    QJsonObject payload = payloadBody;
    QJsonArray hs;
    for (const auto& [name, value] : headers)
        hs.append(QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("value"), value}});
    payload.insert(QStringLiteral("headers"), hs);
    if (!payload.contains(QStringLiteral("partId")))
        payload.insert(QStringLiteral("partId"), QString());
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("threadId"), id},
                       {QStringLiteral("labelIds"), QJsonArray{QStringLiteral("INBOX")}},
                       {QStringLiteral("snippet"), QString()},
                       {QStringLiteral("payload"), payload}};
}

QJsonObject FakeGoogle::textPart(const QString& mimeType, const QString& text, const QString& filename)
{
    const QByteArray bytes = text.toUtf8();
    return QJsonObject{{QStringLiteral("mimeType"), mimeType},
                       {QStringLiteral("filename"), filename},
                       {QStringLiteral("body"), QJsonObject{{QStringLiteral("size"), static_cast<int>(bytes.size())},
                                                            {QStringLiteral("data"), base64url(bytes)}}}};
}

QJsonObject FakeGoogle::attachmentPart(const QString& mimeType, const QString& filename, const QString& attachmentId,
                                       std::optional<qint64> size)
{
    QJsonObject body{{QStringLiteral("attachmentId"), attachmentId}};
    if (size)
        body.insert(QStringLiteral("size"), static_cast<double>(*size));
    return QJsonObject{{QStringLiteral("mimeType"), mimeType},
                       {QStringLiteral("filename"), filename},
                       {QStringLiteral("body"), body}};
}

QJsonObject FakeGoogle::multipart(const QString& mimeType, const QList<QJsonObject>& parts)
{
    QJsonArray arr;
    for (const QJsonObject& p : parts)
        arr.append(p);
    return QJsonObject{{QStringLiteral("mimeType"), mimeType},
                       {QStringLiteral("filename"), QString()},
                       {QStringLiteral("body"), QJsonObject{{QStringLiteral("size"), 0}}},
                       {QStringLiteral("parts"), arr}};
}

// ------------------------------------------------------------------------- browser

PlainHttpAnswer plainHttpGet(const QUrl& url)
{
    PlainHttpAnswer a;
    QTcpSocket s;
    s.connectToHost(url.host() == QLatin1String("localhost") ? QStringLiteral("127.0.0.1") : url.host(),
                    static_cast<quint16>(url.port(80)));
    if (!s.waitForConnected(5000))
        return a;
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    s.write("GET " + target + " HTTP/1.1\r\nHost: " + url.authority().toLatin1() + "\r\nConnection: close\r\n\r\n");
    s.waitForBytesWritten(5000);
    QByteArray all;
    while (s.state() == QAbstractSocket::ConnectedState && s.waitForReadyRead(5000))
        all += s.readAll();
    all += s.readAll();
    const int end = all.indexOf("\r\n\r\n");
    const QList<QByteArray> lines = all.left(end < 0 ? all.size() : end).split('\n');
    a.status = lines.value(0).split(' ').value(1).toInt();
    for (const QByteArray& l : lines)
        if (l.toLower().startsWith("location:"))
            a.location = l.mid(9).trimmed();
    if (end >= 0)
        a.body = all.mid(end + 4);
    return a;
}

BrowserDialogs::~BrowserDialogs() { join(); }

void BrowserDialogs::join()
{
    for (std::thread& t : threads_)
        if (t.joinable())
            t.join();
    threads_.clear();
}

int BrowserDialogs::loopbackStatus() const { return loopbackStatus_->load(); }

bool BrowserDialogs::openUrl(const QUrl& url)
{
    const bool result = ScriptedDialogs::openUrl(url);
    if (onOpen)
        onOpen(url);
    if (mode == Mode::Stay)
        return result;
    const Mode m = mode;
    auto status = loopbackStatus_;
    threads_.emplace_back([url, m, status] {
        const PlainHttpAnswer consent = plainHttpGet(url);
        if (consent.status != 302)
            return;
        QUrl back = QUrl::fromEncoded(consent.location);
        if (m == Mode::ForeignState) {
            QUrlQuery q(back);
            q.removeAllQueryItems(QStringLiteral("state"));
            q.addQueryItem(QStringLiteral("state"), QStringLiteral("forged-state"));
            back.setQuery(q);
        }
        status->store(plainHttpGet(back).status);
    });
    return result;
}

}  // namespace brv::test
