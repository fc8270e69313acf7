// libFuzzer target: the IMAP response grammar and framing on arbitrary server bytes.
#include <cstddef>
#include <cstdint>

#include "mail/imap/imap_response.h"

using namespace brv::mail::imap;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray buf(reinterpret_cast<const char*>(data), qsizetype(size));
    // Framing: split the buffer into responses as the client does, parse each.
    qsizetype pos = 0;
    while (pos < buf.size()) {
        const QByteArray rest = buf.mid(pos);
        const auto n = completeResponseLength(rest);
        if (!n)
            break;
        if (*n <= 0 || *n > rest.size())
            __builtin_trap();
        try {
            const ImapLine l = parseImapLine(rest.left(*n));
            (void)l.status();
            (void)existsCount(l);
            (void)searchNumbers(l);
            (void)fetchBody(l);
        } catch (const ImapParseError&) {
        }
        pos += *n;
    }
    // The parser alone on the raw bytes.
    try {
        (void)fetchBody(parseImapLine(buf));
    } catch (const ImapParseError&) {
    }
    return 0;
}
