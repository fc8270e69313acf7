#include "mail/imap_generic.h"

#include <QJsonObject>

#include "core/config.h"
#include "core/errors.h"
#include "core/session_state.h"
#include "mail/imap/imap_errors.h"
#include "mail/imap/imap_reader.h"
#include "mail/mime/mime_record.h"
#include "mail/secrets_store.h"

namespace brv::mail::imap_generic {

namespace {

// The password of the configured account: the keychain (an earlier version's entry under
// the bare user moved to the account of this server), else the one the caller handed over
// in BRIEVON_IMAP_PASSWORD. A keychain that cannot be reached is said when nothing else
// gives a password.
QString password(const Settings& settings)
{
    std::optional<QString> pw;
    std::optional<KeychainUnavailable> unavailable;
    try {
        pw = read_account_password(imap_secret_account(settings.user, settings.host, settings.port), settings.user);
    } catch (const KeychainUnavailable& e) {
        unavailable = e;
    }
    if (!pw && !core::session().imapPassword().isEmpty())
        pw = core::session().imapPassword();
    if (pw)
        return *pw;
    if (unavailable)
        throw *unavailable;
    throw core::UserError(QStringLiteral("Mot de passe IMAP introuvable dans le trousseau. Enregistrez-le : ") +
                          imap::IMAP_SETTINGS + QLatin1Char('.'));
}

// The reader of the configured server, logging in with the stored password.
imap::ReaderSpec readerSpec()
{
    const Settings settings = load_settings();
    if (settings.host.isEmpty() || settings.user.isEmpty())
        throw core::UserError(QStringLiteral("Serveur IMAP non configuré"));
    const QString pw = password(settings);
    imap::ReaderSpec spec;
    spec.account = {QStringLiteral("imap"), settings.host, settings.port, settings.user};
    spec.tls = settings.ssl;   // imap_ssl: TLS from the first byte, else STARTTLS when offered
    spec.plain = {true, settings.allowUnencrypted};
    spec.timeouts = imap::ImapTimeouts{15000, 60000};
    spec.authenticate = [user = settings.user, pw](imap::ImapClient& c) { c.login(user, pw); };
    spec.build = mime::message_to_record;
    const auto text = [settings](const imap::ImapError& e) {
        return imap::failure_text(e, settings.host, settings.port, imap::IMAP_SETTINGS);
    };
    spec.connectFailed = text;
    spec.authFailed = text;
    spec.readFailed = text;
    return spec;
}

}  // namespace

Settings load_settings()
{
    const QJsonObject cfg = core::_load_user_config();
    Settings s;
    s.host = cfg.value(QStringLiteral("imap_host")).toString().trimmed();
    const QJsonValue port = cfg.value(QStringLiteral("imap_port"));
    if (port.isDouble())
        s.port = port.toInt(993);
    else if (port.isString()) {
        bool ok = false;
        const int p = port.toString().trimmed().toInt(&ok);
        if (ok)
            s.port = p;
    }
    if (s.port <= 0 || s.port > 65535)
        s.port = 993;
    const QJsonValue ssl = cfg.value(QStringLiteral("imap_ssl"));
    if (ssl.isBool())
        s.ssl = ssl.toBool();
    else if (ssl.isDouble())
        s.ssl = ssl.toInt() != 0;
    else if (ssl.isString())
        s.ssl = !QStringList{QStringLiteral("0"), QStringLiteral("false"), QStringLiteral("no"), QStringLiteral("non"),
                             QStringLiteral("off")}
                     .contains(ssl.toString().trimmed().toLower());
    s.user = cfg.value(QStringLiteral("imap_user")).toString().trimmed();
    s.allowUnencrypted = cfg.value(QStringLiteral("imap_allow_unencrypted")).toBool(false);
    return s;
}

MailPage get_last_emails(int max_results, const std::optional<QString>& page_token)
{
    return imap::readPage(readerSpec(), max_results, page_token);
}

QByteArray download_attachment(const QString& msg_id, const QString& attachment_id)
{
    bool okNum = false;
    const int number = attachment_id.trimmed().toInt(&okNum);
    if (!okNum || number <= 0)
        throw core::UserError(QStringLiteral("Pièce jointe introuvable"));
    const imap::ReaderSpec spec = readerSpec();
    const QByteArray raw = imap::readRaw(spec, msg_id);
    if (raw.isEmpty())
        throw core::UserError(QStringLiteral("Pièce jointe introuvable"));
    const MailRecord r = spec.build(msg_id.trimmed(), raw);
    if (size_t(number) > r.attachments.size() || !r.attachments[size_t(number - 1)].data)
        throw core::UserError(QStringLiteral("Pièce jointe introuvable"));
    return *r.attachments[size_t(number - 1)].data;
}

}  // namespace brv::mail::imap_generic
