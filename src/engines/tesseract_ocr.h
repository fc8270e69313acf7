#pragma once
#include <QString>

#include "engines/rgb_image.h"

namespace brv::engines {

// Recognises the French text of one page image with libtesseract in process: language
// "fra", automatic page segmentation (the tesseract command's default), plain text as it
// comes (empty when nothing is recognised). Each calling thread gets its own engine,
// created on first use and reused by later calls on that thread. TESSDATA_PREFIX is
// honoured, otherwise the packaged tessdata folders are searched.
// dpi: source resolution of the image (0: let Tesseract guess). The OCR of PDFs renders
// at 200 dpi and passes 200.
// Throws core::UserError: language data missing ("Données de langue Tesseract
// introuvables : fra.traineddata ..."), engine start or recognition failure.
// Set OMP_THREAD_LIMIT=1 in the environment before the first engine when several threads OCR.
QString image_to_text_tesseract(const RgbImage& image, int dpi = 0);

// The tessdata folder Tesseract will use (TESSDATA_PREFIX, else the first packaged folder
// that holds fra.traineddata); empty when none is known.
QString tesseract_data_dir();

}  // namespace brv::engines
