#pragma once
#include <QString>
#include <optional>

#include "mail/imap/imap_client.h"

namespace brv::mail::imap {

// Offset paging of an IMAP INBOX, newest first. The token is the offset of the page's
// first mail counted from the newest message, as decimal text; nothing, empty, not a
// number or negative reads as 0.
int pageOffset(const std::optional<QString>& token);

// The page of a list of total messages sorted oldest first: positions [start, end) of
// that list, to be shown from end - 1 down to start. Empty (start == end) past the end.
struct PageRange {
    qint64 start = 0;
    qint64 end = 0;
    std::optional<QString> next_page_token;  // nothing when no older mail remains
};
PageRange pageRange(qint64 total, int offset, int max_results);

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
