#include "mail/mime/addresses.h"

#include <gmime/gmime.h>

#include "mail/mime/rfc2047.h"
#include "mail/shown_text.h"

namespace brv::mail::mime {

namespace {

QString utf8(const char* s) { return s ? QString::fromUtf8(s).trimmed() : QString(); }

void collect(InternetAddressList* list, std::vector<Mailbox>& out)
{
    const int n = internet_address_list_length(list);
    for (int i = 0; i < n; ++i) {
        InternetAddress* a = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_GROUP(a)) {
            InternetAddressList* members = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a));
            if (members && internet_address_list_length(members) > 0)
                collect(members, out);
            else if (const QString name = utf8(internet_address_get_name(a)); !name.isEmpty())
                out.push_back({name + QStringLiteral(":;"), QString()});   // "Undisclosed recipients:;"
            continue;
        }
        if (!INTERNET_ADDRESS_IS_MAILBOX(a))
            continue;
        Mailbox m;
        m.name = utf8(internet_address_get_name(a));
        m.address = utf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a)));
        // A bare word ("Jean", "\"Jean\"") is a name the parser took for a local part.
        if (!m.address.contains(QLatin1Char('@'))) {
            if (m.name.isEmpty())
                m.name = m.address;
            m.address.clear();
        }
        if (!m.name.isEmpty() || !m.address.isEmpty())
            out.push_back(std::move(m));
    }
}

QString shownMailbox(const Mailbox& m)
{
    const QString name = shown_text(m.name).simplified();
    if (m.address.isEmpty())
        return name;
    return name.isEmpty() ? m.address : name + QStringLiteral(" <") + m.address + QLatin1Char('>');
}

}  // namespace

namespace {

std::vector<Mailbox> gmimeParse(const QByteArray& text)
{
    std::vector<Mailbox> out;
    if (text.trimmed().isEmpty())
        return out;
    InternetAddressList* list = internet_address_list_parse(nullptr, text.constData());
    if (!list)
        return out;
    collect(list, out);
    g_object_unref(list);
    return out;
}

bool leftEncoded(const std::vector<Mailbox>& boxes)
{
    for (const Mailbox& m : boxes)
        if (m.name.contains(QLatin1String("=?")) || m.name.contains(QLatin1String("?=")) || m.address.contains(QLatin1String("=?")))
            return true;
    return false;
}

}  // namespace

std::vector<Mailbox> parse_address_list(const QByteArray& value)
{
    QByteArray text = value;
    text.replace('\0', ' ');
    std::vector<Mailbox> out = gmimeParse(text);
    // An encoded word that breaks the rules ("=?utf-8?q?x_<boss@cabinet.fr>?=", with bare
    // "<" and "@") is not decoded by GMime and splits the list where its text would: the
    // words are decoded first, their "<", ">" and "@" turned into look-alikes that no
    // parser takes for an address, and the result parsed again.
    if (leftEncoded(out))
        out = gmimeParse(decodeAddressHeader(text, BadBytes::Replace).toUtf8());
    return out;
}

QString sender_address(const MailRecord& mail)
{
    if (!mail.from_address.trimmed().isEmpty())
        return mail.from_address.trimmed();
    return parse_sender(mail.from.toUtf8()).address;
}

Sender parse_sender(const QByteArray& fromValue)
{
    const std::vector<Mailbox> boxes = parse_address_list(fromValue);
    Sender s;
    QStringList shown;
    for (const Mailbox& m : boxes)
        shown << shownMailbox(m);
    // The real address is the last one given; a From without any shows its text.
    for (auto it = boxes.rbegin(); it != boxes.rend(); ++it) {
        if (!it->address.isEmpty()) {
            s.address = it->address;
            break;
        }
    }
    s.shown = shown.join(QStringLiteral(", "));
    if (s.shown.isEmpty())
        s.shown = shown_text(QString::fromUtf8(fromValue)).simplified();
    return s;
}

QString shown_address_list(const QByteArray& value)
{
    QStringList shown;
    for (const Mailbox& m : parse_address_list(value))
        shown << shownMailbox(m);
    return shown.join(QStringLiteral(", "));
}

void set_address_fields(MailRecord& r, const std::optional<QByteArray>& from, const std::optional<QByteArray>& to,
                        const std::optional<QByteArray>& cc)
{
    if (from) {
        const Sender s = parse_sender(*from);
        r.from = s.shown;
        r.from_address = s.address;
    }
    r.to = to ? shown_address_list(*to) : QString();
    r.cc = cc ? shown_address_list(*cc) : QString();
}

}  // namespace brv::mail::mime
