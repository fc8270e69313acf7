#pragma once
#include <QByteArray>
#include <QString>
#include <optional>

#include "mail/mail_record.h"
#include "mail/mime/mime_message.h"

namespace brv::mail::mime {

// The mail record of one raw message (the IMAP readers of Proton and other servers):
// From, To and Cc parsed as address lists (mime/addresses.h), the subject's chunks
// decoded (subject_raw; subject without invisible characters), the Date as stored,
// the readable body (text/plain first, else the HTML turned into text) and every
// attachment with its content. A message whose only part is not text (a scanner's bare
// PDF) has an empty body and that part as its attachment; a forwarded message
// (message/rfc822) is an attachment of its own, the files inside it listed after it.
// Runs on the calling thread (GMime).
MailRecord message_to_record(const QString& id, const QByteArray& raw);

// A header decoded for display (all RFC 2047 chunks, trimmed); empty when absent.
QString displayHeader(const MimeMessage& m, const char* name);
// An address header as shown (mime::shown_address_list); empty when absent.
QString addressHeader(const MimeMessage& m, const char* name);

// The attachment name of a part: Content-Disposition filename, else Content-Type name,
// else the parser's, first RFC 2047 chunk decoded, cleaned; made up when that leaves
// nothing ("piece_jointe_<nn>_<8 hex><ext>", ".bin" without a known type); the type's
// extension added when the name has no dot.
QString _get_attachment_filename(const MimePart& part, int number);
// The same rules from the raw name (nothing when the part has none) and the MIME type.
QString attachment_filename(const std::optional<QString>& name, const QString& mimeType, int number);
// The name as the message gives it, first RFC 2047 chunk decoded (empty for nothing).
QString raw_attachment_name(const std::optional<QString>& name);
// Invisible format characters out (shown_text), NFKC, control characters out, / \ : ? → _, spaces and dots trimmed at both ends.
QString _clean_filename(const QString& name);
// The usual extension of the part's type, empty when unknown.
QString _guess_ext_from_part(const MimePart& part);

// The lines a mail record's not_listed gets for the parts a walk found nested too deep:
// "Pièce jointe trop profondément imbriquée : <name>" for each file or forwarded message.
QStringList too_deep_notes(const std::vector<MimePart>& tooDeep);

// A forwarded message's file name: its own name when the part has one, else its
// subject cleaned + ".eml", else "message.eml".
QString forwardedMessageName(const MimePart& part);

}  // namespace brv::mail::mime
