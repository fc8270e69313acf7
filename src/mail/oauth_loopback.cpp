#include "mail/oauth_loopback.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>
#include <cmath>

namespace brv::mail {

QByteArray LoopbackPages::page(const QString& title, const QString& line1, const QString& line2)
{
    const QString html = QStringLiteral("<!doctype html><html><head><meta charset=\"utf-8\"><title>%1</title></head>"
                                        "<body><h3>%1</h3><p>%2</p><p>%3</p></body></html>")
                             .arg(title, line1, line2);
    return html.toUtf8();
}

LoopbackPages LoopbackPages::microsoft()
{
    const QString title = QStringLiteral("Tavel Raderi");
    return {page(title, QStringLiteral("Connexion Microsoft reussie."),
                 QStringLiteral("Vous pouvez fermer cette fenetre et revenir dans l'application.")),
            page(title, QStringLiteral("Connexion Microsoft annulee / erreur."),
                 QStringLiteral("Vous pouvez fermer cette fenetre."))};
}

namespace {

constexpr int kMaxRequestBytes = 64 * 1024;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    default: return "Not Implemented";
    }
}

QByteArray httpResponse(int status, const QByteArray& contentType, const QByteArray& body)
{
    QByteArray r = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    r += "Content-Type: " + contentType + "\r\n";
    r += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    r += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
    r += body;
    return r;
}

// First value of a query parameter, form-decoded ("+" is a space); empty counts as absent.
std::optional<QString> firstValue(const QUrlQuery& q, const QString& key)
{
    if (!q.hasQueryItem(key))
        return std::nullopt;
    const QString v = q.queryItemValue(key, QUrl::FullyDecoded);
    if (v.isEmpty())
        return std::nullopt;
    return v;
}

}  // namespace

// Lives in the server thread: owns the listening socket and the connections.
class LoopbackWorker : public QObject {
public:
    using Store = std::function<void(const AuthResult&)>;
    LoopbackWorker(QString path, LoopbackPages pages, Store store)
        : path_(std::move(path)), pages_(std::move(pages)), store_(std::move(store))
    {
    }

    bool listen(const QHostAddress& addr, quint16 port, QString* error)
    {
        server_ = new QTcpServer(this);
        if (!server_->listen(addr, port)) {
            *error = server_->errorString();
            delete server_;
            server_ = nullptr;
            return false;
        }
        connect(server_, &QTcpServer::newConnection, this, [this] { accept(); });
        return true;
    }
    int port() const { return server_ ? server_->serverPort() : -1; }

    void shutdown()
    {
        if (server_) {
            server_->close();
            delete server_;
            server_ = nullptr;
        }
        const auto socks = findChildren<QTcpSocket*>();
        for (QTcpSocket* s : socks) {
            s->abort();
            delete s;
        }
    }

private:
    void accept()
    {
        while (server_ && server_->hasPendingConnections()) {
            QTcpSocket* s = server_->nextPendingConnection();
            s->setParent(this);
            connect(s, &QTcpSocket::readyRead, this, [this, s] { onData(s); });
            connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        }
    }

    void onData(QTcpSocket* s)
    {
        QByteArray buf = s->property("brv_buf").toByteArray() + s->readAll();
        if (buf.size() > kMaxRequestBytes) {
            s->abort();
            s->deleteLater();
            return;
        }
        const int end = buf.indexOf("\r\n\r\n");
        if (end < 0) {
            s->setProperty("brv_buf", buf);
            return;
        }
        s->setProperty("brv_buf", QByteArray());
        const QByteArray requestLine = buf.left(buf.indexOf("\r\n"));
        const QList<QByteArray> parts = requestLine.split(' ');
        if (parts.size() < 2) {
            reply(s, 400, "text/plain; charset=utf-8", "Bad request");
            return;
        }
        if (parts[0] != "GET") {
            reply(s, 501, "text/plain; charset=utf-8", "Unsupported method");
            return;
        }
        handleGet(s, parts[1]);
    }

    void handleGet(QTcpSocket* s, const QByteArray& target)
    {
        const int qpos = target.indexOf('?');
        const QByteArray rawPath = qpos < 0 ? target : target.left(qpos);
        QByteArray rawQuery = qpos < 0 ? QByteArray() : target.mid(qpos + 1);
        const int hash = rawQuery.indexOf('#');
        if (hash >= 0)
            rawQuery.truncate(hash);
        const QString path = QUrl::fromPercentEncoding(rawPath);
        if (path != path_) {
            reply(s, 404, "text/plain; charset=utf-8", "Not found");
            return;
        }
        rawQuery.replace('+', "%20");
        const QUrlQuery q(QString::fromLatin1(rawQuery));
        const auto code = firstValue(q, QStringLiteral("code"));
        const auto state = firstValue(q, QStringLiteral("state"));
        const auto error = firstValue(q, QStringLiteral("error"));
        const auto desc = firstValue(q, QStringLiteral("error_description"));
        if (error) {
            reply(s, 200, "text/html; charset=utf-8", pages_.cancelled);
            store_(AuthResult{QString(), state.value_or(QString()), error, desc});
            return;
        }
        if (!code || !state) {
            reply(s, 400, "text/plain; charset=utf-8", "Missing code/state");
            return;
        }
        reply(s, 200, "text/html; charset=utf-8", pages_.success);
        store_(AuthResult{*code, *state, std::nullopt, std::nullopt});
    }

