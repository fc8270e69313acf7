#pragma once
// Internal helpers between RgbImage and libvips (engines only).
#include <vips/vips8>

#include "engines/rgb_image.h"

namespace brv::engines::detail {

// Any image → 8-bit sRGB, three bands, alpha flattened over white.
vips::VImage to_rgb(vips::VImage img);
// Copies the pixels out (the result owns its bytes).
RgbImage to_rgb_image(const vips::VImage& img);
// A libvips image over a copy of the pixels (lives on its own).
vips::VImage from_rgb_image(const RgbImage& img);
// The pages of a loaded file (its "n-pages": TIFF pages, GIF/WebP frames, HEIF images), at least 1.
int page_count(const vips::VImage& first);

}  // namespace brv::engines::detail
