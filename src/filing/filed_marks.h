#pragma once
#include <QSet>
#include <QString>

#include "mail/mail_record.h"

namespace brv::filing {

// Provider-independent id of a mail, stable across runs: "gmail:<id>", "msgid:<message id>",
// "uid:<uid>", or "fb:" and 16 hex digits of the SHA-1 of sender, subject and date.
// Empty when the mail carries none of them (such a mail cannot be marked filed).
QString _mail_unique_id(const mail::MailRecord& mail);

// The filed marks (configuration key pj_ranged_ids), read afresh at each call.
QSet<QString> _get_pj_ranged_set();

// Adds the mail's unique id to the filed marks (kept unique and sorted) and saves them.
// A mail without an id does nothing; failures are ignored.
void _mark_pj_ranged(const mail::MailRecord& mail);

// Whether the mail's unique id is among the filed marks (read afresh).
bool is_pj_ranged(const mail::MailRecord& mail);

}  // namespace brv::filing
