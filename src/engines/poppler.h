#pragma once
#include <QString>
#include <QStringList>
#include <QByteArray>
#include <memory>
#include <optional>
#include <vector>

#include "engines/rgb_image.h"

namespace brv::engines {

// The folder that holds pdftoppm, searched only among absolute candidate folders (never
// through PATH): the application bundle, the program's own folder (Frameworks/bin, bin,
// ../bin), then on Linux /usr/bin, /usr/local/bin and /opt/homebrew/bin. Empty: none.
QString _get_poppler_bin_dir();
// Absolute path of pdftoppm inside that folder, or empty.
QString _poppler_pdftoppm_path();

// Pages to render: 1-based, inclusive; 0 means "from the first" / "to the last".
struct PageRange {
    int first = 0;
    int last = 0;
};

// Runs pdftoppm -png -r <dpi> [-f first] [-l last] <pdf> <outPrefix>; the pages land in
// <outPrefix>-<NN>.png. Throws core::UserError:
//   "Poppler introuvable: pdftoppm non trouvé (chemin absolu)." (no process started),
//   "pdftoppm a échoué (code N).\n" + trimmed stderr (or stdout when stderr is empty).
void _run_pdftoppm_to_pngs(const QString& pdfPath, const QString& outPrefix, int dpi = 200,
                           PageRange pages = {});

// Renders the PDF (or the given pages) into RGB images in page order, through a private
// "brvn_pdf_" temporary folder that is removed on every path. Throws core::UserError
// ("pdftoppm n'a produit aucune image (0 page ? PDF protégé ?)." when nothing came out).
std::vector<RgbImage> pdf_to_images_poppler(const QString& pdfPath, int dpi = 200, PageRange pages = {});

// A page rendered in process to 8-bit grey: rows of stride bytes (stride >= width).
struct GreyImage {
    int width = 0;
    int height = 0;
    int stride = 0;
    int dpi = 0;  // resolution the page was rendered at
    QByteArray pixels;

    bool isNull() const { return width <= 0 || height <= 0 || pixels.size() < qsizetype(stride) * height; }
};

// An opened PDF for in-process rendering and text probing with Poppler's library.
// One object per thread. Throws core::UserError with the French text of a damaged,
// protected or unreadable file (the file is named).
class PopplerDocument {
public:
    explicit PopplerDocument(const QString& path);
    ~PopplerDocument();
    PopplerDocument(const PopplerDocument&) = delete;
    PopplerDocument& operator=(const PopplerDocument&) = delete;

    int pageCount() const;
    // Page index (0-based) rendered to grey at dpi, antialiased like pdftoppm, rotation
    // applied. A page wider than maxWidth pixels at that resolution is rendered at the
    // lower resolution that makes it maxWidth wide (0: no bound). Throws core::UserError.
    GreyImage renderGrey(int index, int dpi, int maxWidth = 0) const;
    // True when the page already carries text (a text layer with something not blank).
    bool pageHasText(int index) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Test seam: replaces the candidate folders of _get_poppler_bin_dir (nullopt restores them).
void set_poppler_candidate_dirs_for_testing(std::optional<QStringList> dirs);
// The candidate folders in search order.
QStringList poppler_candidate_dirs();

}  // namespace brv::engines
