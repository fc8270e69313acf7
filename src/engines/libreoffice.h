#pragma once
#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace brv::engines {

// The first candidate soffice that is an executable file, or empty. Candidates:
// Windows: <ProgramFiles>\LibreOffice\program\soffice.exe, then under ProgramFiles(x86);
// elsewhere: /Applications/LibreOffice.app/Contents/MacOS/soffice(.bin), then on Linux
// /usr/bin/soffice, /usr/lib/libreoffice/program/soffice, /opt/libreoffice*/program/soffice.
QString _detect_libreoffice_soffice_path();
QStringList soffice_candidates();

// True when LibreOffice is set up and may be used for conversions; otherwise shows the
// download prompt (or the macOS one-time opening) through core::dialogs() and returns
// false. Keeps libreoffice_ok / libreoffice_path / libreoffice_download_prompted in the
// user configuration. UI thread only.
bool ensure_libreoffice_ready(QWidget* parent = nullptr);

// The soffice to use for conversions: libreoffice_path of the configuration when it is
// an existing file, else empty.
QString libreoffice_configured_path();

// Download addresses of the missing-LibreOffice prompt.
QString libreoffice_download_url();

// Test seam: replaces the candidate list (nullopt restores it).
void set_soffice_candidates_for_testing(std::optional<QStringList> candidates);

}  // namespace brv::engines
