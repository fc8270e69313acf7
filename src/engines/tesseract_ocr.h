#pragma once
#include <QString>

#include "engines/poppler.h"
#include "engines/rgb_image.h"

namespace brv::engines {

// Recognises the French text of one page image with libtesseract in process: language
// "fra", automatic page segmentation (the tesseract command's default), plain text as it
// comes (empty when nothing is recognised). Each calling thread gets its own engine,
// created on first use and reused by later calls on that thread; the engine goes when
// the thread ends (or release_thread_engine). The inverted-text pass is off (white on
// black lines are not looked for a second time). TESSDATA_PREFIX is
// honoured, otherwise the packaged tessdata folders are searched.
// dpi: source resolution of the image (0: let Tesseract guess). The OCR of PDFs renders
// at 200 dpi and passes 200.
// Throws core::UserError: language data missing ("Données de langue Tesseract
// introuvables : fra.traineddata ..."), engine start or recognition failure.
// Set OMP_THREAD_LIMIT=1 in the environment before the first engine when several threads OCR.
QString image_to_text_tesseract(const RgbImage& image, int dpi = 0);

// Same, for a grey page rendered by PopplerDocument (its dpi is the source resolution).
QString grey_to_text_tesseract(const GreyImage& image);

// Recognises a grey page and writes Tesseract's text-only PDF of it (one page the size of
// the image at its dpi, invisible text where the words are) to pdfPath. Returns the
// recognised text. Throws core::UserError.
QString grey_to_text_pdf_tesseract(const GreyImage& image, const QString& pdfPath);

// Ends the calling thread's engine now (the next call starts a new one).
void release_thread_engine();
// Ends every engine not at work, of every thread (each starts again on its next call).
// Run before the program ends, so that no engine outlives Tesseract's own caches.
void release_all_tesseract_engines();
// Engines started and not yet ended, over all threads.
int live_tesseract_engines();

// The tessdata folder Tesseract will use (TESSDATA_PREFIX, else the first packaged folder
// that holds fra.traineddata); empty when none is known.
QString tesseract_data_dir();

}  // namespace brv::engines
