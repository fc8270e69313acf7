#include "mail/mime/mime_message.h"

#include <gmime/gmime.h>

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
