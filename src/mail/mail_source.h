#pragma once
#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

#include "mail/mail_record.h"

namespace brv::mail {

// Everything the mail list and filing read from the mailbox, in one object that the
// program builds once and hands to both. The provider is read from the configuration at
// each call (a provider saved by a setup dialog applies to the next call): "microsoft"
// goes to the Microsoft reader, every other provider to the provider facade. Failures
// are core::UserError with a French text.
struct MailSource {
    // (provider as read by the caller, page size, page token) → a page, newest first.
    std::function<MailPage(const QString& provider, int max_results, const std::optional<QString>& page_token)> fetchPage{};
    // (mail id, attachment id) → the attachment's bytes.
    std::function<QByteArray(const QString& msg_id, const QString& attachment_id)> downloadAttachment{};
    // mail id → the message as received, or empty bytes (only the Microsoft reader keeps
    // the raw message for filing).
    std::function<QByteArray(const QString& msg_id)> rawMessage{};
};

// The source of the configured mailbox (the readers of this library).
MailSource configured_mail_source();

// The one mail source the mail list, filing and the command line read from: the one
// installed, else the configured one. Members left empty in the installed source take the
// configured source's (a test fakes only what it needs); set_mail_source({}) goes back to
// the configured source. Safe to call from any thread.
void set_mail_source(MailSource source);
MailSource mail_source();

}  // namespace brv::mail
