#pragma once
#include <QString>
#include <QStringList>

class QWidget;

namespace brv::mail {
struct MailRecord;
}

namespace brv::filing {

// Working sub-folders of a case folder, never offered as cases.
const QStringList& reserved_folder_names();

// Command of the button "Dossier principal cabinet": folder chooser, saves the choice,
// confirms it and updates the status line.
void choisir_dossier_racine_pj();

// The firm's main folder, or empty.
QString _clients_root_dir();

// Client or case name cleaning: trim, "/", "\" and ":" → "_", NUL removed, white-space
// runs collapsed to one space, trimmed.
QString _safe_name(const QString& name);

// The sender's address in lower case from a From header, or empty.
QString _extract_email_from_from_field(const QString& from);

// Client folders of the main folder (no hidden ones), sorted by character code.
QStringList lister_clients_existants();
// Case folders of a client (no hidden or reserved ones), sorted by character code.
QStringList lister_dossiers_client(const QString& client);

// Placeholder names that are refused as client or case ("inconnu", "untitled", ...).
bool is_placeholder_name(const QString& name);

// The case folder of a client and case under the main folder root (names already
// cleaned): the client folder when the case is empty or equals the client. Empty when
// the client is empty or a name is refused (placeholder, "." or "..").
QString case_folder_path(const QString& root, const QString& client, const QString& dossier);

// Resolves the case folder of a mail through the sender memory and the classification
// dialog. Returns the absolute client or case folder (not created), or empty when no
// main folder is set, the dialog was cancelled or a placeholder name was refused
// (the last two after the "Dossier client" box). Reads only mail.from_address (the
// sender memory's key) and mail.from (shown). UI thread.
QString resoudre_dossier_client(const mail::MailRecord& mail, QWidget* parent = nullptr);

}  // namespace brv::filing
