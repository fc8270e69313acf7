#include "mail/gmail_oauth.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QRandomGenerator>
#include <QThread>
#include <exception>
#include <type_traits>

#include "core/dialogs.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/json_text.h"
#include "core/paths.h"
#include "core/progress.h"
#include "mail/gmail_http.h"
#include "mail/log.h"
#include "mail/oauth_loopback.h"
#include "mail/secrets_store.h"

namespace brv::mail::gmail {

namespace {

[[noreturn]] void fail(const QString& text) { throw core::UserError(text); }

std::optional<QJsonObject> readJsonObject(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const auto v = core::parseJsonText(f.readAll());
    if (!v || !v->isObject())
        return std::nullopt;
    return v->toObject();
}

QByteArray randomBase64Url(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator* rng = QRandomGenerator::system();
    for (int i = 0; i < bytes; ++i)
        raw[i] = static_cast<char>(rng->bounded(256));
    return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// The browser and the keychain are used from the UI thread (the keychain library keeps
// its job queue there); a worker hands the call over and waits. Without a GUI event loop
// (command-line tool) the call runs where it is.
template <class F>
auto onUiThread(F&& fn) -> decltype(fn())
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread() || !qobject_cast<QGuiApplication*>(app))
        return fn();
    using R = decltype(fn());
    if constexpr (std::is_void_v<R>) {
        std::exception_ptr error;
        QMetaObject::invokeMethod(
            app,
            [&] {
                try {
                    fn();
                } catch (...) {
                    error = std::current_exception();
                }
            },
            Qt::BlockingQueuedConnection);
        if (error)
            std::rethrow_exception(error);
    } else {
        std::optional<R> result;
        std::exception_ptr error;
        QMetaObject::invokeMethod(
            app,
            [&] {
                try {
                    result.emplace(fn());
                } catch (...) {
                    error = std::current_exception();
                }
            },
            Qt::BlockingQueuedConnection);
        if (error)
            std::rethrow_exception(error);
        return std::move(*result);
    }
}

bool openInBrowser(const QUrl& url)
{
    return onUiThread([&] { return core::dialogs().openUrl(url); });
}

// The stored tokens; a keychain that cannot be reached throws KeychainUnavailable.
std::optional<QString> readSecret()
{
    return onUiThread([] { return read_password(TOKEN_SECRET_ACCOUNT); });
}

void writeSecret(const QString& value)
{
    onUiThread([&] { set_password(TOKEN_SECRET_ACCOUNT, value); });
}

// Google's answer to a refresh token it no longer honours (revoked, expired, password
// changed): 400 with {"error": "invalid_grant"}.
bool isRefusedGrant(const HttpResponse& r)
{
    if (r.networkFailure || r.status != 400)
        return false;
    const auto v = core::parseJsonText(r.body);
    return v && v->isObject() && v->toObject().value(QStringLiteral("error")).toString() == QLatin1String("invalid_grant");
}

LoopbackPages gmailPages()
{
    const QString title = QStringLiteral("Brievon");
    return {LoopbackPages::page(title, QStringLiteral("Autorisation Gmail reussie."),
                                QStringLiteral("Vous pouvez fermer cette fenetre et revenir dans l'application.")),
            LoopbackPages::page(title, QStringLiteral("Autorisation Gmail annulee / erreur."),
                                QStringLiteral("Vous pouvez fermer cette fenetre."))};
}

// Answer of the token endpoint as a JSON object; throws with the endpoint's text otherwise.
QJsonObject postToken(const QString& tokenUri, const QList<std::pair<QString, QString>>& fields)
{
    if (tokenUri.trimmed().isEmpty())
        fail(QStringLiteral("Gmail : token_uri manquant dans credentials.json"));
    HttpRequest req;
    req.method = "POST";
    req.url = QUrl(tokenUri.trimmed());
    req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
    req.body = formEncode(fields);
    const HttpResponse r = httpRun(req);
    if (isRefusedGrant(r)) {
        qCWarning(lcMail) << "Gmail: the token endpoint refused the grant:" << failure_text(r).value_or(QString());
        throw GmailGrantRefused();
    }
    if (auto text = failure_text(r))
        fail(*text);
    const auto v = core::parseJsonText(r.body);
    if (!v || !v->isObject())
        fail(QStringLiteral("Gmail : réponse du serveur d'autorisation illisible"));
    const QJsonObject o = v->toObject();
    if (o.value(QStringLiteral("access_token")).toString().isEmpty())
        fail(QStringLiteral("Gmail : réponse du serveur d'autorisation sans access_token"));
    return o;
}

std::optional<QDateTime> expiryFrom(const QJsonObject& answer)
{
    const QJsonValue v = answer.value(QStringLiteral("expires_in"));
    if (!v.isDouble() && !v.isString())
        return std::nullopt;
    const qint64 seconds = v.isDouble() ? static_cast<qint64>(v.toDouble()) : v.toString().toLongLong();
    return QDateTime::currentDateTimeUtc().addSecs(std::max<qint64>(0, seconds));
}

QStringList scopesFrom(const QJsonObject& answer, const QStringList& fallback)
{
    const QString s = answer.value(QStringLiteral("scope")).toString().trimmed();
    if (s.isEmpty())
        return fallback;
    return s.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

}  // namespace

// ---------------------------------------------------------------- client file

GoogleClient load_client_file(const QString& path)
{
    if (!QFileInfo::exists(path))
        fail(QStringLiteral("credentials.json introuvable: ") + path);
    const auto o = readJsonObject(path);
    if (!o)
        fail(QStringLiteral("credentials.json illisible: ") + path);
    QJsonObject c = o->value(QStringLiteral("installed")).toObject();
    if (c.isEmpty())
        c = o->value(QStringLiteral("web")).toObject();
    GoogleClient g;
    g.client_id = c.value(QStringLiteral("client_id")).toString().trimmed();
    g.client_secret = c.value(QStringLiteral("client_secret")).toString().trimmed();
    g.auth_uri = c.value(QStringLiteral("auth_uri")).toString().trimmed();
    g.token_uri = c.value(QStringLiteral("token_uri")).toString().trimmed();
    if (g.client_id.isEmpty() || g.auth_uri.isEmpty() || g.token_uri.isEmpty())
        fail(QStringLiteral("credentials.json invalide (client OAuth incomplet): ") + path);
    return g;
}

std::optional<GoogleClient> try_load_client_file(const QString& path)
{
    try {
        return load_client_file(path);
    } catch (const core::UserError&) {
        return std::nullopt;
    }
}

// ---------------------------------------------------------------- paths

QString gmail_config_dir()
{
    QString dir = core::env("BRIEVON_CONFIG").trimmed();
    if (dir.isEmpty()) {
        QString base = core::env("BRIEVON_BASE").trimmed();
        if (base.isEmpty())
            base = QDir(core::home_dir()).filePath(QStringLiteral("Brievon_Home"));
        dir = QDir(base).filePath(QStringLiteral("config"));
    }
    QDir().mkpath(dir);
    return dir;
}

QString gmail_credentials_path()
{
    const QString p = core::env("GMAIL_CREDENTIALS_PATH").trimmed();
    if (!p.isEmpty())
        return p;
    return QDir(gmail_config_dir()).filePath(QStringLiteral("credentials.json"));
}

QString gmail_token_path() { return QDir(gmail_config_dir()).filePath(QStringLiteral("gmail_token.dat")); }

// ---------------------------------------------------------------- credentials

bool GmailCredentials::valid(const QDateTime& nowUtc) const
{
    if (token.isEmpty())
        return false;
    if (!expiry)
        return true;
    return nowUtc.addSecs(kExpirySkewSec) < *expiry;
}

std::optional<GmailCredentials> load_credentials(const QString& tokenPath)
{
    const auto file = readJsonObject(tokenPath);
    if (!file || !file->value(QStringLiteral("signed_in")).toBool())
        return std::nullopt;
    const auto secretText = readSecret();
    if (!secretText)
        return std::nullopt;
    const auto secretJson = core::parseJsonText(secretText->toUtf8());
    if (!secretJson || !secretJson->isObject())
        return std::nullopt;
    const QJsonObject s = secretJson->toObject();

    GmailCredentials c;
    c.token = s.value(QStringLiteral("token")).toString();
    c.refresh_token = s.value(QStringLiteral("refresh_token")).toString();
    c.client_secret = s.value(QStringLiteral("client_secret")).toString();
    if (c.token.isEmpty() && c.refresh_token.isEmpty())
        return std::nullopt;
    c.client_id = file->value(QStringLiteral("client_id")).toString();
    c.token_uri = file->value(QStringLiteral("token_uri")).toString();
    for (const QJsonValue& v : file->value(QStringLiteral("scopes")).toArray())
        c.scopes << v.toString();
    const QString expiry = file->value(QStringLiteral("expiry")).toString();
    if (!expiry.isEmpty()) {
        QDateTime t = QDateTime::fromString(expiry, Qt::ISODate);
        if (!t.isValid())
            return std::nullopt;
        c.expiry = t.toUTC();
    }
    return c;
}

void check_secret_store()
{
    readSecret();
}

void save_credentials(const QString& tokenPath, const GmailCredentials& creds)
{
    QJsonObject secret;
    secret.insert(QStringLiteral("token"), creds.token);
    secret.insert(QStringLiteral("refresh_token"), creds.refresh_token);
    secret.insert(QStringLiteral("client_secret"), creds.client_secret);
    try {
        writeSecret(QString::fromUtf8(QJsonDocument(secret).toJson(QJsonDocument::Compact)));
    } catch (const core::UserError& e) {
        fail(QStringLiteral("Gmail : jeton non enregistré dans le trousseau (%1)").arg(e.text()));
    }

    // Only what is not secret goes to the file; it marks that a sign-in exists.
    QJsonObject file;
    file.insert(QStringLiteral("signed_in"), true);
    file.insert(QStringLiteral("client_id"), creds.client_id);
    file.insert(QStringLiteral("token_uri"), creds.token_uri);
    file.insert(QStringLiteral("scopes"), QJsonArray::fromStringList(creds.scopes));
    file.insert(QStringLiteral("expiry"), creds.expiry ? QJsonValue(creds.expiry->toUTC().toString(Qt::ISODate))
                                                       : QJsonValue(QJsonValue::Null));
    QJsonObject store;
    store.insert(QStringLiteral("service"), DEFAULT_SERVICE);
    store.insert(QStringLiteral("account"), TOKEN_SECRET_ACCOUNT);
    file.insert(QStringLiteral("secret_store"), store);
    if (!core::writeFileAtomically(tokenPath, core::toJsonText(file)))
        fail(QStringLiteral("Gmail : impossible d'écrire ") + tokenPath);
    QFile::setPermissions(tokenPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

GmailCredentials refresh_credentials(const GmailCredentials& creds)
{
    QList<std::pair<QString, QString>> fields{{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                                              {QStringLiteral("client_id"), creds.client_id},
                                              {QStringLiteral("refresh_token"), creds.refresh_token}};
    if (!creds.client_secret.isEmpty())
        fields.append({QStringLiteral("client_secret"), creds.client_secret});
    const QJsonObject answer = postToken(creds.token_uri, fields);

    GmailCredentials out = creds;
    out.token = answer.value(QStringLiteral("access_token")).toString();
    const QString newRefresh = answer.value(QStringLiteral("refresh_token")).toString();
    if (!newRefresh.isEmpty())
        out.refresh_token = newRefresh;
    out.expiry = expiryFrom(answer);
    out.scopes = scopesFrom(answer, creds.scopes);
    return out;
}

GmailCredentials refresh_stored_credentials(const QString& tokenPath, const GmailCredentials& creds)
{
    try {
        return refresh_credentials(creds);
    } catch (const GmailGrantRefused&) {
        forget_credentials(tokenPath);
        throw;
    }
}

void forget_credentials(const QString& tokenPath)
{
    try {
        onUiThread([] { delete_password(TOKEN_SECRET_ACCOUNT); });
    } catch (const std::exception& e) {
        qCWarning(lcMail) << "Gmail: stored tokens not removed from the secret store:" << core::errorText(e);
    }
    if (QFileInfo::exists(tokenPath) && !QFile::remove(tokenPath))
        qCWarning(lcMail) << "Gmail: token file not removed:" << tokenPath;
}

// ---------------------------------------------------------------- authorisation flow

std::pair<QString, QString> make_pkce_pair()
{
    const QByteArray verifier = randomBase64Url(64);
    const QByteArray challenge = QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
                                     .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return {QString::fromLatin1(verifier), QString::fromLatin1(challenge)};
}

QString make_state() { return QString::fromLatin1(randomBase64Url(18)); }

QUrl build_authorization_url(const GoogleClient& client, const QString& redirect_uri, const QStringList& scopes,
                             const QString& state, const QString& code_challenge)
{
    QUrl url(client.auth_uri);
    QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    const auto add = [&query](const char* k, const QString& v) {
        if (!query.isEmpty())
            query += '&';
        query += QByteArray(k) + '=' + QUrl::toPercentEncoding(v);
    };
    add("response_type", QStringLiteral("code"));
    add("client_id", client.client_id);
    add("redirect_uri", redirect_uri);
    add("scope", scopes.join(QLatin1Char(' ')));
    add("state", state);
    add("code_challenge", code_challenge);
    add("code_challenge_method", QStringLiteral("S256"));
    add("access_type", QStringLiteral("offline"));
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

GmailCredentials run_installed_app_flow(const GoogleClient& client, const QStringList& scopes, double wait_sec)
{
    const auto [verifier, challenge] = make_pkce_pair();
    const QString state = make_state();

    // Port 0: the system picks a free one; the redirect names it.
    LoopbackServer server(QStringLiteral("http://localhost:0/"), gmailPages());
    const QString redirectUri = server.redirectUri();
    const QUrl authUrl = build_authorization_url(client, redirectUri, scopes, state, challenge);
    if (!openInBrowser(authUrl)) {
        server.close();
        fail(QStringLiteral("Impossible d'ouvrir le navigateur pour l'autorisation Gmail."));
    }
    // "Annuler" of the waiting dialog ends the wait (LoopbackCancelled).
    const AuthResult result = server.wait(wait_sec, core::currentJobCancelFlag());

    if (result.error)
        fail(QStringLiteral("Autorisation Gmail refusée : %1%2")
                 .arg(*result.error, result.error_description ? QStringLiteral(" (%1)").arg(*result.error_description)
                                                              : QString()));
    if (result.state != state)
        fail(QStringLiteral("Autorisation Gmail refusée : le retour du navigateur ne correspond pas à la demande "
                            "(state différent)."));
    if (result.code.isEmpty())
        fail(QStringLiteral("Autorisation Gmail : code manquant dans le retour du navigateur."));

    QList<std::pair<QString, QString>> fields{{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                                              {QStringLiteral("code"), result.code},
                                              {QStringLiteral("redirect_uri"), redirectUri},
                                              {QStringLiteral("client_id"), client.client_id},
                                              {QStringLiteral("code_verifier"), verifier}};
    if (!client.client_secret.isEmpty())
        fields.append({QStringLiteral("client_secret"), client.client_secret});
    const QJsonObject answer = postToken(client.token_uri, fields);

    GmailCredentials c;
    c.token = answer.value(QStringLiteral("access_token")).toString();
    c.refresh_token = answer.value(QStringLiteral("refresh_token")).toString();
    c.expiry = expiryFrom(answer);
    c.client_id = client.client_id;
    c.client_secret = client.client_secret;
    c.token_uri = client.token_uri;
    c.scopes = scopesFrom(answer, scopes);
    return c;
}

}  // namespace brv::mail::gmail
