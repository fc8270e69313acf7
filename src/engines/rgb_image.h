#pragma once
#include <QByteArray>
#include <QImage>
#include <QString>
#include <vector>

namespace brv::engines {

// A page image held in memory: 8-bit RGB, rows of width * 3 bytes, no padding.
// Plain bytes, so it can move between threads freely.
struct RgbImage {
    int width = 0;
    int height = 0;
    QByteArray pixels;

    bool isNull() const { return width <= 0 || height <= 0 || pixels.size() != qsizetype(width) * height * 3; }
    int stride() const { return width * 3; }
};

// Opens an image file (PNG, JPEG, TIFF, BMP, GIF, WebP, HEIC...), converted to RGB with any
// alpha flattened over white. Throws core::UserError with the image library's error.
RgbImage load_rgb_image(const QString& path);
// Every page of an image file (TIFF pages, GIF/WebP frames, HEIF images; one for the
// others), each as load_rgb_image gives it. Throws core::UserError like it.
std::vector<RgbImage> load_rgb_pages(const QString& path);
// Same, from encoded bytes in memory.
RgbImage load_rgb_image_from_bytes(const QByteArray& bytes);
// Conversions to and from QImage (Format_RGB888).
QImage to_qimage(const RgbImage& img);
RgbImage from_qimage(const QImage& img);
// Encodes as PNG or JPEG bytes (quality 1-100 for JPEG). Throws core::UserError on failure.
QByteArray encode_png(const RgbImage& img);
QByteArray encode_jpeg(const RgbImage& img, int quality = 85);

}  // namespace brv::engines
