#pragma once
#include <QString>

#include "engines/rgb_image.h"

namespace brv::engines {

// Shrinks an image to at most maxWidth pixels of width (bicubic, sizes truncated), then
// passes it through JPEG at the given quality with optimised Huffman tables and returns
// the decoded result. Never throws: on failure the image comes back as far as converted.
RgbImage _image_light(const RgbImage& image, int maxWidth = 2000, int quality = 70);

// Rewrites an image file upright from its EXIF orientation (all eight values), in place.
// Only .jpg/.jpeg/.png/.tif/.tiff/.bmp (any letter case); HEIC, GIF and the rest are left
// alone, and so is a file of several pages (a multi-page TIFF). JPEG is re-encoded at quality 95 with optimised tables. The result goes through
// a temporary file "brvmail_norm_<pid>_<name>" in the system temporary folder, moved over
// the source at the end. Returns true when the file was rewritten; false otherwise, with
// the source untouched and no temporary file left.
bool _normalize_image_inplace(const QString& path);

}  // namespace brv::engines
