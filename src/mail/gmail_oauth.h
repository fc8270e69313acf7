#pragma once
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>
#include <utility>

#include "core/errors.h"

namespace brv::mail::gmail {

// The read-only scope, the only one the client asks for.
inline const QString GMAIL_READONLY_SCOPE = QStringLiteral("https://www.googleapis.com/auth/gmail.readonly");
// Secret store account of the signed-in user's tokens (service "Brievon").
inline const QString TOKEN_SECRET_ACCOUNT = QStringLiteral("gmail_token");
// How long the browser authorisation waits for the redirect.
inline constexpr double kAuthorizationWaitSec = 180;
// An access token this close to its expiry counts as expired.
inline constexpr int kExpirySkewSec = 60;

// The OAuth client of the application, from Google's client-secrets JSON
// ("installed", or "web", with client_id, client_secret, auth_uri, token_uri).
struct GoogleClient {
    QString client_id;
    QString client_secret;
    QString auth_uri;
    QString token_uri;
};
// Throws core::UserError when the file cannot be read or is not a client file.
GoogleClient load_client_file(const QString& path);
// The client of that file, or nothing when it is missing, unreadable or has no client id.
std::optional<GoogleClient> try_load_client_file(const QString& path);

// The signed-in user's credentials. access/refresh tokens and the client secret are
// secrets: they live in the secret store; the token file keeps the rest.
struct GmailCredentials {
    QString token;                      // access token
    QString refresh_token;
    std::optional<QDateTime> expiry;    // UTC; nothing: no expiry given
    QString client_id;
    QString client_secret;
    QString token_uri;
    QStringList scopes;

    // An access token that has not expired (within kExpirySkewSec).
    bool valid(const QDateTime& nowUtc = QDateTime::currentDateTimeUtc()) const;
};

// Files of the configuration folder.
QString gmail_config_dir();        // BRIEVON_CONFIG, else BRIEVON_BASE/config, else ~/Brievon_Home/config (created)
QString gmail_credentials_path();  // GMAIL_CREDENTIALS_PATH, else credentials.json in that folder
QString gmail_token_path();        // gmail_token.dat in that folder

// The stored credentials; nothing when the token file is missing or cannot be read, or
// the secret store holds no tokens for it. A secret store that cannot be reached throws
// KeychainUnavailable (mail/secrets_store.h): the tokens may well be there.
std::optional<GmailCredentials> load_credentials(const QString& tokenPath);
// Throws KeychainUnavailable when the secret store cannot be reached (before a sign-in
// whose tokens it could not keep).
void check_secret_store();
// Writes the tokens to the secret store, then the token file (owner-only). Throws
// core::UserError when either cannot be written.
void save_credentials(const QString& tokenPath, const GmailCredentials& creds);

// Google no longer honours the stored grant (invalid_grant): only a new authorisation helps.
inline const QString GMAIL_RECONNECT_TEXT = QStringLiteral(
    "Gmail : l'autorisation n'est plus valable (retirée ou expirée).\n\n"
    "Reconnecte Gmail : « Configurer Gmail » puis « 🌐 Autoriser Gmail ».");
class GmailGrantRefused : public core::UserError {
public:
    GmailGrantRefused() : core::UserError(GMAIL_RECONNECT_TEXT, QStringLiteral("token endpoint: invalid_grant")) {}
};

// Refreshes at the credentials' token_uri. A refused grant throws GmailGrantRefused. Throws core::UserError with the endpoint's
// error text when refused; the stored state is not touched here.
GmailCredentials refresh_credentials(const GmailCredentials& creds);

// refresh_credentials for the stored credentials: a refused grant also removes them (token
// file and secret store), so that the next authorisation starts a fresh sign-in.
GmailCredentials refresh_stored_credentials(const QString& tokenPath, const GmailCredentials& creds);
// Removes the stored credentials; failures are logged.
void forget_credentials(const QString& tokenPath);

// PKCE (S256): (verifier of 86 base64url characters, challenge of 43).
std::pair<QString, QString> make_pkce_pair();
// A random state value (24 base64url characters).
QString make_state();

// The authorisation page address (response_type=code, offline access, S256 challenge).
QUrl build_authorization_url(const GoogleClient& client, const QString& redirect_uri, const QStringList& scopes,
                             const QString& state, const QString& code_challenge);

// The installed-application flow: loopback server on a free port, the authorisation page
// in the browser (core::dialogs().openUrl, on the UI thread), the redirect checked
// against the state sent, then the code exchange with the PKCE verifier.
GmailCredentials run_installed_app_flow(const GoogleClient& client, const QStringList& scopes,
                                        double wait_sec = kAuthorizationWaitSec);

}  // namespace brv::mail::gmail
