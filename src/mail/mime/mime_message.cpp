#include "mail/mime/mime_message.h"

#include <gmime/gmime.h>

#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace brv::mail::mime {

namespace {

QByteArray unfold(const char* raw)
{
    QByteArray v(raw ? raw : "");
    v.replace("\r\n", "\n");
    QByteArray out;
    out.reserve(v.size());
    for (qsizetype i = 0; i < v.size(); ++i) {
        const char c = v[i];
        if (c == '\n' && i + 1 < v.size() && (v[i + 1] == ' ' || v[i + 1] == '\t'))
            continue;
        if (c == '\n' || c == '\r')
            continue;
        out.append(c);
    }
    return out.trimmed();
}

std::optional<QByteArray> headerFromList(GMimeHeaderList* list, const char* name)
{
    if (!list)
        return std::nullopt;
    const int n = g_mime_header_list_get_count(list);
    for (int i = 0; i < n; ++i) {
        GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
        const char* hn = g_mime_header_get_name(h);
        if (hn && g_ascii_strcasecmp(hn, name) == 0)
            return unfold(g_mime_header_get_raw_value(h));
    }
    return std::nullopt;
}

std::optional<QString> nonEmpty(const char* s)
{
    if (!s || !*s)
        return std::nullopt;
    return QString::fromUtf8(s);
}

// The children of a container, in document order.
std::vector<GMimeObject*> childrenOf(GMimeObject* obj)
{
    std::vector<GMimeObject*> out;
    if (GMIME_IS_MULTIPART(obj)) {
        GMimeMultipart* mp = GMIME_MULTIPART(obj);
        const int n = g_mime_multipart_get_count(mp);
        for (int i = 0; i < n; ++i)
            out.push_back(g_mime_multipart_get_part(mp, i));
    } else if (GMIME_IS_MESSAGE_PART(obj)) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(obj));
        if (inner)
            out.push_back(g_mime_message_get_mime_part(inner));
    }
    return out;
}

}  // namespace

bool MimePart::isMultipart() const { return GMIME_IS_MULTIPART(obj_); }
bool MimePart::isMessagePart() const { return GMIME_IS_MESSAGE_PART(obj_); }

QString MimePart::contentType() const
{
    GMimeContentType* ct = g_mime_object_get_content_type(obj_);
    if (!ct)
        return QStringLiteral("text/plain");
    const char* t = g_mime_content_type_get_media_type(ct);
    const char* s = g_mime_content_type_get_media_subtype(ct);
    if (!t || !*t || !s || !*s)
        return QStringLiteral("text/plain");
    return (QString::fromUtf8(t) + QLatin1Char('/') + QString::fromUtf8(s)).toLower();
}

QString MimePart::charset() const
{
    GMimeContentType* ct = g_mime_object_get_content_type(obj_);
    if (!ct)
        return {};
    const char* c = g_mime_content_type_get_parameter(ct, "charset");
    return c ? QString::fromUtf8(c).trimmed() : QString();
}

QString MimePart::disposition() const
{
    auto raw = rawHeader("Content-Disposition");
    return raw ? QString::fromUtf8(*raw).toLower() : QString();
}

std::optional<QString> MimePart::dispositionFilename() const
{
    GMimeContentDisposition* d = g_mime_object_get_content_disposition(obj_);
    if (!d)
        return std::nullopt;
    return nonEmpty(g_mime_content_disposition_get_parameter(d, "filename"));
}

std::optional<QString> MimePart::contentTypeName() const
{
    GMimeContentType* ct = g_mime_object_get_content_type(obj_);
    if (!ct)
        return std::nullopt;
    return nonEmpty(g_mime_content_type_get_parameter(ct, "name"));
}

std::optional<QString> MimePart::parserFilename() const
{
    if (!GMIME_IS_PART(obj_))
        return std::nullopt;
    return nonEmpty(g_mime_part_get_filename(GMIME_PART(obj_)));
}

std::optional<QByteArray> MimePart::rawHeader(const char* name) const
{
    return headerFromList(g_mime_object_get_header_list(obj_), name);
}

// What write() puts into a memory stream.
template <typename Write>
static QByteArray writtenBytes(Write write)
{
    GMimeStream* mem = g_mime_stream_mem_new();
    write(mem);
    GByteArray* arr = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
    QByteArray out = arr ? QByteArray(reinterpret_cast<const char*>(arr->data), qsizetype(arr->len)) : QByteArray();
    g_object_unref(mem);
    return out;
}

