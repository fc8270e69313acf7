#pragma once
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

namespace brv::filing {

// Threads of the OCR pool: cores - 1, at least 1. Each pool thread keeps its own
// Tesseract engine for the life of the program.
int ocr_pool_threads();

// Called from a pool thread after each recognised page (pages done, pages in all).
using OcrPageProgress = std::function<void(int done, int total)>;

// Recognises every page of a PDF in French, on the OCR pool: each page is rendered at
// 200 dpi on its own (pdftoppm's first/last page), lightened (2000 px, JPEG 70) and
// recognised; at most one page image per pool thread is held at a time. Returns the
// page texts in page order, exactly as a page-by-page run would. A PDF whose pages
// cannot be counted is rendered whole instead. Throws core::UserError: the first failing
// page's error in page order, or the renderer's "no image" message for a PDF without
// pages. When abandon becomes true, pages not yet started are skipped and the call throws.
QStringList ocr_pdf_page_texts(const QString& pdfPath, const std::atomic_bool* abandon = nullptr,
                               const OcrPageProgress& progress = {});

// The page-marked text: for each page "\n--- PAGE n ---\n" + its text, joined.
QString ocr_page_marked_text(const QStringList& pageTexts);

// Page-marked text of a PDF (the two above).
QString ocr_pdf_text(const QString& pdfPath, const std::atomic_bool* abandon = nullptr);

}  // namespace brv::filing