    static void reply(QTcpSocket* s, int status, const QByteArray& type, const QByteArray& body)
    {
        s->write(httpResponse(status, type, body));
        s->flush();
        if (s->bytesToWrite() > 0)
            s->waitForBytesWritten(1000);
        s->disconnectFromHost();
    }

    QString path_;
    LoopbackPages pages_;
    Store store_;
    QTcpServer* server_ = nullptr;
};

struct LoopbackServer::Impl {
    QString host;
    QString bindAddr;
    QString path;
    int port = -1;
    QThread thread;
    LoopbackWorker* worker = nullptr;
    mutable QMutex mutex;
    std::optional<AuthResult> slot;
    bool closed = false;
};

LoopbackServer::LoopbackServer(const QString& redirect_uri, LoopbackPages pages) : d(std::make_unique<Impl>())
{
    const QUrl url(redirect_uri);
    d->host = url.host().isEmpty() ? QStringLiteral("localhost") : url.host();
    const int wantedPort = url.port(5000);
    d->path = url.path().isEmpty() ? QStringLiteral("/callback") : url.path();
    d->bindAddr = (d->host == QLatin1String("localhost") || d->host == QLatin1String("::1")) ? QStringLiteral("127.0.0.1")
                                                                                             : d->host;
    QHostAddress addr;
    if (!addr.setAddress(d->bindAddr))
        throw core::UserError(QStringLiteral("Adresse de rappel invalide : %1").arg(d->bindAddr));

    Impl* impl = d.get();
    d->worker = new LoopbackWorker(d->path, std::move(pages), [impl](const AuthResult& r) {
        QMutexLocker lock(&impl->mutex);
        if (!impl->slot)
            impl->slot = r;
    });
    d->worker->moveToThread(&d->thread);
    QObject::connect(&d->thread, &QThread::finished, d->worker, &QObject::deleteLater);
    d->thread.setObjectName(QStringLiteral("oauth-loopback"));
    d->thread.start();

    bool ok = false;
    QString err;
    int bound = -1;
    LoopbackWorker* w = d->worker;
    QMetaObject::invokeMethod(
        w,
        [&] {
            ok = w->listen(addr, static_cast<quint16>(wantedPort), &err);
            bound = w->port();
        },
        Qt::BlockingQueuedConnection);
    if (!ok) {
        close();
        throw core::UserError(err.isEmpty() ? QStringLiteral("Impossible d'écouter sur %1:%2").arg(d->bindAddr).arg(wantedPort)
                                            : err);
    }
    d->port = bound;
}

LoopbackServer::~LoopbackServer() { close(); }

QString LoopbackServer::bindAddress() const { return d->bindAddr; }
int LoopbackServer::port() const { return d->port; }
QString LoopbackServer::callbackPath() const { return d->path; }

QString LoopbackServer::redirectUri() const
{
    QUrl u;
    u.setScheme(QStringLiteral("http"));
    u.setHost(d->host);
    u.setPort(d->port);
    u.setPath(d->path);
    return u.toString();
}

std::optional<AuthResult> LoopbackServer::result() const
{
    QMutexLocker lock(&d->mutex);
    return d->slot;
}

void LoopbackServer::close()
{
    if (d->closed)
        return;
    d->closed = true;
    if (d->thread.isRunning()) {
        LoopbackWorker* w = d->worker;
        QMetaObject::invokeMethod(w, [w] { w->shutdown(); }, Qt::BlockingQueuedConnection);
        d->thread.quit();
        d->thread.wait();
    }
    d->worker = nullptr;
}

AuthResult LoopbackServer::wait(double timeout_sec, const std::atomic<bool>* cancel)
{
    struct Closer {
        LoopbackServer* s;
        ~Closer() { s->close(); }
    } closer{this};
    const double seconds = std::max(kMinimumWaitSec, std::isfinite(timeout_sec) ? timeout_sec : kMinimumWaitSec);
    QElapsedTimer clock;
    clock.start();
    const qint64 deadlineMs = static_cast<qint64>(seconds * 1000.0);
    for (;;) {
        if (auto r = result())
            return *r;
        if (cancel && cancel->load())
            throw LoopbackCancelled();
        if (clock.elapsed() >= deadlineMs)
            throw core::UserError(QStringLiteral("Timeout attente callback OAuth"));
        QThread::msleep(kPollMs);
    }
}

AuthResult run_loopback_server(const QString& redirect_uri, double timeout_sec, const std::atomic<bool>* cancel,
                               LoopbackPages pages)
{
    LoopbackServer server(redirect_uri, std::move(pages));
    return server.wait(timeout_sec, cancel);
}

}  // namespace brv::mail