QByteArray MimePart::decodedContent() const
{
    if (!GMIME_IS_PART(obj_))
        return {};
    GMimeDataWrapper* w = g_mime_part_get_content(GMIME_PART(obj_));
    if (!w)
        return {};
    return writtenBytes([w](GMimeStream* mem) { g_mime_data_wrapper_write_to_stream(w, mem); });
}

namespace {

// The bytes of a stream from its start, as they are (no decoding).
QByteArray streamBytes(GMimeStream* stream)
{
    g_mime_stream_reset(stream);
    const gint64 length = g_mime_stream_length(stream);
    QByteArray out;
    if (length >= 0) {
        out.resize(qsizetype(length));
        qsizetype total = 0;
        while (total < out.size()) {
            const ssize_t n = g_mime_stream_read(stream, out.data() + total, size_t(out.size() - total));
            if (n <= 0)
                break;
            total += qsizetype(n);
        }
        out.resize(total);
    } else {
        out = writtenBytes([stream](GMimeStream* mem) { g_mime_stream_write_to_stream(stream, mem); });
    }
    g_mime_stream_reset(stream);
    return out;
}

// The decoded size of well-formed base64: letters of the alphabet, line breaks and blanks,
// "=" padding only at the end and a whole number of groups of four. Nothing for anything
// else (which is then decoded at once, with whatever leniency the decoder has). A page of
// mails runs this over every attachment: sixteen bytes at a time where the processor can.
std::optional<qint64> wellFormedBase64Size(const QByteArray& text)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    const char* p = text.constData();
    qsizetype end = text.size();
    qint64 pad = 0;
    while (end > 0 && (blank(p[end - 1]) || (p[end - 1] == '=' && pad < 2))) {
        pad += p[end - 1] == '=' ? 1 : 0;
        --end;
    }
    qint64 letters = 0;
    qsizetype i = 0;
#if defined(__SSE2__)
    const auto in = [](__m128i v, char lo, char hi) {
        return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(char(lo - 1))), _mm_cmplt_epi8(v, _mm_set1_epi8(char(hi + 1))));
    };
    __m128i counts = _mm_setzero_si128();  // letters, summed per half
    for (; i + 16 <= end; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i letter = _mm_or_si128(
            _mm_or_si128(in(v, 'A', 'Z'), in(v, 'a', 'z')),
            _mm_or_si128(in(v, '0', '9'), _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('+')), _mm_cmpeq_epi8(v, _mm_set1_epi8('/')))));
        const __m128i space = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                                           _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))));
        if (_mm_movemask_epi8(_mm_or_si128(letter, space)) != 0xFFFF)
            return std::nullopt;
        counts = _mm_add_epi64(counts, _mm_sad_epu8(_mm_and_si128(letter, _mm_set1_epi8(1)), _mm_setzero_si128()));
    }
    letters = _mm_cvtsi128_si64(counts) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(counts, counts));
#endif
    for (; i < end; ++i) {
        const char c = p[i];
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/')
            ++letters;
        else if (!blank(c))
            return std::nullopt;
    }
    if ((letters + pad) % 4 != 0)
        return std::nullopt;
    return (letters + pad) / 4 * 3 - pad;
}

// GMime's own base64 decoder over the whole text (what the part's data wrapper runs).
QByteArray decodeBase64(const QByteArray& text)
{
    GMimeEncoding state;
    g_mime_encoding_init_decode(&state, GMIME_CONTENT_ENCODING_BASE64);
    QByteArray out(qsizetype(g_mime_encoding_outlen(&state, size_t(text.size()))) + 4, Qt::Uninitialized);
    size_t n = g_mime_encoding_step(&state, text.constData(), size_t(text.size()), out.data());
    n += g_mime_encoding_flush(&state, "", 0, out.data() + n);
    out.resize(qsizetype(n));
    return out;
}

}  // namespace

