#pragma once
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

#include "engines/rgb_image.h"

namespace brv::engines {

// Threads of the OCR pool: every core in a program without windows, one core left to
// the window otherwise; at least 1. Each pool thread keeps its own Tesseract engine from
// page to page; a thread idle for a minute ends and gives its engine back.
int ocr_pool_threads();

// Who waits for the pages: interactive work (a tool the user is looking at) goes ahead
// of every page of background work already queued.
enum class OcrPriority { Background = 0, Interactive = 1 };

// Called from a pool thread after each finished page (pages done, pages in all); the
// calls of one batch come one at a time, in increasing order.
using OcrPageProgress = std::function<void(int done, int total)>;

// Runs task(i) for i in [0, n) on the OCR pool and waits for all of them. Throws the
// first failing page's error in page order (later pages not yet started are skipped).
// When abandon becomes true, pages not yet started are skipped and the call throws
// "OCR interrompu.".
void ocr_pool_run(int n, const std::function<void(int)>& task, const std::atomic_bool* abandon = nullptr,
                  const OcrPageProgress& progress = {}, OcrPriority priority = OcrPriority::Background);

// Recognises every page of a PDF in French, on the OCR pool: each page is rendered in
// process at 200 dpi to grey (at most 2000 pixels wide) and recognised; at most one page
// image per pool thread is held at a time. Returns the page texts in page order, exactly
// as a page-by-page run would. Throws core::UserError: a damaged, protected or missing
// file, the first failing page's error in page order, or "pdftoppm n'a produit aucune
// image (0 page ? PDF protégé ?)." for a PDF without pages.
QStringList ocr_pdf_page_texts(const QString& pdfPath, const std::atomic_bool* abandon = nullptr,
                               const OcrPageProgress& progress = {}, OcrPriority priority = OcrPriority::Background);

// One page of a PDF as the OCR reads it (0-based index): rendered and recognised on the
// calling thread. The sequential form of ocr_pdf_page_texts.
QString ocr_pdf_page_text(const QString& pdfPath, int index);

// image_to_text_tesseract run on the OCR pool (whose engines are ended in order when the
// program ends), for callers on other threads.
QString ocr_image_text(const RgbImage& image, int dpi = 0, OcrPriority priority = OcrPriority::Interactive);

// The page-marked text: for each page "\n--- PAGE n ---\n" + its text, joined.
QString ocr_page_marked_text(const QStringList& pageTexts);

// Page-marked text of a PDF (the two above).
QString ocr_pdf_text(const QString& pdfPath, const std::atomic_bool* abandon = nullptr,
                     OcrPriority priority = OcrPriority::Background);

// Takes the idle pool down now (its threads end and free their engines); a busy pool is
// left alone. Also run when the application object goes away.
void release_ocr_pool();

// Test seam: how long a pool thread may stay idle before it ends (default one minute).
void set_ocr_idle_timeout_for_testing(int ms);

}  // namespace brv::engines
