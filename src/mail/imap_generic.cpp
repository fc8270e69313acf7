#include "mail/imap_generic.h"

#include <QJsonObject>

#include "app_mail/core/config.h"
#include "app_mail/core/errors.h"
#include "mail/imap/imap_client.h"
#include "mail/imap/imap_paging.h"
#include "mail/log.h"
#include "mail/proton_imap.h"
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

struct Session {
    Settings settings;
    imap::ImapClient client;
};

// Connects and logs in; throws UserError with a text naming host and port.
void open(Session& s)
{
    s.settings = load_settings();
    if (s.settings.host.isEmpty() || s.settings.user.isEmpty())
        throw core::UserError(QStringLiteral("Serveur IMAP non configuré"));
    const std::optional<QString> password = get_password(s.settings.user);
    if (!password)
        throw core::UserError(QStringLiteral("Mot de passe IMAP introuvable dans le trousseau"));
    try {
        s.client.connect(s.settings.host, s.settings.port, s.settings.ssl, imap::ImapTimeouts{15000, 60000});
    } catch (const imap::ImapError& e) {
        log_read_failure(s.settings.host, s.settings.port, "connect", e.text());
        throw core::UserError(QStringLiteral("Connexion IMAP impossible à %1 : %2").arg(where(s.settings), detail(e, s.settings)));
    }
    try {
        s.client.login(s.settings.user, *password);
    } catch (const imap::ImapError& e) {
        log_read_failure(s.settings.host, s.settings.port, "login", e.text());
        s.client.logout();
        throw core::UserError(QStringLiteral("Identification IMAP refusée par %1 : %2").arg(where(s.settings), detail(e, s.settings)));
    }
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
    Session s;
    open(s);
    imap::LogoutGuard guard(s.client);
    try {
        // One message in a charset no decoder knows is left out; the others still show.
        MailPage page = imap::readInboxPage(s.client, max_results, page_token, [](const QString& id, const QByteArray& raw) {
            try {
                return proton::_message_to_record(id, raw);
            } catch (const mime::CharsetError&) {
                return MailRecord{};
            }
        });
        std::erase_if(page.mails, [](const MailRecord& r) { return r.id.isEmpty(); });
        return page;
    } catch (const imap::ImapError& e) {
        log_read_failure(s.settings.host, s.settings.port, "fetch", e.text());
        throw core::UserError(QStringLiteral("Lecture IMAP interrompue (%1) : %2").arg(where(s.settings), detail(e, s.settings)));
    } catch (const mime::CharsetError& e) {
        throw core::UserError(e.text());
    }
}

QByteArray download_attachment(const QString& msg_id, const QString& attachment_id)
{
    bool okSeq = false, okNum = false;
    const int seq = msg_id.trimmed().toInt(&okSeq);
    const int number = attachment_id.trimmed().toInt(&okNum);
    if (!okSeq || seq <= 0 || !okNum || number <= 0)
        throw core::UserError(QStringLiteral("Pièce jointe introuvable"));
    Session s;
    open(s);
    imap::LogoutGuard guard(s.client);
    QByteArray raw;
    try {
        s.client.examine(QStringLiteral("INBOX"));
        raw = s.client.fetchBodyPeek(seq);
    } catch (const imap::ImapError& e) {
        log_read_failure(s.settings.host, s.settings.port, "fetch", e.text());
        throw core::UserError(QStringLiteral("Lecture IMAP interrompue (%1) : %2").arg(where(s.settings), detail(e, s.settings)));
    }
    if (raw.isEmpty())
        throw core::UserError(QStringLiteral("Pièce jointe introuvable"));
    MailRecord r;
    try {
        r = proton::_message_to_record(msg_id.trimmed(), raw);
    } catch (const mime::CharsetError& e) {
        throw core::UserError(e.text());
    }
    if (size_t(number) > r.attachments.size() || !r.attachments[size_t(number - 1)].data)
        throw core::UserError(QStringLiteral("Pièce jointe introuvable"));
    return *r.attachments[size_t(number - 1)].data;
}

}  // namespace brv::mail::imap_generic
