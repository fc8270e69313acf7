#pragma once
// Text and colour rules of the cards and the reading pane (no widgets).
#include <QColor>
#include <QDateTime>
#include <QString>
#include <optional>
#include <utility>

#include "mail/mail_record.h"

namespace brv::maillist {

QString _mail_card_one_line(const QString& text);
QString _mail_card_ellipsis(const QString& text, int max_len);
QString _mail_card_initials(const QString& from);
QString _mail_card_date_short(const QString& raw_date);

// Badge palette (seven entries): background and text colour of index idx (mod 7).
std::pair<QString, QString> _mail_card_badge_colors(const QString& sender, int idx);
inline constexpr int BADGE_PALETTE_SIZE = 7;
// The hashed start index of a sender key.
int _badge_hash_index(const QString& sender_key);

// Normalised sender address of a from field (the first address-like text in it).
QString _normalize_sender_email(const QString& from);
// The sender of the same-sender rule: the mail's address (from_address) in lower case,
// never a display name; a mail whose From names no address is a sender of its own text.
QString _sender_key(const mail::MailRecord& mail);

// Colour of the mail texts when a card is drawn, and when it is refreshed.
QString _draw_mail_fg(const mail::MailRecord& mail, bool filed);
QString _compute_mail_fg(const mail::MailRecord& mail, bool filed);
QString _compute_mail_fg(const mail::MailRecord& mail);   // reads the filed marks

// Summary of a text: cleaned, cut at the last space before max_len, "..." appended.
QString resume_simple(const QString& text, int max_len = 60);

// Dates: RFC 2822, else ISO 8601 (final Z as +00:00); the zone the text carries.
std::optional<QDateTime> parse_mail_date(const QString& raw);
QString _format_date_fr_reading(const QString& raw_date);

// What a screen reader says of a card: "Mail de …, sujet …, date …, 2 pièces jointes,
// non lu, rangé" (the read and filed parts only when they apply).
QString _card_accessible_name(const mail::MailRecord& mail, bool filed);

// Counter text of the checkboxes.
QString _chk_counter_label(int n);

}  // namespace brv::maillist
