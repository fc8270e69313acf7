#pragma once
#include <QString>

namespace brv::engines {

// Writes a PDF of the image at source, one page per page of the file (every page of a
// TIFF, every frame of a GIF or WebP, every image of a HEIF file): each upright from its
// orientation, transparency painted over white, page size in points = size in pixels
// (kept within the 3 to 14400 points a PDF page allows), JPEG inside. Throws
// core::UserError when the image cannot be read or the PDF written.
void imageToPdf(const QString& source, const QString& path);

}  // namespace brv::engines
