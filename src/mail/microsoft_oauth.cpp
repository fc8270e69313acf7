#include "mail/microsoft_oauth.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QEventLoop>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <cmath>

#include "core/tls.h"
#include "core/config.h"
#include "core/log_file.h"
#include "core/paths.h"
#include "mail/log.h"
#include "mail/secrets_store.h"

#ifndef BRIEVON_MS_CLIENT_ID
#define BRIEVON_MS_CLIENT_ID ""
#endif

namespace brv::mail {

const QStringList& DEFAULT_SCOPES()
{
    static const QStringList s{QStringLiteral("offline_access"), QStringLiteral("openid"), QStringLiteral("profile"),
                               MS_IMAP_SCOPE};
    return s;
}
const QStringList& SIGNIN_SCOPES()
{
    static const QStringList s{QStringLiteral("openid"), QStringLiteral("profile"), QStringLiteral("email"),
                               QStringLiteral("offline_access"), MS_IMAP_SCOPE};
    return s;
}
const QStringList& MAILBOX_SCOPES()
{
    static const QStringList s{QStringLiteral("offline_access"), MS_IMAP_SCOPE};
    return s;
}

QString ms_authority()
{
    QString a = core::env("BRIEVON_MS_AUTHORITY").trimmed();
    while (a.endsWith(QLatin1Char('/')))
        a.chop(1);
    return a.isEmpty() ? QStringLiteral("https://login.microsoftonline.com") : a;
}

namespace {

QByteArray randomBytes(int n)
{
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator* g = QRandomGenerator::system();
    for (int i = 0; i < n; ++i)
        b[i] = static_cast<char>(g->bounded(256));
    return b;
}

QString b64url(const QByteArray& b)
{
    return QString::fromLatin1(b.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// application/x-www-form-urlencoded value: unreserved characters kept, space as "+".
QByteArray formValue(const QString& v)
{
    QByteArray enc = QUrl::toPercentEncoding(v, QByteArray(" "));
    enc.replace(' ', '+');
    return enc;
}

QByteArray formEncode(const QList<std::pair<QString, QString>>& fields)
{
    QByteArray out;
    for (const auto& [k, v] : fields) {
        if (!out.isEmpty())
            out += '&';
        out += formValue(k) + '=' + formValue(v);
    }
    return out;
}

QStringList scopesOrDefault(const QStringList& scopes) { return scopes.isEmpty() ? DEFAULT_SCOPES() : scopes; }

// The first 400 bytes as printable text, other bytes escaped.
QString printable(const QByteArray& body)
{
    const QByteArray head = body.left(400);
    QString out;
    for (char ch : head) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\\')
            out += QStringLiteral("\\\\");
        else if (c == '\n')
            out += QStringLiteral("\\n");
        else if (c == '\r')
            out += QStringLiteral("\\r");
        else if (c == '\t')
            out += QStringLiteral("\\t");
        else if (c >= 0x20 && c < 0x7f)
            out += QLatin1Char(static_cast<char>(c));
        else
            out += QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0'));
    }
    return out;
}

// Integer reading of a JSON value: numbers truncated, numeric strings; absent/null is 0.
std::optional<qint64> readInt(const QJsonValue& v)
{
    if (v.isUndefined() || v.isNull())
        return 0;
    if (v.isDouble()) {
        const double d = v.toDouble();
        if (!std::isfinite(d))
            return std::nullopt;
        return static_cast<qint64>(d);
    }
    if (v.isBool())
        return v.toBool() ? 1 : 0;
    if (v.isString()) {
        const QString s = v.toString().trimmed();
        if (s.isEmpty())
            return std::nullopt;
        bool ok = false;
        const qint64 n = s.toLongLong(&ok);
        if (!ok)
            return std::nullopt;
        return n;
    }
    return std::nullopt;
}

qint64 expiresIn(const QJsonObject& o) { return readInt(o.value(QStringLiteral("expires_in"))).value_or(0); }

struct PostResult {
    int status = 0;               // 0: no HTTP answer
    QByteArray body;
    QString transportError;       // when status is 0, or the client's text for an error status
};

// A blocking form POST in the calling thread (its own network manager and event loop).
PostResult postForm(const QString& url, const QList<std::pair<QString, QString>>& fields)
{
    QNetworkAccessManager nam;
    QNetworkRequest req{QUrl(url)};
    req.setSslConfiguration(core::tls_configuration());
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    req.setRawHeader("Accept", "application/json");
    req.setTransferTimeout(MS_HTTP_TIMEOUT_SEC * 1000);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = nam.post(req, formEncode(fields));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    PostResult out;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() > 0) {
        out.status = status.toInt();
        out.body = reply->readAll();
        if (out.status >= 400)
            out.transportError = QStringLiteral("HTTP Error %1: %2")
                                     .arg(out.status)
                                     .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
    } else {
        out.transportError = reply->error() == QNetworkReply::OperationCanceledError
                                 ? QStringLiteral("timed out")
                                 : reply->errorString();
    }
    reply->deleteLater();
    return out;
}

// The token request of the sign-in and of refresh_access_token.
QJsonObject _post_form(const QString& url, const QList<std::pair<QString, QString>>& fields)
{
    const PostResult r = postForm(url, fields);
    if (r.status == 0)
        throw core::UserError(QStringLiteral("URLError token endpoint: ") + r.transportError);
    if (r.status >= 400) {
        QJsonParseError perr{};
        const QJsonDocument doc = QJsonDocument::fromJson(r.body, &perr);
        if (perr.error == QJsonParseError::NoError && !doc.isNull()) {
            const QJsonObject o = doc.object();
            auto member = [&](const char* k) {
                const QJsonValue v = o.value(QLatin1String(k));
                if (v.isString())
                    return v.toString();
                if (v.isDouble())
                    return QString::number(v.toDouble());
                return QString();
            };
            throw core::UserError(QStringLiteral("HTTP %1 token error: %2 | %3")
                                      .arg(r.status)
                                      .arg(member("error"), member("error_description")));
        }
        throw core::UserError(QStringLiteral("HTTP %1 token error (non-JSON): %2").arg(r.status).arg(printable(r.body)));
    }
    QJsonParseError perr{};
    const QJsonDocument doc = QJsonDocument::fromJson(r.body, &perr);
    if (perr.error != QJsonParseError::NoError || !doc.isObject())
        throw core::UserError(QStringLiteral("Réponse token non-JSON: ") + printable(r.body));
    return doc.object();
}

TokenRecord stamp(TokenRecord t, bool tenantStamp, const QString& tenant)
{
    const qint64 now = _ms_now_ts();
    t.insert(QStringLiteral("_obtained_at"), now);
    t.insert(QStringLiteral("_expires_at"), now + std::max<qint64>(0, expiresIn(t)));
    if (tenantStamp)
        t.insert(QStringLiteral("_tenant_used"), tenant);
    return t;
}

}  // namespace

// ---------------------------------------------------------------- sign-in blocks

std::pair<QString, QString> generate_pkce_pair()
{
    const QString verifier = b64url(randomBytes(64));
    const QString challenge = b64url(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256));
    return {verifier, challenge};
}

