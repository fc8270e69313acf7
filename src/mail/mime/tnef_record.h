#pragma once
#include <QByteArray>
#include <QString>
#include <functional>

#include "mail/mail_record.h"

namespace brv::mail::mime {

// Whether an attachment is an Outlook winmail.dat: its MIME type (application/ms-tnef or
// application/vnd.ms-tnef), its name ("winmail.dat" in any case) or its bytes say so.
bool is_tnef_attachment(const AttachmentRecord& a);

// The content of a winmail.dat that carries only a download handle (Gmail); throws
// core::UserError when it cannot be had.
using TnefFetch = std::function<QByteArray(const AttachmentRecord&)>;

// Every reader's last step: the files inside each winmail.dat of r become attachments of
// r, after its other attachments, with their own names (cleaned like any attachment name),
// a MIME type from their content, their size and their bytes. A winmail.dat read whole
// moves to r.containers (kept as received when the mail is filed); one that is damaged
// or could not be fetched stays in its place among the attachments with `unreadable` set,
// and the files that could be read from it are listed all the same. The winmail.dat's
// text becomes r.body when r has no text of its own.
void expand_tnef_attachments(MailRecord& r, const TnefFetch& fetch = {});

// The MIME type of a file from its bytes; the name only refines a type the bytes leave
// open (text/plain → text/csv for "x.csv", a ZIP archive → the OOXML type of "x.docx").
QString mime_type_from_content(const QString& name, const QByteArray& data);

}  // namespace brv::mail::mime
