#pragma once
#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

#include "mail/mail_record.h"

namespace brv::mail::mime {

// One mailbox of an address header: the display name (decoded, as the message gives it)
// and the addr-spec (empty when the entry names none: a bare word without "@").
struct Mailbox {
    QString name;
    QString address;
};

// The mailboxes of an address header value (From, To, Cc) parsed as an RFC 5322 address
// list by GMime: raw header bytes with encoded words in the names, or the decoded text
// that Gmail's API gives. Group members are listed in place of their group.
std::vector<Mailbox> parse_address_list(const QByteArray& value);

// The sender of a From value. A display name comes before its address, never after: the
// address of the last mailbox is the real one, whatever a name (quoted, encoded, or
// decoded by Gmail into "x <dupont@client.fr> <attacker@evil.test>") seems to hold.
struct Sender {
    QString address;   // the addr-spec, as written; empty when the header names none
    QString shown;     // what the card and the pane show: "name <address>", names via shown_text
};
Sender parse_sender(const QByteArray& fromValue);

// An address list as shown: "name <address>, address2", names via shown_text.
QString shown_address_list(const QByteArray& value);

// The sender address of a record: from_address, or for a record that lacks it (built
// elsewhere than in a reader) the address parse_sender finds in from.
QString sender_address(const MailRecord& mail);

// Fills from, from_address, to and cc of a record from the header values (absent: empty).
void set_address_fields(MailRecord& r, const std::optional<QByteArray>& from, const std::optional<QByteArray>& to,
                        const std::optional<QByteArray>& cc);

}  // namespace brv::mail::mime
