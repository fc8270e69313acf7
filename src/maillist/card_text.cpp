#include "maillist/card_text.h"

#include <QRegularExpression>
#include <algorithm>
#include <QStringList>

#include "core/french.h"
#include "filing/filed_marks.h"
#include "mail/text_clean.h"
#include "maillist/log.h"
#include "mail/mime/addresses.h"

namespace brv::maillist {

QString _mail_card_one_line(const QString& text)
{
    QString t = text;
    t.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return t.simplified();
}

namespace {

// Lengths and cuts count characters (code points), so an emoji counts once and is never
// split into half a surrogate pair.
int charCount(const QString& t)
{
    return int(t.size()) - int(std::count_if(t.begin(), t.end(), [](QChar c) { return c.isLowSurrogate(); }));
}

QString leftChars(const QString& t, int n)
{
    int units = 0;
    for (int chars = 0; units < t.size() && chars < n; ++chars)
        units += (t[units].isHighSurrogate() && units + 1 < t.size() && t[units + 1].isLowSurrogate()) ? 2 : 1;
    return t.left(units);
}

}  // namespace

QString _mail_card_ellipsis(const QString& text, int max_len)
{
    const QString t = text.trimmed();
    if (charCount(t) <= max_len)
        return t;
    QString cut = leftChars(t, std::max(0, max_len - 3));
    while (!cut.isEmpty() && cut.back().isSpace())
        cut.chop(1);
    return cut + QStringLiteral("...");
}

QString _mail_card_initials(const QString& from)
{
    QString t = from.trimmed();
    const int lt = t.indexOf(QLatin1Char('<'));
    if (lt >= 0)
        t = t.left(lt).trimmed();
    QString letters;
    letters.reserve(t.size());
    for (const QChar c : t)
        letters.append(c.isLetter() ? c : QChar(' '));
    const QStringList words = letters.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return QStringLiteral("?");
    if (words.size() == 1)
        return words[0].left(1).toUpper();
    return (words[0].left(1) + words[1].left(1)).toUpper();
}

// ---- dates ---------------------------------------------------------------------------

namespace {

int monthFromName(const QString& m)
{
    static const char* names[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                  "jul", "aug", "sep", "oct", "nov", "dec"};
    const QString l = m.left(3).toLower();
    for (int i = 0; i < 12; ++i)
        if (l == QLatin1String(names[i]))
            return i + 1;
    return 0;
}

// Offset in seconds of an RFC 2822 zone (numeric or an obsolete name); nothing if unknown.
std::optional<int> zoneOffset(const QString& z)
{
    static const QRegularExpression num(QStringLiteral("^([+-])(\\d{2})(\\d{2})$"));
    const auto m = num.match(z);
    if (m.hasMatch()) {
        const int s = m.captured(2).toInt() * 3600 + m.captured(3).toInt() * 60;
        return m.captured(1) == QLatin1String("-") ? -s : s;
    }
    const QString u = z.toUpper();
    static const std::pair<const char*, int> named[] = {
        {"UT", 0}, {"UTC", 0}, {"GMT", 0}, {"Z", 0}, {"EST", -5}, {"EDT", -4}, {"CST", -6},
        {"CDT", -5}, {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7}};
    for (const auto& [n, h] : named)
        if (u == QLatin1String(n))
            return h * 3600;
    return std::nullopt;
}

std::optional<QDateTime> parseRfc2822(const QString& raw)
{
    QString t = raw;
    // Comments such as "(CEST)" carry nothing the parse needs.
    static const QRegularExpression comment(QStringLiteral("\\([^)]*\\)"));
    t.replace(comment, QStringLiteral(" "));
    t = t.simplified();
    const int comma = t.indexOf(QLatin1Char(','));
    if (comma >= 0)
        t = t.mid(comma + 1).trimmed();
    QStringList parts = t.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() < 4)
        return std::nullopt;
    bool ok = false;
    int day = parts[0].toInt(&ok);
    int month = monthFromName(parts[1]);
    if (!ok) {  // "Jun 3 2025 …"
        month = monthFromName(parts[0]);
        day = parts[1].toInt(&ok);
    }
    if (!ok || month == 0 || parts[1].size() < 1)
        return std::nullopt;
    int year = parts[2].toInt(&ok);
    if (!ok || parts[2].size() < 2)
        return std::nullopt;
    if (parts[2].size() <= 2)
        year += year < 50 ? 2000 : 1900;
    else if (parts[2].size() == 3)
        year += 1900;
    static const QRegularExpression hms(QStringLiteral("^(\\d{1,2}):(\\d{2})(?::(\\d{2}))?$"));
    const auto tm = hms.match(parts[3]);
    if (!tm.hasMatch())
        return std::nullopt;
    const QDate d(year, month, day);
    const QTime time(tm.captured(1).toInt(), tm.captured(2).toInt(),
                     tm.captured(3).isEmpty() ? 0 : tm.captured(3).toInt());
    if (!d.isValid() || !time.isValid())
        return std::nullopt;
    int offset = 0;
    if (parts.size() >= 5) {
        const auto z = zoneOffset(parts[4]);
        offset = z.value_or(0);
    }
    return QDateTime(d, time, Qt::OffsetFromUTC, offset);
}

std::optional<QDateTime> parseIso(const QString& raw)
{
    static const QRegularExpression iso(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})(?:[T ](\\d{2}):(\\d{2})(?::(\\d{2})(?:[.,]\\d+)?)?"
        "(Z|[+-]\\d{2}:?\\d{2})?)?$"));
    const auto m = iso.match(raw);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate d(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime t(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!d.isValid() || !t.isValid())
        return std::nullopt;
    int offset = 0;
    const QString z = m.captured(7);
    if (!z.isEmpty() && z != QLatin1String("Z")) {
        QString digits = z.mid(1);
        digits.remove(QLatin1Char(':'));
        offset = digits.left(2).toInt() * 3600 + digits.mid(2, 2).toInt() * 60;
        if (z.startsWith(QLatin1Char('-')))
            offset = -offset;
    }
    return QDateTime(d, t, Qt::OffsetFromUTC, offset);
}

}  // namespace

