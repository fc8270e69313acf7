#include "mail/gmail_http.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <memory>

#include "core/tls.h"
#include "core/paths.h"

namespace brv::mail::gmail {

namespace {

QNetworkRequest toQt(const HttpRequest& r, const QSslConfiguration& tls)
{
    QNetworkRequest q(r.url);
    q.setSslConfiguration(tls);
    q.setTransferTimeout(kHttpTimeoutMs);
    // Redirects stay on the same host, so the bearer token is never sent elsewhere.
    q.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    for (const auto& [name, value] : r.headers)
        q.setRawHeader(name, value);
    return q;
}

HttpResponse fromReply(QNetworkReply* reply)
{
    HttpResponse out;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() > 0) {
        out.status = status.toInt();
        out.body = reply->readAll();
        return out;
    }
    out.networkFailure = true;
    out.tlsFailure = reply->error() == QNetworkReply::SslHandshakeFailedError;
    out.errorText = reply->error() == QNetworkReply::OperationCanceledError
                        ? QStringLiteral("délai de réponse dépassé")
                        : reply->errorString();
    return out;
}

}  // namespace

std::vector<HttpResponse> httpRunAll(const std::vector<HttpRequest>& requests, int maxParallel,
                                     const std::function<bool(const HttpResponse&)>& stopOnFailure)
{
    std::vector<HttpResponse> results(requests.size());
    if (requests.empty())
        return results;
    if (maxParallel < 1)
        maxParallel = 1;

    const QSslConfiguration tls = core::tls_configuration();
    QNetworkAccessManager nam;
    QEventLoop loop;
    size_t next = 0;
    size_t finished = 0;
    int inFlight = 0;
    bool stopped = false;
    std::vector<QNetworkReply*> live(requests.size(), nullptr);

    std::function<void()> startMore;
    startMore = [&] {
        while (!stopped && inFlight < maxParallel && next < requests.size()) {
            const size_t i = next++;
            const HttpRequest& r = requests[i];
            const QNetworkRequest q = toQt(r, tls);
            QNetworkReply* reply = r.method == "POST" ? nam.post(q, r.body)
                                                      : nam.sendCustomRequest(q, r.method, r.body);
            live[i] = reply;
            ++inFlight;
            QObject::connect(reply, &QNetworkReply::finished, &loop, [&, i, reply] {
                live[i] = nullptr;
                --inFlight;
                ++finished;
                if (!stopped) {
                    results[i] = fromReply(reply);
                    if (stopOnFailure && stopOnFailure(results[i]))
                        stopped = true;
                }
                reply->deleteLater();
                if (stopped) {
                    const std::vector<QNetworkReply*> others = live;
                    for (QNetworkReply* other : others)
                        if (other)
                            other->abort();
                    if (inFlight == 0)
                        loop.quit();
                    return;
                }
                if (finished == requests.size()) {
                    loop.quit();
                    return;
                }
                startMore();
            });
        }
    };
    startMore();
    if (finished < requests.size() && !(stopped && inFlight == 0))
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return results;
}

HttpResponse httpRun(const HttpRequest& request) { return httpRunAll({request}, 1).front(); }

QByteArray formEncode(const QList<std::pair<QString, QString>>& fields)
{
    QByteArray out;
    for (const auto& [name, value] : fields) {
        if (!out.isEmpty())
            out += '&';
        out += QUrl::toPercentEncoding(name).replace("%20", "+") + '=' + QUrl::toPercentEncoding(value).replace("%20", "+");
    }
    return out;
}

}  // namespace brv::mail::gmail

namespace brv::mail::gmail {

namespace {

QString printablePrefix(const QByteArray& body)
{
    QString out;
    for (char c : body.left(200)) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F)
            out += QLatin1Char(c);
        else if (c == '\n' || c == '\r' || c == '\t')
            out += QLatin1Char(' ');
        else
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
    }
    return out.simplified();
}

}  // namespace

std::optional<QString> failure_text(const HttpResponse& r)
{
    if (r.networkFailure && r.tlsFailure)
        return QStringLiteral("Gmail : connexion sécurisée impossible (%1)").arg(r.errorText);
    if (r.networkFailure)
        return QStringLiteral("Gmail : réseau injoignable (%1)").arg(r.errorText);
    if (r.status >= 200 && r.status < 300)
        return std::nullopt;

    QString message;
    QJsonParseError perr{};
    const QJsonDocument doc = QJsonDocument::fromJson(r.body, &perr);
    if (perr.error == QJsonParseError::NoError && doc.isObject()) {
        const QJsonObject o = doc.object();
        const QJsonValue err = o.value(QStringLiteral("error"));
        if (err.isObject()) {
            // Gmail API: {"error": {"code": 404, "message": "...", "status": "NOT_FOUND"}}
            message = err.toObject().value(QStringLiteral("message")).toString();
            if (message.isEmpty())
                message = err.toObject().value(QStringLiteral("status")).toString();
        } else if (err.isString()) {
            // OAuth token endpoint: {"error": "invalid_grant", "error_description": "..."}
            message = err.toString();
            const QString desc = o.value(QStringLiteral("error_description")).toString();
            if (!desc.isEmpty())
                message += QStringLiteral(" : ") + desc;
        }
    }
    if (message.isEmpty())
        message = printablePrefix(r.body);
    if (message.isEmpty())
        message = QStringLiteral("(réponse vide)");
    return QStringLiteral("Gmail : %1 %2").arg(r.status).arg(message);
}

}  // namespace brv::mail::gmail
