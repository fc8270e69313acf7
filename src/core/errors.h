#pragma once
#include <QString>
#include <stdexcept>

namespace brv::core {

// A failure meant for the user: its text is a French message ready to show; details
// (a library's own text, the failing step) are for the log, never shown alone.
class UserError : public std::runtime_error {
public:
    explicit UserError(const QString& text, const QString& details = {})
        : std::runtime_error(text.toStdString()), text_(text), details_(details) {}
    const QString& text() const noexcept { return text_; }
    const QString& details() const noexcept { return details_; }

private:
    QString text_;
    QString details_;
};

// The text of any exception, French or technical.
inline QString errorText(const std::exception& e)
{
    if (auto* u = dynamic_cast<const UserError*>(&e))
        return u->text();
    return QString::fromUtf8(e.what());
}

}  // namespace brv::core
