#pragma once
#include <QString>
#include <optional>

namespace brv::mail {

inline const QString DEFAULT_SERVICE = QStringLiteral("Brievon");

// Secret store over the system keychain (QtKeychain: Secret Service, macOS Keychain,
// Windows Credential Manager). Synchronous and callable from any thread: the operations
// run on a private keychain thread while the caller waits.

// Creates or replaces the secret. Throws core::UserError "account vide (Keychain)" for a
// blank account, "Keychain set_password failed: <error text>" when the keychain refuses.
void set_password(const QString& account, const QString& password, const QString& service = DEFAULT_SERVICE);

// The secret trimmed, or nothing (blank account, no entry, any failure, blank secret).
std::optional<QString> get_password(const QString& account, const QString& service = DEFAULT_SERVICE);

// Removes the entry; failures ignored (tests and clean-up).
void delete_password(const QString& account, const QString& service = DEFAULT_SERVICE);

}  // namespace brv::mail
