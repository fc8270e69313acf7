#pragma once
#include <QString>

namespace brv::engines {

// Writes a one-page PDF of the image at source: upright from its EXIF orientation,
// transparency painted over white, first frame only, page size in points = size in
// pixels (kept within the 3 to 14400 points a PDF page allows), JPEG inside. Throws
// core::UserError when the image cannot be read or the PDF written.
void imageToPdf(const QString& source, const QString& path);

}  // namespace brv::engines
