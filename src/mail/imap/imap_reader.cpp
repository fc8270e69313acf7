#include "mail/imap/imap_reader.h"

#include <QCryptographicHash>
#include <algorithm>
#include <map>

#include "core/errors.h"
#include "mail/imap/imap_paging.h"
#include "mail/log.h"

namespace brv::mail::imap {

namespace {

QString accountPart(const Account& a)
{
    const QByteArray key = a.host.trimmed().toLower().toUtf8() + '\n' + QByteArray::number(a.port) + '\n'
                         + a.user.trimmed().toLower().toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex().left(12));
}

// The failure of one step, logged (the client's text names host and port, never a
// secret) and turned into the provider's French text.
[[noreturn]] void fail(const ReaderSpec& spec, const char* step, const ImapError& e,
                       const std::function<QString(const ImapError&)>& text)
{
    log_read_failure(spec.account.host, spec.account.port, step, e.text());
    throw core::UserError(text(e), e.text());
}

// Connects and logs in; the client is logged out again when either step fails.
void open(const ReaderSpec& spec, ImapClient& client)
{
    try {
        client.connect(spec.account.host, spec.account.port, spec.tls, spec.timeouts, spec.plain);
    } catch (const ImapError& e) {
        client.logout();
        fail(spec, "connect", e, spec.connectFailed);
    }
    try {
        spec.authenticate(client);
    } catch (const ImapError& e) {
        client.logout();
        fail(spec, "login", e, spec.authFailed);
    }
}

bool refused(const ImapError& e) { return e.kind() == ImapError::Kind::Command; }

}  // namespace

QString mailboxName(const Account& account) { return account.prefix + QLatin1Char(':') + accountPart(account); }

QString mailId(const Account& account, quint32 uidValidity, quint32 uid)
{
    return QStringLiteral("%1:%2:%3:%4").arg(account.prefix, accountPart(account)).arg(uidValidity).arg(uid);
}

std::optional<MailKey> parseMailId(const Account& account, const QString& id)
{
    const QStringList parts = id.trimmed().split(QLatin1Char(':'));
    if (parts.size() != 4 || parts[0].compare(account.prefix, Qt::CaseInsensitive) != 0
        || parts[1] != accountPart(account))
        return std::nullopt;
    bool okV = false, okU = false;
    const qulonglong v = parts[2].toULongLong(&okV);
    const qulonglong u = parts[3].toULongLong(&okU);
    if (!okV || !okU || v == 0 || u == 0 || v > 0xFFFFFFFFull || u > 0xFFFFFFFFull)
        return std::nullopt;
    return MailKey{quint32(v), quint32(u)};
}

