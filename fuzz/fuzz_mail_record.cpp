// libFuzzer target: mail record building (GMime parse, walk, charsets, header chunks,
// file names, HTML to text) from arbitrary message bytes.
#include <cstddef>
#include <cstdint>
#include <gmime/gmime.h>

#include "mail/mime/html_text.h"
#include "mail/mime/mime_message.h"
#include "mail/mime/mime_record.h"
#include "mail/mime/rfc2047.h"

using namespace brv::mail;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_mime_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray raw(reinterpret_cast<const char*>(data), qsizetype(size));
    const MailRecord r = mime::message_to_record(QStringLiteral("1"), raw);
    for (const AttachmentRecord& a : r.attachments)
        if (a.filename.isEmpty() || !a.data || a.data->isEmpty())
            __builtin_trap();
    (void)mime::decodeAllChunks(raw.left(512));
    (void)mime::_html_to_text(QString::fromUtf8(raw.left(4096)));
    return 0;
}
