#pragma once
#include <QString>
#include <optional>
#include <vector>

#include "mail/imap/imap_client.h"

namespace brv::mail::imap {

// Paging of an IMAP INBOX, newest first, by UID: a page token names the mailbox (the
// reader's prefix and account part), its UIDVALIDITY and the last (lowest) UID shown; the
// next page is the UIDs below it. Mails expunged or delivered between two reads move no
// page boundary, so none is skipped or shown twice.
//   "<prefix>:<account part>:<UIDVALIDITY>:<last UID shown>"
struct PagePosition {
    quint32 uidValidity = 0;
    quint32 below = 0;   // the next page lists UIDs lower than this
};

// The position a token names for that mailbox ("<prefix>:<account part>"); nothing for no
// token, an empty one, or one that names another mailbox or nothing readable.
std::optional<PagePosition> parsePageToken(const QString& mailbox, const std::optional<QString>& token);
QString pageToken(const QString& mailbox, quint32 uidValidity, quint32 lastShown);

// The page of a mailbox's UIDs sorted ascending: positions [start, end) of that list,
// shown from end - 1 down to start (the newest first), and whether older UIDs remain.
struct UidPage {
    qint64 start = 0;
    qint64 end = 0;
    bool more = false;
};
UidPage uidPage(const std::vector<quint32>& sortedUids, std::optional<quint32> below, int max_results);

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
