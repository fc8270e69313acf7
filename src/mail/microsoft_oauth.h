#pragma once
#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <atomic>
#include <optional>
#include <utility>

#include "mail/oauth_loopback.h"

namespace brv::mail {

// Microsoft identity platform (v2.0 endpoints), public client with PKCE (S256).
// Failures are core::UserError with the texts below.

inline const QString TENANT_COMMON = QStringLiteral("common");
inline const QString DEFAULT_REDIRECT_URI = QStringLiteral("http://localhost:8400/callback");
inline const QString MS_IMAP_SCOPE = QStringLiteral("https://outlook.office.com/IMAP.AccessAsUser.All");
// offline_access, openid, profile, IMAP.
const QStringList& DEFAULT_SCOPES();
// openid, profile, email, offline_access, IMAP (the sign-in).
const QStringList& SIGNIN_SCOPES();
// offline_access, IMAP (the mailbox and the connection test).
const QStringList& MAILBOX_SCOPES();

inline constexpr int MS_HTTP_TIMEOUT_SEC = 30;
inline constexpr int MS_VALIDITY_MARGIN_SEC = 60;
inline constexpr int MS_SIGNIN_WAIT_SEC = 180;

// The authority (scheme and host): the setting BRIEVON_MS_AUTHORITY, trailing "/" removed,
// else https://login.microsoftonline.com.
QString ms_authority();

// (code verifier: 86 base64url characters, code challenge: 43).
std::pair<QString, QString> generate_pkce_pair();
// base64url of 18 random bytes (24 characters).
QString generate_state();

QString build_authorize_url(const QString& client_id, const QString& redirect_uri = DEFAULT_REDIRECT_URI,
                            const QString& tenant = TENANT_COMMON, const QStringList& scopes = {},
                            const std::optional<QString>& state = std::nullopt,
                            const std::optional<QString>& code_challenge = std::nullopt,
                            const std::optional<QString>& prompt = std::nullopt);
QString build_token_endpoint(const QString& tenant = TENANT_COMMON);

// The loopback wait with the Microsoft pages (see oauth_loopback.h).
AuthResult run_loopback_server_ms(const QString& redirect_uri = DEFAULT_REDIRECT_URI, double timeout_sec = MS_SIGNIN_WAIT_SEC,
                                  const std::atomic<bool>* cancel = nullptr);

// A token record: the JSON object of the token endpoint plus the stamps
// _obtained_at, _expires_at, _tenant_used.
using TokenRecord = QJsonObject;

TokenRecord exchange_code_for_tokens(const QString& client_id, const QString& code, const QString& code_verifier,
                                     const QString& redirect_uri = DEFAULT_REDIRECT_URI,
                                     const QString& tenant = TENANT_COMMON, const QStringList& scopes = {});
TokenRecord refresh_access_token(const QString& client_id, const QString& refresh_token,
                                 const QString& redirect_uri = DEFAULT_REDIRECT_URI,
                                 const QString& tenant = TENANT_COMMON, const QStringList& scopes = {});
bool token_is_valid(const TokenRecord& tokens, int leeway_sec = MS_VALIDITY_MARGIN_SEC);
TokenRecord ensure_valid_access_token(const QString& client_id, const TokenRecord& tokens,
                                      const QString& redirect_uri = DEFAULT_REDIRECT_URI,
                                      const QString& tenant = TENANT_COMMON, const QStringList& scopes = {});

// ---- application side: the token store and the process-wide state

// The Microsoft side of the session: the current token record (empty before any sign-in
// or load) and the address found at the last sign-in. Held in memory only (the secret
// store keeps the saved copy); guarded: readable and writable from any thread.
class MicrosoftSession {
public:
    TokenRecord tokens() const;
    // The token values are also handed to the log, which masks them wherever they show up.
    void setTokens(const TokenRecord& tokens);
    std::optional<QString> emailUsed() const;
    void setEmailUsed(const std::optional<QString>& email);
    void clear();

private:
    mutable QMutex mutex_;
    TokenRecord tokens_;
    std::optional<QString> emailUsed_;
};
// The one Microsoft session of the process (cleared by reset_ms_state()).
MicrosoftSession& microsoftSession();

// Shorthands for microsoftSession()'s accessors.
TokenRecord MS_TOKENS();
void set_MS_TOKENS(const TokenRecord& tokens);
std::optional<QString> MS_EMAIL_USED();
void set_MS_EMAIL_USED(const std::optional<QString>& email);
// Forgets both (tests, new process state).
void reset_ms_state();

QString _ms_get_client_id();
QString _ms_extract_email_from_id_token(const QString& id_token);
// What a save did: the token record stored in the secret store, or why not (the secret
// store's text: "Keychain set_password failed: …"). The address is written either way.
struct MsSaveOutcome {
    bool tokensStored = false;
    QString keychainError;
};
MsSaveOutcome _ms_save_auth(const QString& email, const TokenRecord& tokens);
std::pair<QString, TokenRecord> _ms_load_auth();
// The same, but a secret store that cannot be reached throws KeychainUnavailable (the
// mailbox reader says so rather than "Token expiré").
std::pair<QString, TokenRecord> _ms_load_auth_or_throw();
bool _ms_token_valid(const QJsonValue& tokens, int skew_sec = MS_VALIDITY_MARGIN_SEC);
// Refreshes the mailbox token. The new record (keeping refresh_token when the answer has
// none) becomes MS_TOKENS and is saved in the secret store at once. A grant Microsoft no
// longer honours (expired, revoked) fails with MS_SIGNIN_AGAIN_TEXT.
TokenRecord _ms_refresh_tokens(const QString& refresh_token, const QString& client_id, const QStringList& scopes);
inline const QString MS_SIGNIN_AGAIN_TEXT =
    QStringLiteral("Connexion Microsoft expirée ou révoquée. Refaire 🟦 Microsoft (menu « Configurer Microsoft »).");
qint64 _ms_now_ts();

// Account of the token record in the secret store.
inline const QString MS_TOKENS_ACCOUNT = QStringLiteral("microsoft_tokens");

}  // namespace brv::mail