QString generate_state() { return b64url(randomBytes(18)); }

QString build_token_endpoint(const QString& tenant)
{
    return ms_authority() + QLatin1Char('/') + tenant + QStringLiteral("/oauth2/v2.0/token");
}

QString build_authorize_url(const QString& client_id, const QString& redirect_uri, const QString& tenant,
                            const QStringList& scopes, const std::optional<QString>& state,
                            const std::optional<QString>& code_challenge, const std::optional<QString>& prompt)
{
    if (client_id.isEmpty())
        throw core::UserError(QStringLiteral("client_id manquant"));
    QList<std::pair<QString, QString>> params{
        {QStringLiteral("client_id"), client_id},
        {QStringLiteral("response_type"), QStringLiteral("code")},
        {QStringLiteral("redirect_uri"), redirect_uri},
        {QStringLiteral("response_mode"), QStringLiteral("query")},
        {QStringLiteral("scope"), scopesOrDefault(scopes).join(QLatin1Char(' '))},
        {QStringLiteral("state"), state ? *state : generate_state()},
    };
    if (code_challenge && !code_challenge->isEmpty()) {
        params.append({QStringLiteral("code_challenge"), *code_challenge});
        params.append({QStringLiteral("code_challenge_method"), QStringLiteral("S256")});
    }
    if (prompt && !prompt->isEmpty())
        params.append({QStringLiteral("prompt"), *prompt});
    return ms_authority() + QLatin1Char('/') + tenant + QStringLiteral("/oauth2/v2.0/authorize?")
           + QString::fromLatin1(formEncode(params));
}

