#pragma once
#include <QString>
#include <atomic>

#include "engines/ocr_pages.h"

namespace brv::engines {

// What a searchable copy did.
struct SearchableOutcome {
    QString path;        // the copy written
    int pages = 0;       // pages of the source (and of the copy)
    int recognised = 0;  // pages given an invisible text layer
    int kept = 0;        // pages that already carried text, kept without OCR
    bool cancelled = false;  // stopped by the abandon flag: nothing was written
};

// The default name of the copy beside source: "<stem>_CHERCHABLE.pdf".
QString searchable_default_name(const QString& source);

// Writes a searchable copy of the PDF source: every page of the source is kept as it is
// (its content and image streams byte for byte), and each page without text gets an
// invisible text layer where Tesseract read the words (French, 200 dpi, on the OCR
// pool); pages that already carry text are kept without OCR. out empty: the default
// name beside the source, numbered when taken ("<stem>_CHERCHABLE_2.pdf", ...); an out
// that exists is refused, never replaced. The copy is written aside and published only
// when whole. progress gets (pages done, pages in all).
// Throws core::UserError with a French text (damaged or protected source, existing out,
// a page that cannot be read, write failure); nothing is left behind on failure.
SearchableOutcome make_searchable_pdf(const QString& source, const QString& out = {}, const OcrPageProgress& progress = {},
                                      OcrPriority priority = OcrPriority::Interactive,
                                      const std::atomic_bool* abandon = nullptr);

}  // namespace brv::engines
