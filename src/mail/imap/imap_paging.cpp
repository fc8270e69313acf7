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

PageRange pageRange(qint64 total, int offset, int max_results)
{
    PageRange r;
    const qint64 end = total - offset;
    const qint64 start = std::max<qint64>(0, end - std::max(0, max_results));
    if (total <= 0 || end <= 0 || start >= end)
        return r;
    r.start = start;
    r.end = end;
    if (total - (qint64(offset) + max_results) > 0)
        r.next_page_token = QString::number(qint64(offset) + max_results);
    return r;
}

}  // namespace brv::mail::imap
