#pragma once
#include <QString>
#include <QStringList>
#include <optional>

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

// Client or case name cleaning: trimmed, white-space runs collapsed to one space, then made
// a name every share accepts (core::portableFileName: < > : " / \ | ? * and control
// characters → "_", no trailing dot or space, Windows device names get "_"). A name of
// dots only stays as it is (and is refused).
QString _safe_name(const QString& name);

// The sender's address in lower case from a From header, or empty.
QString _extract_email_from_from_field(const QString& from);

// Client folders of the main folder (no hidden ones), sorted by character code.
QStringList lister_clients_existants();
// Case folders of a client (no hidden or reserved ones), sorted by character code.
QStringList lister_dossiers_client(const QString& client);

// Placeholder names that are refused as client or case ("inconnu", "untitled", ...).
bool is_placeholder_name(const QString& name);
// Whether a cleaned client or case name is refused: empty, a placeholder, or dots only
// ("..", which would leave the main folder). The one rule
// of the classification dialog's buttons and of the case folder path.
bool is_refused_folder_name(const QString& cleaned);

// Whether the main folder is set and is a folder right now (a share may be unmounted, a
// disk unplugged, the folder moved while the window is open).
bool main_folder_available();
// The box shown when the main folder is set but not there.
QString main_folder_missing_text(const QString& root);
// Creates folder and its missing parents, all of them below root, which must exist: root
// itself (the main folder) is never created. The error text on failure.
std::optional<QString> make_folder_below(const QString& root, const QString& folder);

// The case folder of a client and case under the main folder root (names already
// cleaned): the client folder when the case is empty or equals the client. Empty when
// the client is empty or a name is refused (placeholder, "." or ".."). A folder already
// there whose name differs only in letter case is taken for the client or the case.
QString case_folder_path(const QString& root, const QString& client, const QString& dossier);

// Resolves the case folder of a mail through the sender memory and the classification
// dialog. Returns the absolute client or case folder (not created), or empty when no
// main folder is set, the dialog was cancelled or a placeholder name was refused
// (the last two after the "Dossier client" box). Reads only mail.from_address (the
// sender memory's key) and mail.from (shown). UI thread.
QString resoudre_dossier_client(const mail::MailRecord& mail, QWidget* parent = nullptr);

}  // namespace brv::filing