std::optional<QDateTime> parse_mail_date(const QString& raw)
{
    const QString t = raw.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    if (auto d = parseRfc2822(t))
        return d;
    return parseIso(t);
}

QString _mail_card_date_short(const QString& raw_date)
{
    const auto d = parse_mail_date(raw_date);
    if (!d)
        return {};
    return QStringLiteral("%1/%2").arg(d->date().day(), 2, 10, QLatin1Char('0')).arg(d->date().month(), 2, 10, QLatin1Char('0'));
}

QString _format_date_fr_reading(const QString& raw_date)
{
    const QString t = raw_date.trimmed();
    if (t.isEmpty())
        return {};
    const auto d = parse_mail_date(t);
    if (!d)
        return t;
    return core::french_date_time(*d);
}

// ---- colours -------------------------------------------------------------------------

std::pair<QString, QString> _mail_card_badge_colors(const QString&, int idx)
{
    static const char* bg[BADGE_PALETTE_SIZE] = {"#2563eb", "#16a34a", "#dc2626", "#ea580c",
                                                 "#7c3aed", "#db2777", "#0f766e"};
    const int i = ((idx % BADGE_PALETTE_SIZE) + BADGE_PALETTE_SIZE) % BADGE_PALETTE_SIZE;
    return {QLatin1String(bg[i]), QStringLiteral("#ffffff")};
}

int _badge_hash_index(const QString& sender_key)
{
    // Sum over code points of (position + 1) × code, positions from 0.
    qint64 sum = 0;
    qint64 pos = 0;
    for (const char32_t c : sender_key.toUcs4()) {
        sum = (sum + (pos + 1) * qint64(c)) % (qint64(BADGE_PALETTE_SIZE) * 1000003);
        ++pos;
    }
    return int(sum % BADGE_PALETTE_SIZE);
}

QString _normalize_sender_email(const QString& from)
{
    const QString n = _mail_card_one_line(from).trimmed().toLower();
    static const QRegularExpression re(QStringLiteral("[\\w.\\-+]+@[\\w.\\-]+\\.\\w+"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    const auto m = re.match(n);
    return m.hasMatch() ? m.captured(0) : n;
}

QString _sender_key(const mail::MailRecord& mail)
{
    const QString address = mail::mime::sender_address(mail).toLower();
    if (!address.isEmpty())
        return address;
    // Never equal to an address, whatever the text holds.
    return QStringLiteral("(sans adresse) ") + _mail_card_one_line(mail.from).toLower();
}

QString _draw_mail_fg(const mail::MailRecord& mail, bool filed)
{
    if (filed)
        return QStringLiteral("#15803d");
    if (!mail.attachments.empty())
        return QStringLiteral("#d97706");
    if (mail._is_read)
        return QStringLiteral("#777777");
    return QStringLiteral("#111111");
}

QString _compute_mail_fg(const mail::MailRecord& mail, bool filed)
{
    if (filed)
        return QStringLiteral("#006400");   // dark green
    if (!mail.attachments.empty())
        return QStringLiteral("#ff8c00");   // dark orange
    if (mail._is_read)
        return QStringLiteral("#8c8c8c");   // gray55
    return QStringLiteral("#000000");
}

QString _compute_mail_fg(const mail::MailRecord& mail)
{
    bool filed = false;
    try {
        filed = filing::is_pj_ranged(mail);
    } catch (...) {
        core::log_current_failure(lcMaillist(), "filed mark lookup for the card colour");
    }
    return _compute_mail_fg(mail, filed);
}

QString resume_simple(const QString& text, int max_len)
{
    const QString t = mail::nettoyer_texte(text);
    if (charCount(t) <= max_len)
        return t;
    QString cut = leftChars(t, max_len);
    const int sp = cut.lastIndexOf(QLatin1Char(' '));
    if (sp >= 0)
        cut = cut.left(sp);
    return cut + QStringLiteral("...");
}

QString _chk_counter_label(int n)
{
    if (n <= 0)
        return QStringLiteral("0 mail sélectionné");
    if (n == 1)
        return QStringLiteral("1 mail sélectionné");
    return QStringLiteral("%1 mails sélectionnés").arg(n);
}

QString _card_accessible_name(const mail::MailRecord& mail, bool filed)
{
    QString sender = _mail_card_one_line(mail.from).trimmed();
    if (sender.isEmpty())
        sender = QStringLiteral("Inconnu");
    QString subject = _mail_card_one_line(mail.subject).trimmed();
    if (subject.isEmpty())
        subject = QStringLiteral("Sans sujet");
    QString date = _format_date_fr_reading(mail.date);
    if (date.isEmpty())
        date = QStringLiteral("inconnue");
    const size_t n = mail.attachments.size();
    const QString pieces = n == 0   ? QStringLiteral("aucune pièce jointe")
                           : n == 1 ? QStringLiteral("1 pièce jointe")
                                    : QStringLiteral("%1 pièces jointes").arg(n);
    QString out = QStringLiteral("Mail de %1, sujet %2, date %3, %4").arg(sender, subject, date, pieces);
    if (!mail._is_read)
        out += QStringLiteral(", non lu");
    if (filed)
        out += QStringLiteral(", rangé");
    return out;
}

}  // namespace brv::maillist