AttachmentData MimePart::content() const
{
    if (!GMIME_IS_PART(obj_))
        return AttachmentData(QByteArray());
    GMimeDataWrapper* w = g_mime_part_get_content(GMIME_PART(obj_));
    if (!w)
        return AttachmentData(QByteArray());
    GMimeStream* stream = g_mime_data_wrapper_get_stream(w);
    if (stream && g_mime_data_wrapper_get_encoding(w) == GMIME_CONTENT_ENCODING_BASE64) {
        QByteArray text = streamBytes(stream);
        if (const auto size = wellFormedBase64Size(text)) {
            // The first 48 bytes (a file signature) from the first 64 letters.
            QByteArray first;
            for (qsizetype i = 0; i < text.size() && first.size() < 64; ++i)
                if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n')
                    first.append(text[i]);
            QByteArray head = decodeBase64(first).left(*size);
            return AttachmentData::deferred(*size, [text = std::move(text)] { return decodeBase64(text); }, std::move(head));
        }
    }
    return AttachmentData(decodedContent());
}

QByteArray MimePart::embeddedMessage(bool crlf) const
{
    if (!GMIME_IS_MESSAGE_PART(obj_))
        return {};
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(obj_));
    if (!inner)
        return {};
    GMimeFormatOptions* options = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(options, crlf ? GMIME_NEWLINE_FORMAT_DOS : GMIME_NEWLINE_FORMAT_UNIX);
    QByteArray out = writtenBytes([&](GMimeStream* mem) { g_mime_object_write_to_stream(GMIME_OBJECT(inner), options, mem); });
    g_mime_format_options_free(options);
    return out;
}

QString MimePart::decodedText(BadBytes mode) const
{
    return decodeCharset(decodedContent(), charset(), mode).trimmed();
}

std::unique_ptr<MimeMessage> MimeMessage::parse(const QByteArray& raw)
{
    std::unique_ptr<MimeMessage> m(new MimeMessage());
    // The first line end tells the style of the whole message.
    const qsizetype lf = raw.indexOf('\n');
    m->crlf_ = lf < 0 || (lf > 0 && raw[lf - 1] == '\r');
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.constData(), size_t(raw.size()));
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    g_mime_parser_set_format(parser, GMIME_FORMAT_MESSAGE);
    m->msg_ = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    g_object_unref(stream);
    return m;
}

MimeMessage::~MimeMessage()
{
    if (msg_)
        g_object_unref(msg_);
}

std::optional<QByteArray> MimeMessage::rawHeader(const char* name) const
{
    if (!msg_)
        return std::nullopt;
    return headerFromList(g_mime_object_get_header_list(GMIME_OBJECT(msg_)), name);
}

std::vector<std::pair<QByteArray, QByteArray>> MimeMessage::headers() const
{
    std::vector<std::pair<QByteArray, QByteArray>> out;
    if (!msg_)
        return out;
    GMimeHeaderList* list = g_mime_object_get_header_list(GMIME_OBJECT(msg_));
    const int n = g_mime_header_list_get_count(list);
    for (int i = 0; i < n; ++i) {
        GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
        out.emplace_back(QByteArray(g_mime_header_get_name(h)), unfold(g_mime_header_get_raw_value(h)));
    }
    return out;
}

std::optional<MimePart> MimeMessage::root() const
{
    if (!msg_)
        return std::nullopt;
    GMimeObject* r = g_mime_message_get_mime_part(msg_);
    if (!r)
        return std::nullopt;
    return MimePart(r);
}

bool MimeMessage::isMultipart() const
{
    auto r = root();
    return r && r->isMultipart();
}

std::vector<MimePart> MimeMessage::walk(std::vector<MimePart>* tooDeep) const
{
    constexpr size_t kMaxTooDeep = 1000;
    std::vector<MimePart> out;
    const auto r = root();
    if (!r)
        return out;
    // An explicit stack (no recursion, whatever the nesting); children pushed in reverse
    // so that they come out in document order.
    std::vector<std::pair<GMimeObject*, int>> stack{{r->gobject(), 0}};
    while (!stack.empty()) {
        const auto [obj, depth] = stack.back();
        stack.pop_back();
        if (!obj)
            continue;
        if (depth > kMaxDepth) {
            if (!tooDeep || tooDeep->size() >= kMaxTooDeep)
                continue;
            if (!GMIME_IS_MULTIPART(obj))
                tooDeep->emplace_back(obj);
        } else {
            out.emplace_back(obj);
        }
        const std::vector<GMimeObject*> kids = childrenOf(obj);
        for (auto it = kids.rbegin(); it != kids.rend(); ++it)
            stack.emplace_back(*it, depth + 1);
    }
    return out;
}

}  // namespace brv::mail::mime