MailPage readPage(const ReaderSpec& spec, int max_results, const std::optional<QString>& page_token)
{
    const QString mailbox = mailboxName(spec.account);
    std::optional<PagePosition> position = parsePageToken(mailbox, page_token);
    ImapClient client;
    open(spec, client);
    LogoutGuard guard(client);
    MailPage page;
    page.mailbox = mailbox;
    // A token of another mailbox (a provider or account changed since) starts over.
    page.restarted = page_token && !page_token->trimmed().isEmpty() && !position;
    try {
        ImapClient::MailboxInfo box;
        std::vector<quint32> uids;
        try {
            box = client.examineInfo(QStringLiteral("INBOX"));
            uids = spec.notFrom.isEmpty() ? client.uidSearch(QStringLiteral("ALL")) : client.uidSearchNotFrom(spec.notFrom);
        } catch (const ImapError& e) {
            if (!refused(e))
                throw;
            qCWarning(lcMail) << "IMAP: INBOX not listed:" << e.text();
            return page;
        }
        if (uids.empty())
            return page;
        if (box.uidValidity == 0) {
            qCWarning(lcMail) << "IMAP: INBOX without UIDVALIDITY at" << spec.account.host << spec.account.port;
            throw core::UserError(QStringLiteral("Le serveur IMAP ne donne pas d'identifiant durable aux messages "
                                                 "(UIDVALIDITY absent) : lecture impossible sans risque de confusion."),
                                  QStringLiteral("EXAMINE INBOX without UIDVALIDITY at %1:%2")
                                      .arg(spec.account.host)
                                      .arg(spec.account.port));
        }
        // UIDs grow with arrival: the highest is the newest message.
        std::sort(uids.begin(), uids.end());
        uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
        // A renumbered mailbox: the old UIDs name nothing any more.
        if (position && position->uidValidity != box.uidValidity) {
            qCWarning(lcMail) << "IMAP: UIDVALIDITY changed since the last page; the list starts over";
            position.reset();
            page.restarted = true;
        }
        const UidPage range = uidPage(uids, position ? std::optional<quint32>(position->below) : std::nullopt, max_results);
        // The sizes first: a message the client would refuse is listed from its header,
        // so that one huge mail never hides the others.
        std::map<quint32, qint64> sizes;
        try {
            sizes = client.uidFetchSizes(std::vector<quint32>(uids.begin() + range.start, uids.begin() + range.end));
        } catch (const ImapError& e) {
            if (!refused(e))
                throw;
            qCWarning(lcMail) << "IMAP: sizes not given, every message fetched whole:" << e.text();
        }
        for (qint64 i = range.end - 1; i >= range.start; --i) {
            const quint32 uid = uids[size_t(i)];
            const auto size = sizes.find(uid);
            const qint64 tooLarge = size != sizes.end() && size->second > spec.timeouts.maxLiteralBytes ? size->second : 0;
            QByteArray raw;
            try {
                raw = tooLarge ? client.uidFetchHeaderPeek(uid) : client.uidFetchBodyPeek(uid);
            } catch (const ImapError& e) {
                if (!refused(e))
                    throw;
                qCWarning(lcMail) << "IMAP: message left out, FETCH refused, UID" << uid << e.text();
                continue;
            }
            if (raw.isEmpty())
                continue;   // expunged since the search
            try {
                MailRecord mail = spec.build(mailId(spec.account, box.uidValidity, uid), raw);
                if (tooLarge) {
                    qCWarning(lcMail) << "IMAP: message too large to read, listed from its header, UID" << uid
                                      << tooLarge << "bytes";
                    mail.too_large = tooLarge;
                    mail.attachments.clear();
                    mail.body = QStringLiteral("Message trop volumineux pour être lu ici (%1) : ouvrez-le dans votre "
                                               "messagerie pour lire son texte et ses pièces jointes.")
                                    .arg(mail.tooLargeSize());
                }
                page.mails.push_back(std::move(mail));
            } catch (const std::exception& e) {
                qCWarning(lcMail) << "IMAP: message left out, unreadable, UID" << uid << core::errorText(e);
            }
        }
        if (range.more)
            page.next_page_token = pageToken(mailbox, box.uidValidity, uids[size_t(range.start)]);
    } catch (const ImapError& e) {
        fail(spec, "page read", e, spec.readFailed);
    }
    return page;
}

QByteArray readRaw(const ReaderSpec& spec, const QString& id)
{
    const std::optional<MailKey> key = parseMailId(spec.account, id);
    if (!key)
        return {};
    ImapClient client;
    open(spec, client);
    LogoutGuard guard(client);
    try {
        const ImapClient::MailboxInfo box = client.examineInfo(QStringLiteral("INBOX"));
        if (box.uidValidity != key->uidValidity) {
            qCWarning(lcMail) << "IMAP: the mailbox was renumbered (UIDVALIDITY changed); message unknown";
            return {};
        }
        // A message the client would refuse is named, rather than a session cut short.
        std::map<quint32, qint64> sizes;
        try {
            sizes = client.uidFetchSizes({key->uid});
        } catch (const ImapError& e) {
            if (!refused(e))
                throw;
            qCWarning(lcMail) << "IMAP: size not given, message fetched whole:" << e.text();
        }
        if (const auto size = sizes.find(key->uid); size != sizes.end() && size->second > spec.timeouts.maxLiteralBytes)
            throw core::UserError(QStringLiteral("Message trop volumineux pour être téléchargé ici (%1, au plus %2 "
                                                 "admis) : ouvrez-le dans votre messagerie.")
                                      .arg(megabytesText(size->second), megabytesText(spec.timeouts.maxLiteralBytes)),
                                  QStringLiteral("UID %1 at %2:%3: RFC822.SIZE %4 above the client's limit")
                                      .arg(key->uid)
                                      .arg(spec.account.host)
                                      .arg(spec.account.port)
                                      .arg(size->second));
        return client.uidFetchBodyPeek(key->uid);
    } catch (const ImapError& e) {
        if (refused(e)) {
            qCWarning(lcMail) << "IMAP: message not fetched:" << e.text();
            return {};
        }
        fail(spec, "message read", e, spec.readFailed);
    }
}

}  // namespace brv::mail::imap
