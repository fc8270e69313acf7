#pragma once
#include <QString>

class QWidget;

namespace brv::filing {

// Opens a file with the desktop's default application (through core::dialogs()) and
// returns at once. A path that names no file does nothing; failures are silent. A file
// whose type can run code is never handed over: EXECUTABLE_REFUSED_TEXT is shown instead.
void _open_file_with_default_app(const QString& path);

inline const QString EXECUTABLE_REFUSED_TEXT =
    QStringLiteral("Ce type de fichier peut exécuter du code : il n'est pas ouvert.");
// Whether opening a file of that name could run code, on any system: programs, scripts,
// installers, shortcuts and desktop entries by their extension (the last one: facture.pdf.exe
// is a program); and, for an existing file outside Windows, the execute permission.
bool _is_executable_type(const QString& path);
// Shows the refusal (a warning box titled "Ouvrir") when path is of such a type; true then.
bool refuse_executable(QWidget* parent, const QString& path);

// Removes the temporary attachment folders ("brvmail_pj_…" in the system's temporary
// folder) last modified more than max_jours days ago. Failures are silent.
void nettoyer_tmp_pj(int max_jours = 7);

// Prefix of the temporary attachment folders.
inline const QString TMP_PJ_PREFIX = QStringLiteral("brvmail_pj_");

// A new private temporary attachment folder; throws core::UserError when it cannot be made.
QString _new_tmp_pj_dir();

// The shown name of an attachment: the last path component of filename with NUL
// characters and invisible format characters (bidirectional controls…) removed;
// "piece_jointe" when that is blank, "." or "..".
QString _safe_attachment_name(const QString& filename);

}  // namespace brv::filing
