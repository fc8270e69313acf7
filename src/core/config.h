#pragma once
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

namespace brv::core {

inline const QStringList& providerNames()
{
    static const QStringList names{QStringLiteral("gmail"), QStringLiteral("proton"), QStringLiteral("imap"),
                                   QStringLiteral("microsoft")};
    return names;
}

// Debug mode: TAVEL_DEBUG trimmed and lower-cased is 1, true, yes, y or on. Read at each call.
bool is_debug_enabled();

// Title and message for an error box; in debug mode with an error given, the message
// gets "\n\nDétail (debug) : " and the error's kind and text.
std::pair<QString, QString> user_friendly_error(const QString& title, const QString& message,
                                                const std::exception* error = nullptr);

bool is_first_launch();

// The configuration object; empty when absent, unparseable or not an object.
QJsonObject _load_user_config();
// Whether the file exists but cannot be parsed as JSON at all.
bool user_config_unparseable();
// What is wrong with user_config.json, for the user, with its path: it cannot be read,
// is not JSON ("illisible"), or holds something else than an object ("pas un objet JSON").
// Nothing when it is absent or sound. Such a file is never rewritten in place: a writer
// first keeps it aside (keep_unreadable_user_config).
std::optional<QString> user_config_problem();
// Writes the whole file (two-space indentation, atomically). escaped: non-ASCII as \u escapes.
// A value that is not an object is written as an empty object. Errors are swallowed.
void _save_user_config(const QJsonValue& value, bool escaped = false);
// Before user_config.json is replaced: a file there that is not JSON, or not a JSON
// object, is copied aside as user_config_illisible.json (numbered). False when that copy could not be made (the
// file must then be left alone).
bool keep_unreadable_user_config();
// Reads, changes one key, writes back (plain UTF-8), under the configuration's lock.
void update_user_config(const QString& key, const QJsonValue& value, bool escaped = false);
// The read-modify-write of the configuration under its lock (a lock file beside it, held
// across processes), so that writers at the same moment (two windows, the command line)
// never lose each other's keys: reads the file afresh, lets change edit the object and
// writes it back unless change returns false. change must not call these functions.
void modify_user_config(const std::function<bool(QJsonObject&)>& change, bool escaped = false);

void set_mail_provider(const QString& provider);
void sauver_config();
void charger_config();

// Status line text (without touching it) and its refresh.
QString status_line_text();
void maj_info();

// The secret store seen from the configuration: the mail subsystem installs one.
class SecretLookup {
public:
    virtual ~SecretLookup() = default;
    // The Proton Bridge password of that Bridge user, or nothing. Throws core::UserError
    // when the keychain cannot be reached.
    virtual std::optional<QString> bridge_password(const QString& bridgeUser) = 0;
    // Throws on failure.
    virtual void set_bridge_password(const QString& bridgeUser, const QString& password) = 0;
};
SecretLookup* secretLookup();
void setSecretLookup(SecretLookup* s);  // not owned

}  // namespace brv::core
