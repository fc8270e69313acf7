#pragma once
#include <QString>
#include <optional>

#include "core/errors.h"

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

// The keychain cannot be reached or refused access (no Secret Service in the session, a
// locked keychain): "Trousseau du système indisponible : <why, in French>"; the keychain's
// own text goes to the details.
class KeychainUnavailable : public core::UserError {
public:
    using core::UserError::UserError;
};

// Like get_password, but a keychain that cannot be reached throws KeychainUnavailable
// instead of reading as no secret; no entry (or a blank one) gives nothing.
std::optional<QString> read_password(const QString& account, const QString& service = DEFAULT_SERVICE);

// The keychain accounts of the mailboxes: one per provider and account, so that a Bridge
// user and an IMAP user of the same address never share a password.
QString proton_secret_account(const QString& bridgeUser);                                  // "proton:<user>"
QString imap_secret_account(const QString& user, const QString& host, int port);           // "imap:<user>@<host>:<port>"

// The password of that account (read_password). When it has none, the one an earlier
// version kept under the bare user name is moved there: written under the account, then
// removed from the bare name unless another mailbox of the configuration (the Bridge user,
// the IMAP user) still has to take its own copy. Throws KeychainUnavailable.
std::optional<QString> read_account_password(const QString& account, const QString& bareUser);

}  // namespace brv::mail
