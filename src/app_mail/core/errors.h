#pragma once
#include <QString>
#include <stdexcept>

namespace brv::core {

// A failure meant for the user: its text is a French message ready to show.
class UserError : public std::runtime_error {
public:
    explicit UserError(const QString& text) : std::runtime_error(text.toStdString()), text_(text) {}
    const QString& text() const noexcept { return text_; }

private:
    QString text_;
};

// The text of any exception, French or technical.
inline QString errorText(const std::exception& e)
{
    if (auto* u = dynamic_cast<const UserError*>(&e))
        return u->text();
    return QString::fromUtf8(e.what());
}

}  // namespace brv::core
