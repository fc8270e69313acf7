#pragma once
#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

// A thin layer over GMime for the mail readers. GMime objects stay on the thread that
// made them: create, walk and destroy a MimeMessage on one thread. init_mail_library()
// (mail/mail_library.h) must have run once in the process.

typedef struct _GMimeObject GMimeObject;
typedef struct _GMimeMessage GMimeMessage;

namespace brv::mail::mime {

// An unknown charset: the text names it ("Jeu de caractères inconnu : x-foo").
class CharsetError : public std::runtime_error {
public:
    explicit CharsetError(const QString& charset);
    const QString& charset() const noexcept { return charset_; }
    QString text() const;

private:
    QString charset_;
};

// How undecodable bytes are handled when bytes become text.
enum class BadBytes { Drop, Replace };

// Bytes in a charset → text. An empty charset means UTF-8. Unknown charset: CharsetError.
QString decodeCharset(const QByteArray& bytes, const QString& charset, BadBytes mode);

// One part of a message, as seen during a walk (a view: valid while the MimeMessage lives).
class MimePart {
public:
    explicit MimePart(GMimeObject* obj) : obj_(obj) {}
    GMimeObject* gobject() const { return obj_; }

    bool isMultipart() const;            // a container (multipart/*)
    bool isMessagePart() const;          // message/rfc822 container
    QString contentType() const;         // "type/subtype" in lower case; "text/plain" when absent
    QString charset() const;             // Content-Type charset parameter, empty when none
    QString disposition() const;         // Content-Disposition value in lower case, empty when none
    // Content-Disposition "filename" (RFC 2231 decoded, continuations joined), nothing when absent.
    std::optional<QString> dispositionFilename() const;
    // Content-Type "name", nothing when absent.
    std::optional<QString> contentTypeName() const;
    // GMime's own g_mime_part_get_filename (either of the above); nothing when none.
    std::optional<QString> parserFilename() const;
    // Raw (undecoded) value of the first header of that name, nothing when absent.
    std::optional<QByteArray> rawHeader(const char* name) const;
    // Content bytes with the transfer encoding undone (empty for containers).
    QByteArray decodedContent() const;
    // decodedContent() as text in the part's charset (UTF-8 when none), trimmed.
    QString decodedText(BadBytes mode = BadBytes::Drop) const;

private:
    GMimeObject* obj_;
};

// A parsed RFC 822 message. Parsing never fails for arbitrary bytes (GMime is lenient);
// a message without any header still gives one part.
class MimeMessage {
public:
    static std::unique_ptr<MimeMessage> parse(const QByteArray& raw);
    ~MimeMessage();
    MimeMessage(const MimeMessage&) = delete;
    MimeMessage& operator=(const MimeMessage&) = delete;

    // Raw value of the first top-level header of that name (case-insensitive), unfolded
    // (CRLF + white space → the white space), undecoded; nothing when absent.
    std::optional<QByteArray> rawHeader(const char* name) const;
    // All top-level headers in order (name, raw unfolded value).
    std::vector<std::pair<QByteArray, QByteArray>> headers() const;

    // The top-level part (the message body); null only for a degenerate message.
    std::optional<MimePart> root() const;
    bool isMultipart() const;
    // Depth-first walk in document order, containers included (the root first; a
    // message/rfc822 part is listed, then its own parts).
    std::vector<MimePart> walk() const;

private:
    MimeMessage() = default;
    GMimeMessage* msg_ = nullptr;
};

// RFC 2047 chunks of a header value: runs of encoded words and plain runs, in order.
// Adjacent encoded words separated only by white space are separate chunks (the white
// space between them belongs to no chunk, as RFC 2047 says it is ignored).
struct HeaderChunk {
    bool encoded = false;
    QByteArray raw;        // the raw text of the chunk
    QString charset;       // encoded only (lower case, RFC 2231 language stripped)
    QByteArray bytes;      // encoded only: the decoded bytes (B or Q)
};
std::vector<HeaderChunk> splitRfc2047(const QByteArray& value);

// The first chunk only, decoded (charset or UTF-8 when it names none; mode for bad bytes).
// A value without encoded words stays whole (as UTF-8 text). Empty value → empty text.
QString decodeFirstChunk(const QByteArray& value, BadBytes mode = BadBytes::Drop);
// All chunks: encoded ones decoded, plain ones as they are (UTF-8), joined.
QString decodeAllChunks(const QByteArray& value, BadBytes mode = BadBytes::Replace);

// HTML to text (scripts/styles, br, </p>, </div>, </li>, tags, entities,
// white-space runs, newline runs, trim).
QString _html_to_text(const QString& html);
// Character references (named and numeric) → characters.
QString htmlUnescape(const QString& s);

// MIME type (any case) → usual extension with dot (".jpg" for image/jpeg); empty when unknown.
QString extensionForMimeType(const QString& mimeType);

}  // namespace brv::mail::mime
