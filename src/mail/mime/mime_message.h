#pragma once
#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "mail/attachment_data.h"
#include "mail/mime/charset.h"

// A thin layer over GMime for the mail readers. GMime objects stay on the thread that
// made them: create, walk and destroy a MimeMessage on one thread. init_mail_library()
// (mail/mail_library.h) must have run once in the process.

typedef struct _GMimeObject GMimeObject;
typedef struct _GMimeMessage GMimeMessage;

namespace brv::mail::mime {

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
    // The same bytes for an attachment record: well-formed base64 (the usual attachment) is
    // kept as it came and decoded on first read, its decoded size known at once; anything
    // else is decoded now.
    AttachmentData content() const;
    // For a message/rfc822 part: the bytes of the message it carries, lines ended by
    // CRLF when crlf (as in the message that holds it), else LF; empty otherwise.
    QByteArray embeddedMessage(bool crlf) const;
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
    // Whether the raw message's lines end with CRLF (else LF).
    bool usesCrlf() const { return crlf_; }
    // How deep the walk goes: parts nested deeper are not listed.
    static constexpr int kMaxDepth = 128;
    // Depth-first walk in document order, containers included (the root first; a
    // message/rfc822 part is listed, then its own parts), down to kMaxDepth levels. The
    // parts found below that depth that are not multipart containers (files, forwarded
    // messages) go to tooDeep when given, in document order (at most 1000).
    std::vector<MimePart> walk(std::vector<MimePart>* tooDeep = nullptr) const;

private:
    MimeMessage() = default;
    GMimeMessage* msg_ = nullptr;
    bool crlf_ = true;
};

}  // namespace brv::mail::mime
