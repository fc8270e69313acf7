#pragma once
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "mail/imap/imap_client.h"
#include "mail/mail_record.h"

namespace brv::mail::imap {

// Offset paging of an IMAP INBOX, newest first. The token is the offset of the page's
// first mail counted from the newest message, as decimal text; nothing, empty, not a
// number or negative reads as 0.
int pageOffset(const std::optional<QString>& token);

struct PageSlice {
    std::vector<int> ids;                    // newest first
    std::optional<QString> next_page_token;  // nothing when no older mail remains
};
// ids: every sequence number as SEARCH gave them (ascending).
PageSlice pageSlice(const std::vector<int>& ids, int offset, int max_results);

// One page over a logged-in client: EXAMINE INBOX (answer ignored), SEARCH ALL (not OK:
// empty page), FETCH (BODY.PEEK[]) of each id of the slice (not OK or empty: left out),
// build(id text, raw bytes) for each. Other failures propagate.
MailPage readInboxPage(ImapClient& client, int max_results, const std::optional<QString>& page_token,
                       const std::function<MailRecord(const QString& id, const QByteArray& raw)>& build);

// Logs out when it goes out of scope (never throws).
class LogoutGuard {
public:
    explicit LogoutGuard(ImapClient& c) : c_(c) {}
    ~LogoutGuard() { c_.logout(); }
    LogoutGuard(const LogoutGuard&) = delete;
    LogoutGuard& operator=(const LogoutGuard&) = delete;

private:
    ImapClient& c_;
};

}  // namespace brv::mail::imap
