#pragma once
#include <QString>
#include <optional>
#include <stdexcept>

class QWidget;

namespace brv::toolbox {

// Ghostscript's PDFSETTINGS presets offered, in order.
struct CompressionLevel {
    QString value, title, subtitle;
};
const std::vector<CompressionLevel>& compression_levels();

// Windows search of the Ghostscript console program; nothing elsewhere.
std::optional<QString> _find_ghostscript_windows();
// Ghostscript for this system: the Windows search there; elsewhere gs on the search
// path, then /usr/bin/gs, /usr/local/bin/gs, /opt/homebrew/bin/gs.
std::optional<QString> _find_ghostscript();

// First free "<stem>_COMPRESSE.pdf", "<stem>_COMPRESSE_2.pdf", ... beside the source.
QString _compress_pdf_output_path(const QString& src_pdf);
QString _fmt_file_size(std::optional<qint64> num_bytes);
QString _ghostscript_compress_error_message(const QString& stderr_text, int returncode);
// "" when a size is 0; the small-gain text at 98 % or more; else the rounded gain.
QString _compression_gain_text(qint64 before, qint64 after);

struct GsRun {
    int returncode = 0;
    QString stdout_text, stderr_text;
};
struct GsTimeout : std::runtime_error {
    GsTimeout() : std::runtime_error("Ghostscript time-out") {}
};
struct GsStartError : std::runtime_error {
    explicit GsStartError(const std::string& m) : std::runtime_error(m) {}
};
// Runs Ghostscript's pdfwrite; kills it and throws GsTimeout after timeout_ms.
GsRun _run_ghostscript_compress(const QString& gs_exe, const QString& in_pdf, const QString& out_pdf,
                                const QString& pdfsettings = QStringLiteral("/ebook"), int timeout_ms = 300000);

// Outcome of one compression, shared by the window tool and the command line.
struct CompressOutcome {
    bool ok = false;
    bool no_gain = false;  // Ghostscript's result was not smaller: nothing written, not an error
    QString message;       // the information text on success or without gain, the error text otherwise
    QString output_path;   // set on success
};
// Steps from the output name to the report; the source is never changed, a failed or
// stopped run leaves no output, and an existing file is never replaced. A signed PDF is
// refused before Ghostscript runs; a result not smaller than the source is not kept.
CompressOutcome compress_pdf_file(const QString& gs_exe, const QString& src_pdf, const QString& level,
                                  int timeout_ms = 300000);

// Level dialog: the chosen value, or nothing on cancel.
std::optional<QString> _ask_pdf_compression_level(QWidget* parent);
// The installation dialog; true when the user asked to try again.
bool _show_ghostscript_install_popup_windows(QWidget* parent);

// The "🗜️ Compresser PDF" tool with its dialogs.
void compresser_pdf();

}  // namespace brv::toolbox
