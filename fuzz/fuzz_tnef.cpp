// libFuzzer target: Outlook's winmail.dat read from arbitrary bytes (attributes, property
// lists, attached messages, compressed RTF, RTF to text), then as the attachment of a
// mail record, within the reader's limits.
#include <cstddef>
#include <cstdint>
#include <QtGlobal>
#include <gmime/gmime.h>

#include "mail/mail_record.h"
#include "mail/mime/tnef.h"
#include "mail/mime/tnef_record.h"

using namespace brv::mail;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_mime_init();   // charset names
    qputenv("QT_LOGGING_RULES", "brievon.*=false");   // a warning per damaged input would slow the run
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    mime::TnefLimits limits;
    limits.maxDepth = 8;
    limits.maxFiles = 50;
    limits.maxTextBytes = 1 << 20;
    const mime::TnefContent c = mime::read_tnef(bytes, limits);
    if (c.files.size() > size_t(limits.maxFiles))
        __builtin_trap();
    // Every file is a slice of the stream, or the text of an attached message.
    for (const mime::TnefFile& f : c.files)
        if (f.data.size() > bytes.size() && !f.name.endsWith(QStringLiteral(".txt")))
            __builtin_trap();
    (void)mime::decompress_rtf(bytes, 1 << 20);
    (void)mime::rtf_body_text(bytes);

    MailRecord r;
    r.id = QStringLiteral("1");
    AttachmentRecord a;
    a.filename = QStringLiteral("winmail.dat");
    a.data = bytes;
    r.attachments.push_back(a);
    mime::expand_tnef_attachments(r);
    for (const AttachmentRecord& x : r.attachments)
        if (x.filename.isEmpty())
            __builtin_trap();
    if (r.attachments.size() + r.containers.size() < 1)
        __builtin_trap();
    return 0;
}
