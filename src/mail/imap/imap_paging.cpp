#include "mail/imap/imap_paging.h"

#include <algorithm>

namespace brv::mail::imap {

int pageOffset(const std::optional<QString>& token)
{
    if (!token)
        return 0;
    bool ok = false;
    const qlonglong v = token->trimmed().toLongLong(&ok);
    if (!ok || v < 0)
        return 0;
    return int(std::min<qlonglong>(v, INT32_MAX));
}

PageSlice pageSlice(const std::vector<int>& ids, int offset, int max_results)
{
    PageSlice s;
    const qint64 total = qint64(ids.size());
    if (total == 0)
        return s;
    const qint64 end = total - offset;
    const qint64 start = std::max<qint64>(0, end - max_results);
    if (end <= 0 || start >= end)
        return s;
    for (qint64 i = end - 1; i >= start; --i)
        s.ids.push_back(ids[size_t(i)]);
    if (total - (qint64(offset) + max_results) > 0)
        s.next_page_token = QString::number(qint64(offset) + max_results);
    return s;
}

MailPage readInboxPage(ImapClient& client, int max_results, const std::optional<QString>& page_token,
                       const std::function<MailRecord(const QString& id, const QByteArray& raw)>& build)
{
    MailPage page;
    const int offset = pageOffset(page_token);
    try {
        client.examine(QStringLiteral("INBOX"));
    } catch (const ImapError& e) {
        if (e.kind() != ImapError::Kind::Command)
            throw;
    }
    std::vector<int> ids;
    try {
        ids = client.search(QStringLiteral("ALL"));
    } catch (const ImapError& e) {
        if (e.kind() != ImapError::Kind::Command)
            throw;
        return page;
    }
    const PageSlice slice = pageSlice(ids, offset, max_results);
    for (int id : slice.ids) {
        QByteArray raw;
        try {
            raw = client.fetchBodyPeek(id);
        } catch (const ImapError& e) {
            if (e.kind() != ImapError::Kind::Command)
                throw;
            continue;
        }
        if (raw.isEmpty())
            continue;
        page.mails.push_back(build(QString::number(id), raw));
    }
    page.next_page_token = slice.next_page_token;
    return page;
}

}  // namespace brv::mail::imap