AuthResult run_loopback_server_ms(const QString& redirect_uri, double timeout_sec, const std::atomic<bool>* cancel)
{
    return run_loopback_server(redirect_uri, timeout_sec, cancel, LoopbackPages::microsoft());
}

TokenRecord exchange_code_for_tokens(const QString& client_id, const QString& code, const QString& code_verifier,
                                     const QString& redirect_uri, const QString& tenant, const QStringList& scopes)
{
    const QJsonObject answer = _post_form(build_token_endpoint(tenant),
                                          {{QStringLiteral("client_id"), client_id},
                                           {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                                           {QStringLiteral("code"), code},
                                           {QStringLiteral("redirect_uri"), redirect_uri},
                                           {QStringLiteral("code_verifier"), code_verifier},
                                           {QStringLiteral("scope"), scopesOrDefault(scopes).join(QLatin1Char(' '))}});
    return stamp(answer, true, tenant);
}

TokenRecord refresh_access_token(const QString& client_id, const QString& refresh_token, const QString& redirect_uri,
                                 const QString& tenant, const QStringList& scopes)
{
    const QJsonObject answer = _post_form(build_token_endpoint(tenant),
                                          {{QStringLiteral("client_id"), client_id},
                                           {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                                           {QStringLiteral("refresh_token"), refresh_token},
                                           {QStringLiteral("redirect_uri"), redirect_uri},
                                           {QStringLiteral("scope"), scopesOrDefault(scopes).join(QLatin1Char(' '))}});
    return stamp(answer, true, tenant);
}

bool token_is_valid(const TokenRecord& tokens, int leeway_sec)
{
    const qint64 exp = readInt(tokens.value(QStringLiteral("_expires_at"))).value_or(0);
    return exp > _ms_now_ts() + leeway_sec;
}

TokenRecord ensure_valid_access_token(const QString& client_id, const TokenRecord& tokens, const QString& redirect_uri,
                                      const QString& tenant, const QStringList& scopes)
{
    if (token_is_valid(tokens))
        return tokens;
    const QJsonValue rt = tokens.value(QStringLiteral("refresh_token"));
    if (!rt.isString() || rt.toString().isEmpty())
        throw core::UserError(QStringLiteral("refresh_token manquant (re-login requis)"));
    TokenRecord fresh = refresh_access_token(client_id, rt.toString(), redirect_uri, tenant, scopes);
    const QJsonValue newRt = fresh.value(QStringLiteral("refresh_token"));
    if (!newRt.isString() || newRt.toString().isEmpty())
        fresh.insert(QStringLiteral("refresh_token"), rt);
    return fresh;
}

// ---------------------------------------------------------------- application side

TokenRecord MicrosoftSession::tokens() const
{
    QMutexLocker lock(&mutex_);
    return tokens_;
}
void MicrosoftSession::setTokens(const TokenRecord& tokens)
{
    for (const char* key : {"access_token", "refresh_token", "id_token"})
        core::remember_secret(tokens.value(QLatin1String(key)).toString());   // masked in the log
    QMutexLocker lock(&mutex_);
    tokens_ = tokens;
}
std::optional<QString> MicrosoftSession::emailUsed() const
{
    QMutexLocker lock(&mutex_);
    return emailUsed_;
}
void MicrosoftSession::setEmailUsed(const std::optional<QString>& email)
{
    QMutexLocker lock(&mutex_);
    emailUsed_ = email;
}
void MicrosoftSession::clear()
{
    QMutexLocker lock(&mutex_);
    tokens_ = {};
    emailUsed_.reset();
}

MicrosoftSession& microsoftSession()
{
    static MicrosoftSession s;
    return s;
}

TokenRecord MS_TOKENS() { return microsoftSession().tokens(); }
void set_MS_TOKENS(const TokenRecord& tokens) { microsoftSession().setTokens(tokens); }
std::optional<QString> MS_EMAIL_USED() { return microsoftSession().emailUsed(); }
void set_MS_EMAIL_USED(const std::optional<QString>& email) { microsoftSession().setEmailUsed(email); }
void reset_ms_state() { microsoftSession().clear(); }

qint64 _ms_now_ts() { return QDateTime::currentSecsSinceEpoch(); }

QString _ms_get_client_id()
{
    const QJsonValue v = core::_load_user_config().value(QStringLiteral("microsoft_client_id"));
    if (v.isString() && !v.toString().trimmed().isEmpty())
        return v.toString().trimmed();
    const QString e = core::env("MS_CLIENT_ID").trimmed();
    if (!e.isEmpty())
        return e;
    return QString::fromUtf8(BRIEVON_MS_CLIENT_ID).trimmed();
}

QString _ms_extract_email_from_id_token(const QString& id_token)
{
    const QStringList parts = id_token.trimmed().split(QLatin1Char('.'));
    if (parts.size() < 2)
        return {};
    QByteArray payload = parts[1].toLatin1();
    while (payload.size() % 4 != 0)
        payload += '=';
    const auto decoded =
        QByteArray::fromBase64Encoding(payload, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return {};
    // Undecodable bytes become replacement characters before the JSON parse.
    const QJsonDocument doc = QJsonDocument::fromJson(QString::fromUtf8(*decoded).toUtf8());
    if (!doc.isObject())
        return {};
    const QJsonObject claims = doc.object();
    for (const char* key : {"preferred_username", "email", "upn", "unique_name"}) {
        const QJsonValue v = claims.value(QLatin1String(key));
        if (v.isString() && !v.toString().trimmed().isEmpty())
            return v.toString().trimmed();
    }
    return {};
}

MsSaveOutcome _ms_save_auth(const QString& email, const TokenRecord& tokens)
{
    MsSaveOutcome out;
    try {
        QJsonObject cfg = core::_load_user_config();
        if (!email.trimmed().isEmpty())
            cfg.insert(QStringLiteral("microsoft_email"), email.trimmed());
        if (!tokens.isEmpty()) {
            TokenRecord copy = tokens;
            const qint64 now = _ms_now_ts();
            copy.insert(QStringLiteral("_obtained_at"), now);
            copy.insert(QStringLiteral("_expires_at"), now + std::max<qint64>(0, expiresIn(tokens) - MS_VALIDITY_MARGIN_SEC));
            try {
                set_password(MS_TOKENS_ACCOUNT, QString::fromUtf8(QJsonDocument(copy).toJson(QJsonDocument::Compact)));
                out.tokensStored = true;
            } catch (const std::exception& e) {
                out.keychainError = core::errorText(e);
                qCWarning(lcMail) << "Microsoft tokens not saved in the secret store:" << out.keychainError;
            }
            // The record of an earlier version goes only once the store holds the new one.
            if (out.tokensStored)
                cfg.remove(QStringLiteral("microsoft_tokens"));
        }
        // The configuration is written only when it changes: a refresh on a reader's
        // thread then leaves the file to the UI thread's own writes.
        if (cfg != core::_load_user_config())
            core::_save_user_config(cfg);
    } catch (const std::exception& e) {
        qCWarning(lcMail) << "Microsoft sign-in not saved:" << core::errorText(e);
    }
    return out;
}

namespace {

std::pair<QString, TokenRecord> loadAuth()
{
    const QJsonObject cfg = core::_load_user_config();
    const QJsonValue ev = cfg.value(QStringLiteral("microsoft_email"));
    const QString email = ev.isString() ? ev.toString().trimmed() : QString();
    TokenRecord tokens;
    if (const auto secret = read_password(MS_TOKENS_ACCOUNT)) {
        const QJsonDocument doc = QJsonDocument::fromJson(secret->toUtf8());
        if (doc.isObject())
            tokens = doc.object();
    }
    if (tokens.isEmpty()) {
        const QJsonValue legacy = cfg.value(QStringLiteral("microsoft_tokens"));
        if (legacy.isObject())
            tokens = legacy.toObject();
    }
    return {email, tokens};
}

}  // namespace

std::pair<QString, TokenRecord> _ms_load_auth_or_throw()
{
    try {
        return loadAuth();
    } catch (const KeychainUnavailable&) {
        // Without the store, a record an earlier version left in the file still serves.
        const QJsonValue legacy = core::_load_user_config().value(QStringLiteral("microsoft_tokens"));
        if (legacy.isObject() && !legacy.toObject().isEmpty())
            return {core::_load_user_config().value(QStringLiteral("microsoft_email")).toString().trimmed(),
                    legacy.toObject()};
        throw;
    }
}

std::pair<QString, TokenRecord> _ms_load_auth()
{
    try {
        return loadAuth();
    } catch (...) {
        core::log_current_failure(lcMail(), "Microsoft token load");
        return {QString(), TokenRecord()};
    }
}

bool _ms_token_valid(const QJsonValue& tokens, int skew_sec)
{
    if (!tokens.isObject())
        return false;
    const QJsonObject o = tokens.toObject();
    const QJsonValue at = o.value(QStringLiteral("access_token"));
    if (!at.isString() || at.toString().trimmed().isEmpty())
        return false;
    const auto exp = readInt(o.value(QStringLiteral("_expires_at")));
    if (!exp)
        return false;
    if (*exp == 0)
        return true;
    return _ms_now_ts() + skew_sec < *exp;
}

TokenRecord _ms_refresh_tokens(const QString& refresh_token, const QString& client_id, const QStringList& scopes)
{
    const PostResult r = postForm(build_token_endpoint(TENANT_COMMON),
                                  {{QStringLiteral("client_id"), client_id.trimmed()},
                                   {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                                   {QStringLiteral("refresh_token"), refresh_token.trimmed()},
                                   {QStringLiteral("scope"), scopes.join(QLatin1Char(' '))}});
    if (r.status >= 400) {
        const QJsonDocument doc = QJsonDocument::fromJson(r.body);
        const QString error = doc.isObject() ? doc.object().value(QStringLiteral("error")).toString() : QString();
        if (error == QLatin1String("invalid_grant") || error == QLatin1String("interaction_required"))
            throw core::UserError(MS_SIGNIN_AGAIN_TEXT,
                                  QStringLiteral("token endpoint refused the refresh: HTTP %1 %2").arg(r.status).arg(error));
    }
    if (r.status == 0 || r.status >= 400)
        throw core::UserError(r.transportError);
    QJsonObject answer;
    const QString text = QString::fromUtf8(r.body);
    if (!text.trimmed().isEmpty()) {
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
        if (!doc.isObject())
            throw core::UserError(QStringLiteral("Réponse token non-JSON: ") + printable(r.body));
        answer = doc.object();
    }
    const QJsonValue at = answer.value(QStringLiteral("access_token"));
    if (!at.isString() || at.toString().isEmpty())
        throw core::UserError(QStringLiteral("Refresh token failed (no access_token)."));
    TokenRecord fresh = stamp(answer, false, TENANT_COMMON);
    // The refresh token is kept when the answer brings none, and the record is saved at
    // once: a rotated refresh token lost at exit would sign the user out at the next start.
    const QJsonValue nrt = fresh.value(QStringLiteral("refresh_token"));
    if (!nrt.isString() || nrt.toString().trimmed().isEmpty())
        fresh.insert(QStringLiteral("refresh_token"), refresh_token.trimmed());
    set_MS_TOKENS(fresh);
    _ms_save_auth(QString(), fresh);
    return fresh;
}

}  // namespace brv::mail
