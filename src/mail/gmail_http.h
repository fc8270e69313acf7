#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace brv::mail::gmail {

// Blocking HTTP for the Gmail client. Each call makes its own QNetworkAccessManager in the
// calling thread and waits in a local event loop, so it works on the UI thread and on a
// worker thread alike. TLS peers are verified against the system trust store plus the
// certificates of BRIEVON_CA_FILE when that setting names a PEM file.

struct HttpRequest {
    QByteArray method = "GET";   // GET or POST
    QUrl url;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
};

struct HttpResponse {
    int status = 0;             // HTTP status; 0 when no answer came
    QByteArray body;
    bool networkFailure = false;  // no HTTP answer at all (refused, unreachable, TLS, time-out)
    bool tlsFailure = false;      // among those: the peer's certificate was not accepted
    QString errorText;          // the transport's error text when networkFailure
};

// Transfer time-out of every request, in milliseconds.
inline constexpr int kHttpTimeoutMs = 30000;

// Runs the requests with at most maxParallel in flight and returns the answers in the
// order of the requests. When stopOnFailure(answer) holds for an answer, the requests not
// yet finished are abandoned (their answers stay default) and the call returns.
std::vector<HttpResponse> httpRunAll(const std::vector<HttpRequest>& requests, int maxParallel,
                                     const std::function<bool(const HttpResponse&)>& stopOnFailure = {});

HttpResponse httpRun(const HttpRequest& request);

// application/x-www-form-urlencoded body (UTF-8, spaces as "+").
QByteArray formEncode(const QList<std::pair<QString, QString>>& fields);

}  // namespace brv::mail::gmail

namespace brv::mail::gmail {

// The user-facing text of a failed answer, or nothing when the answer is a success (2xx):
// "Gmail : réseau injoignable (<detail>)" without an answer ("Gmail : connexion sécurisée
// impossible (<detail>)" when the TLS handshake failed), else "Gmail : <status> <message>"
// with the message the server gave (Gmail API error.message, OAuth "error : error_description").
std::optional<QString> failure_text(const HttpResponse& r);

}  // namespace brv::mail::gmail
