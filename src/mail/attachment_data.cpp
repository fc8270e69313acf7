#include "mail/attachment_data.h"

#include <atomic>
#include <mutex>
#include <stdexcept>

namespace brv::mail {

struct AttachmentData::State {
    std::atomic<qint64> size{0};
    std::mutex mutex;
    std::function<QByteArray()> produce;  // empty once the bytes are there
    std::atomic_bool ready{false};
    QByteArray bytes;
    QByteArray head;  // the first bytes of a deferred content
};

AttachmentData::AttachmentData(QByteArray bytes) : state_(std::make_shared<State>())
{
    state_->size = bytes.size();
    state_->bytes = std::move(bytes);
    state_->ready = true;
}

AttachmentData::AttachmentData(std::optional<QByteArray> bytes)
{
    if (bytes)
        *this = AttachmentData(std::move(*bytes));
}

AttachmentData& AttachmentData::operator=(std::nullopt_t)
{
    state_.reset();
    return *this;
}

AttachmentData& AttachmentData::operator=(QByteArray bytes)
{
    *this = AttachmentData(std::move(bytes));
    return *this;
}

AttachmentData AttachmentData::deferred(qint64 size, std::function<QByteArray()> produce, QByteArray head)
{
    AttachmentData d;
    d.state_ = std::make_shared<State>();
    d.state_->size = size;
    d.state_->produce = std::move(produce);
    d.state_->head = std::move(head);
    return d;
}

const QByteArray& AttachmentData::value() const
{
    if (!state_)
        throw std::logic_error("AttachmentData::value without content");
    State& s = *state_;
    if (!s.ready.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.ready.load(std::memory_order_relaxed)) {
            s.bytes = s.produce();
            s.produce = nullptr;  // the encoded form goes with it
            s.size = s.bytes.size();
            s.ready.store(true, std::memory_order_release);
        }
    }
    return s.bytes;
}

qint64 AttachmentData::size() const
{
    return state_ ? state_->size.load() : 0;
}

QByteArray AttachmentData::head(qsizetype n) const
{
    if (!state_)
        return {};
    if (!isProduced() && (n <= state_->head.size() || state_->head.size() == state_->size))
        return state_->head.left(n);
    return value().left(n);
}

bool AttachmentData::isProduced() const
{
    return state_ && state_->ready.load(std::memory_order_acquire);
}

}  // namespace brv::mail
