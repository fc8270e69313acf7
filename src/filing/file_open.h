#pragma once
#include <QString>

namespace brv::filing {

// Opens a file with the desktop's default application (through core::dialogs()) and
// returns at once. A path that names no file does nothing; failures are silent.
void _open_file_with_default_app(const QString& path);

// Removes the temporary attachment folders ("brvmail_pj_…" in the system's temporary
// folder) last modified more than max_jours days ago. Failures are silent.
void nettoyer_tmp_pj(int max_jours = 7);

// Prefix of the temporary attachment folders.
inline const QString TMP_PJ_PREFIX = QStringLiteral("brvmail_pj_");

// A new private temporary attachment folder; throws core::UserError when it cannot be made.
QString _new_tmp_pj_dir();

// The shown name of an attachment: the last path component of filename with NUL
// characters removed; "piece_jointe" when that is blank, "." or "..".
QString _safe_attachment_name(const QString& filename);

}  // namespace brv::filing
