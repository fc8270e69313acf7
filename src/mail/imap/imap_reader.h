#pragma once
#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

#include "mail/imap/imap_client.h"
#include "mail/mail_record.h"

namespace brv::mail::imap {

// The account a mailbox belongs to. The ids of its mails carry it, so two accounts or
// two providers never share an id.
struct Account {
    QString prefix;   // the provider's id prefix: "imap", "proton", "ms"
    QString host;
    int port = 0;
    QString user;
};

// The mailbox of an account, as pages and their tokens name it: "<prefix>:<account part>".
QString mailboxName(const Account& account);

// A mail's id: "<prefix>:<account>:<UIDVALIDITY>:<UID>", the account part being 12 hex
// digits of the SHA-1 of host, port and user. A UID names one message of a mailbox as
// long as its UIDVALIDITY stays, whatever is expunged or delivered meanwhile.
QString mailId(const Account& account, quint32 uidValidity, quint32 uid);
struct MailKey {
    quint32 uidValidity = 0;
    quint32 uid = 0;
};
// The key of an id of that account (prefix compared in any case); nothing for any other
// text (another account, an id of an older version of the program, a sequence number).
std::optional<MailKey> parseMailId(const Account& account, const QString& id);

// What one IMAP provider adds to the shared reader; everything else (EXAMINE INBOX,
// UID SEARCH, newest-first paging by UID (imap_paging.h), UID FETCH BODY.PEEK[], logout
// in every case) is the same for all.
struct ReaderSpec {
    Account account;
    bool tls = true;           // TLS from the first byte
    PlainTransport plain;      // without it: STARTTLS, and the cleartext policy
    ImapTimeouts timeouts;
    // Logs in on the connected client (LOGIN or AUTHENTICATE XOAUTH2).
    std::function<void(ImapClient&)> authenticate;
    // Mails sent from this address are left out (SEARCH NOT FROM); empty: SEARCH ALL.
    QString notFrom;
    // The record of one message (its id already made); a throw leaves that mail out.
    std::function<MailRecord(const QString& id, const QByteArray& raw)> build;
    // The French texts of failures: connecting, logging in, reading once logged in.
    std::function<QString(const ImapError&)> connectFailed;
    std::function<QString(const ImapError&)> authFailed;
    std::function<QString(const ImapError&)> readFailed;
};

// One page of INBOX, newest first: the mails below the token's last UID (the newest ones
// without a token). A token of another mailbox, or of this one before its UIDVALIDITY
// changed, gives the first page with restarted set. A message that is gone or cannot be
// read is left out of the page and logged; a lost connection fails the whole page
// (core::UserError), never a short page whose token would skip mails. SEARCH refused: an
// empty page.
MailPage readPage(const ReaderSpec& spec, int max_results, const std::optional<QString>& page_token);

// The raw message named by id; empty bytes when the id is not of this account, the
// mailbox's UIDVALIDITY changed, or the message is gone. Does not connect for an id of
// another account. Failures of the connection: core::UserError.
QByteArray readRaw(const ReaderSpec& spec, const QString& id);

}  // namespace brv::mail::imap
