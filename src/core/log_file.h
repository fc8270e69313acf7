#pragma once
#include <QString>
#include <QtGlobal>
#include <exception>

class QLoggingCategory;

namespace brv::core {

// The program's log: every qDebug/qInfo/qWarning of every library (and of Qt itself) goes,
// masked, to brievon.log in the log folder (app_folders.h: $XDG_STATE_HOME/brievon on Linux,
// logs/ in BRIEVON_BASE or the support folder). The window and the command line install it
// once at start-up; tests may install it into their private support folder.
inline constexpr qint64 kLogFileMaxBytes = 2 * 1024 * 1024;  // rotated past this size
inline constexpr int kLogGenerations = 3;                    // brievon.log.1 ... .3 kept

// Installs the message handler. supportDir given: its logs/ folder. Otherwise the log
// folder, after the folder of earlier versions has been moved (its notes are the first
// lines logged). Returns the log file's path, or empty when the folder cannot be created (the
// messages then go where they went before). BRIEVON_DEBUG (or TAVEL_DEBUG) turns the
// debug messages of the brievon.* categories on and copies every line to stderr.
QString install_log_file(const QString& supportDir = {});
// Restores the previous handler and closes the file (tests).
void uninstall_log_file();
// The path of the installed log file, or empty.
QString log_file_path();

// BRIEVON_DEBUG trimmed and lower-cased is 1, true, yes, y or on.
bool log_debug_requested();

// The text with every secret replaced by "***": values of password/token/secret keys in
// JSON or key=value form, bearer tokens, XOAUTH2 strings, IMAP LOGIN passwords,
// Authorization headers, JSON web tokens, and every value given to remember_secret.
QString mask_secrets(const QString& text);
// A secret value the program holds (a password read from the keychain, a token): any
// later log line containing it shows "***" instead. Values under 4 characters are ignored.
void remember_secret(const QString& value);

// Logs a caught failure as a warning in the library's category: what was being done, the
// failure's text and, for a core::UserError, its details.
void log_failure(const QLoggingCategory& category, const char* context, const std::exception& e);
// The same inside catch (...): the current exception's text when it is a std::exception.
void log_current_failure(const QLoggingCategory& category, const char* context);

}  // namespace brv::core
