#pragma once
#include <QByteArray>
#include <QString>
#include <optional>

#include "engines/rgb_image.h"

namespace brv::engines {

// Shrinks an image to at most maxWidth pixels of width (bicubic, sizes truncated), then
// passes it through JPEG at the given quality with optimised Huffman tables and returns
// the decoded result. Never throws: on failure the image comes back as far as converted.
RgbImage _image_light(const RgbImage& image, int maxWidth = 2000, int quality = 70);

// The bytes of an image turned upright from its EXIF (JPEG, PNG) or TIFF orientation, or
// nothing when no turn is needed, when the file does not decode completely (truncated,
// damaged), or when it holds several pages: the original then stays as received. JPEG
// is re-encoded at quality 95 with optimised tables; a TIFF keeps its compression scheme
// and bit depth (a Group 4 fax stays Group 4 and 1-bit). BMP, GIF, HEIC and WebP are never
// turned. extension: "jpg", "jpeg", "png", "tif", "tiff" (any letter case).
std::optional<QByteArray> upright_image_bytes(const QByteArray& bytes, const QString& extension);

// Rewrites an image file upright in place when upright_image_bytes turns it (by the
// file's extension). The result goes through a temporary file
// "brvmail_norm_<pid>_<name>" in a private folder of the system temporary folder, moved
// over the source at the end. Returns true when the file was rewritten; false otherwise,
// with the source untouched and no temporary file left.
bool _normalize_image_inplace(const QString& path);

}  // namespace brv::engines
