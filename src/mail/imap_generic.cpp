#include "mail/imap_generic.h"

#include <QJsonObject>

#include "app_mail/core/config.h"
#include "app_mail/core/errors.h"
#include "mail/imap/imap_reader.h"
#include "mail/mime/mime_record.h"
#include "mail/secrets_store.h"

namespace brv::mail::imap_generic {

namespace {

QString where(const Settings& s) { return s.host + QLatin1Char(':') + QString::number(s.port); }

// The client's text without its own "IMAP host:port : " prefix (the message names them).
QString detail(const imap::ImapError& e, const Settings& s)
{
    const QString prefix = QStringLiteral("IMAP ") + where(s) + QStringLiteral(" : ");
    return e.text().startsWith(prefix) ? e.text().mid(prefix.size()) : e.text();
}

// The reader of the configured server, logging in with the stored password.
imap::ReaderSpec readerSpec()
{
    const Settings settings = load_settings();
    if (settings.host.isEmpty() || settings.user.isEmpty())
        throw core::UserError(QStringLiteral("Serveur IMAP non configuré"));
    const std::optional<QString> password = get_password(settings.user);
    if (!password)
        throw core::UserError(QStringLiteral("Mot de passe IMAP introuvable dans le trousseau"));
    imap::ReaderSpec spec;
    spec.account = {QStringLiteral("imap"), settings.host, settings.port, settings.user};
    spec.tls = settings.ssl;   // imap_ssl: TLS from the first byte, else plain IMAP
    spec.timeouts = imap::ImapTimeouts{15000, 60000};
    spec.authenticate = [user = settings.user, pw = *password](imap::ImapClient& c) { c.login(user, pw); };
    spec.build = mime::message_to_record;
    spec.connectFailed = [settings](const imap::ImapError& e) {
        return QStringLiteral("Connexion IMAP impossible à %1 : %2").arg(where(settings), detail(e, settings));
    };
    spec.authFailed = [settings](const imap::ImapError& e) {
        return QStringLiteral("Identification IMAP refusée par %1 : %2").arg(where(settings), detail(e, settings));
    };
    spec.readFailed = [settings](const imap::ImapError& e) {
        return QStringLiteral("Lecture IMAP interrompue (%1) : %2").arg(where(settings), detail(e, settings));
    };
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
