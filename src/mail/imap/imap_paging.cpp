#include "mail/imap/imap_paging.h"

#include <QStringList>
#include <algorithm>

namespace brv::mail::imap {

std::optional<PagePosition> parsePageToken(const QString& mailbox, const std::optional<QString>& token)
{
    if (!token)
        return std::nullopt;
    const QStringList parts = token->trimmed().split(QLatin1Char(':'));
    if (parts.size() < 4 || parts.mid(0, parts.size() - 2).join(QLatin1Char(':')).compare(mailbox, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    const QStringList numbers = parts.mid(parts.size() - 2);
    bool okV = false, okU = false;
    const qulonglong v = numbers[0].toULongLong(&okV);
    const qulonglong u = numbers[1].toULongLong(&okU);
    if (!okV || !okU || v == 0 || u == 0 || v > 0xFFFFFFFFull || u > 0xFFFFFFFFull)
        return std::nullopt;
    return PagePosition{quint32(v), quint32(u)};
}

QString pageToken(const QString& mailbox, quint32 uidValidity, quint32 lastShown)
{
    return QStringLiteral("%1:%2:%3").arg(mailbox).arg(uidValidity).arg(lastShown);
}

UidPage uidPage(const std::vector<quint32>& sortedUids, std::optional<quint32> below, int max_results)
{
    UidPage p;
    const qint64 end =
        below ? qint64(std::lower_bound(sortedUids.begin(), sortedUids.end(), *below) - sortedUids.begin())
              : qint64(sortedUids.size());
    const qint64 start = std::max<qint64>(0, end - std::max(0, max_results));
    if (end <= 0 || start >= end)
        return p;
    p.start = start;
    p.end = end;
    p.more = start > 0;
    return p;
}

}  // namespace brv::mail::imap
