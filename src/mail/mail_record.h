#pragma once
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "mail/attachment_data.h"

namespace brv::mail {

struct MailRecord;

// One attachment of a mail. filename is never empty; content comes from data when
// present, else from download_attachment(mail id, attachmentId).
struct AttachmentRecord {
    QString filename;   // as shown and filed: invisible format characters removed (mail/shown_text.h)
    QString filename_raw;   // the name as the message gives it (decoded), empty when it gives none
    AttachmentData data;                   // the IMAP readers (Microsoft: when the part has content)
    std::optional<QString> attachmentId;   // Gmail
    std::optional<QString> mimeType;       // Gmail, Microsoft
    std::optional<qint64> size;            // Gmail (0 when the API reports none)
    std::optional<QString> content_type;   // read as a fallback for mimeType; no backend fills it
    // A container whose files could not all be read (a damaged winmail.dat): why, in French.
    // It stays an attachment, filed as received, and filing reports it.
    std::optional<QString> unreadable;

    // Annotation on copies: the mail that carries the attachment.
    std::shared_ptr<const MailRecord> _source_mail;
    // Annotation on copies: the user typed filename in the selection window ("Renommer…").
    bool _renamed = false;

    bool hasContentSource() const { return data.has_value() || (attachmentId && !attachmentId->isEmpty()); }
    QString mime() const { return mimeType.value_or(content_type.value_or(QString())); }
};

// One received message, as every reader returns it.
struct MailRecord {
    // Names the mail for good (filed marks, read marks, downloads): Gmail's message id,
    // or for the IMAP readers "<provider>:<account>:<UIDVALIDITY>:<UID>" ("ms:" for Microsoft).
    QString id;
    QString from;   // shown: "René Dupont <rene@example.fr>" (names without invisible characters)
    // The addr-spec of the sender, the only thing the program goes by (same-sender rule,
    // sender memory, classification); empty when the From names no address.
    QString from_address;
    QString to;     // shown, like from; empty when absent
    QString cc;     // shown, like from; empty when absent
    QString subject;        // as shown: invisible format characters removed
    QString subject_raw;    // the subject as the message gives it (decoded)
    QString date;
    QString body;
    std::vector<AttachmentRecord> attachments;
    // Parts read whole whose files are among the attachments (winmail.dat): not offered as
    // documents, kept as received in mail_source when the mail is filed.
    std::vector<AttachmentRecord> containers;
    // The size in bytes of a message too large to be read by the program: only its header
    // was read, its body is a note saying so and it lists no attachment. 0 for every other mail.
    qint64 too_large = 0;
    // That size for the texts shown to the user ("171,3 Mo"; "40 Ko").
    QString tooLargeSize() const;

    // Files the message carries that could not be listed as attachments, one French line
    // each ("Pièce jointe trop profondément imbriquée : plan.pdf"): filing names them and
    // never counts such a mail fully filed.
    QStringList not_listed;

    // Optional fields that consumers read and no backend fills:
    // "message_id" (also "message-id", "Message-ID"), "uid" ("UID").
    QMap<QString, QString> extra;

    // Annotation: the read mark.
    bool _is_read = false;
};

// A size for the texts shown to the user: megabytes with one decimal ("171,3 Mo"), or
// whole kilobytes below one megabyte ("40 Ko").
inline QString megabytesText(qint64 bytes)
{
    if (bytes < (1 << 20))
        return QString::number((bytes + 1023) / 1024) + QStringLiteral(" Ko");
    return QString::number(double(bytes) / (1 << 20), 'f', 1).replace(QLatin1Char('.'), QLatin1Char(',')) +
           QStringLiteral(" Mo");
}
inline QString MailRecord::tooLargeSize() const { return megabytesText(too_large); }

// A page of mails: the records, newest first, and the token of the next page
// (nothing when no older mail remains). Tokens are opaque to callers; a token handed
// to another mailbox than the one it came from starts over from the first page.
struct MailPage {
    MailPage() = default;
    MailPage(std::vector<MailRecord> m, std::optional<QString> next = std::nullopt)
        : mails(std::move(m)), next_page_token(std::move(next))
    {
    }
    std::vector<MailRecord> mails;
    std::optional<QString> next_page_token;
    // The mailbox the page comes from, provider and account ("imap:<account part>",
    // "gmail:<account part>"); empty from a source that does not say. Tokens carry it.
    QString mailbox;
    // A token was given but names another mailbox, or one renumbered since (UIDVALIDITY):
    // this is the mailbox's first page, not the one after the token.
    bool restarted = false;
};

}  // namespace brv::mail
