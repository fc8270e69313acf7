#pragma once
#include <QByteArray>
#include <functional>
#include <memory>
#include <optional>

namespace brv::mail {

// The content bytes of an attachment, or nothing. Used like std::optional<QByteArray>
// (test it, read *data or data->...), with one difference: the bytes may be produced on
// first use. A reader lists a page with each part still as the message carried it
// (base64) and its decoded size already known; the part is decoded when it is read (opened,
// filed, hashed), once for every copy of the record, from any thread.
class AttachmentData {
public:
    AttachmentData() = default;
    AttachmentData(std::nullopt_t) {}
    AttachmentData(QByteArray bytes);
    AttachmentData(std::optional<QByteArray> bytes);
    AttachmentData& operator=(std::nullopt_t);
    AttachmentData& operator=(QByteArray bytes);

    // Bytes of the given size, made by produce on first use (it runs once; a throw is
    // passed on and the next read tries again); head: their first bytes, known already.
    static AttachmentData deferred(qint64 size, std::function<QByteArray()> produce, QByteArray head = {});

    bool has_value() const { return state_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    // The bytes (produced now when they are deferred); only when has_value().
    const QByteArray& value() const;
    const QByteArray& operator*() const { return value(); }
    const QByteArray* operator->() const { return &value(); }
    QByteArray value_or(const QByteArray& fallback) const { return has_value() ? value() : fallback; }
    void reset() { state_.reset(); }

    // The number of bytes, without producing them; 0 without a value.
    qint64 size() const;
    bool isEmpty() const { return size() == 0; }
    // Whether the bytes are there already (false until a deferred content is first read).
    bool isProduced() const;
    // The first n bytes (fewer when there are fewer), without producing the rest when they
    // are among the head given to deferred (a file signature); empty without a value.
    QByteArray head(qsizetype n) const;

    // As std::optional compares: equal to bytes when it holds the same bytes.
    friend bool operator==(const AttachmentData& a, const QByteArray& b) { return a.has_value() && a.value() == b; }
    friend bool operator==(const AttachmentData& a, std::nullopt_t) { return !a.has_value(); }

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace brv::mail
