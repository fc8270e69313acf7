#pragma once
#include <QByteArray>
#include <QString>
#include <atomic>
#include <memory>
#include <optional>

#include "core/errors.h"

namespace brv::mail {

// The outcome of an OAuth redirect to the loopback server.
struct AuthResult {
    QString code;                                // empty on an error callback
    QString state;                               // empty when absent on an error callback
    std::optional<QString> error;                // OAuth error code of an error callback
    std::optional<QString> error_description;
};

// The wait ended because the user (or the caller) asked it to stop.
class LoopbackCancelled : public core::UserError {
public:
    LoopbackCancelled() : core::UserError(QStringLiteral("Attente du navigateur annulée.")) {}
};

// Pages sent to the browser. Defaults: the Microsoft sign-in pages (ASCII HTML).
struct LoopbackPages {
    QByteArray success;
    QByteArray cancelled;
    static QByteArray page(const QString& title, const QString& line1, const QString& line2);
    static LoopbackPages microsoft();
};

// A one-shot HTTP server on the loopback interface that receives an OAuth redirect.
// It binds at construction and serves on its own thread until close() or destruction.
//
//   redirect URI rules: host = the URI's host or "localhost"; port = the URI's port or
//   5000 (0: a free port chosen by the system, read back with port()); callback path =
//   the URI's path or "/callback". The bind address is 127.0.0.1 for "localhost" and
//   "::1", else the host itself.
//
// A GET to another path gets 404 "Not found". A callback with `error` stores a result
// (empty code) and gets the cancellation page. A callback without `code` or `state`
// gets 400 "Missing code/state" and is not stored. Otherwise the result is stored and the
// success page is sent. Nothing is logged. Binding failure: core::UserError with the
// system's error text.
class LoopbackServer {
public:
    explicit LoopbackServer(const QString& redirect_uri, LoopbackPages pages = LoopbackPages::microsoft());
    ~LoopbackServer();   // close()
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    QString bindAddress() const;
    int port() const;                     // the bound port
    QString callbackPath() const;
    // "http://<host>:<bound port><path>" (the URI to register when the port was 0).
    QString redirectUri() const;

    // Waits for a stored result, checking every 0.1 s, for max(floor, timeout_sec) seconds
    // (floor: 5 s). Time-out: core::UserError "Timeout attente callback OAuth".
    // cancel: checked at each poll; when it becomes true, LoopbackCancelled.
    // The server is closed in every case before returning.
    AuthResult wait(double timeout_sec, const std::atomic<bool>* cancel = nullptr);

    // A result already stored, if any (no wait).
    std::optional<AuthResult> result() const;

    // Stops serving and closes the listening socket and open connections. Idempotent.
    void close();

    static constexpr double kMinimumWaitSec = 5.0;
    static constexpr int kPollMs = 100;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Binds on the redirect URI, waits as LoopbackServer::wait does, always closes.
AuthResult run_loopback_server(const QString& redirect_uri, double timeout_sec = 180,
                               const std::atomic<bool>* cancel = nullptr,
                               LoopbackPages pages = LoopbackPages::microsoft());

}  // namespace brv::mail
