#include "engines/rgb_image.h"

#include <QFile>
#include <glib.h>

#include "core/errors.h"
#include "engines/vips_util.h"

namespace brv::engines {

namespace detail {

vips::VImage to_rgb(vips::VImage img)
{
    if (img.interpretation() != VIPS_INTERPRETATION_sRGB || img.format() != VIPS_FORMAT_UCHAR)
        img = img.colourspace(VIPS_INTERPRETATION_sRGB);
    if (img.has_alpha())
        img = img.flatten(vips::VImage::option()->set("background", std::vector<double>{255, 255, 255}));
    if (img.bands() > 3)
        img = img.extract_band(0, vips::VImage::option()->set("n", 3));
    else if (img.bands() == 1)
        img = img.bandjoin({img, img});
    if (img.format() != VIPS_FORMAT_UCHAR)
        img = img.cast(VIPS_FORMAT_UCHAR);
    return img;
}

RgbImage to_rgb_image(const vips::VImage& in)
{
    vips::VImage img = in;
    if (img.bands() != 3 || img.format() != VIPS_FORMAT_UCHAR)
        img = to_rgb(img);
    size_t size = 0;
    void* mem = img.write_to_memory(&size);
    RgbImage out;
    out.width = img.width();
    out.height = img.height();
    out.pixels = QByteArray(static_cast<const char*>(mem), qsizetype(size));
    g_free(mem);
    return out;
}

vips::VImage from_rgb_image(const RgbImage& img)
{
    return vips::VImage::new_from_memory(const_cast<char*>(img.pixels.constData()), size_t(img.pixels.size()),
                                         img.width, img.height, 3, VIPS_FORMAT_UCHAR)
        .copy_memory();
}

int page_count(const vips::VImage& first)
{
    if (first.get_typeof(VIPS_META_N_PAGES) == 0)
        return 1;
    return std::max(1, first.get_int(VIPS_META_N_PAGES));
}

}  // namespace detail

RgbImage load_rgb_image(const QString& path)
{
    try {
        return detail::to_rgb_image(detail::to_rgb(vips::VImage::new_from_file(QFile::encodeName(path).constData())));
    } catch (const vips::VError& e) {
        throw core::UserError(QStringLiteral("Image illisible : %1").arg(path), QString::fromUtf8(e.what()).trimmed());
    }
}

std::vector<RgbImage> load_rgb_pages(const QString& path)
{
    try {
        const QByteArray file = QFile::encodeName(path);
        const vips::VImage first = vips::VImage::new_from_file(file.constData());
        std::vector<RgbImage> pages;
        const int count = detail::page_count(first);
        for (int i = 0; i < count; ++i) {
            const vips::VImage page =
                i == 0 ? first : vips::VImage::new_from_file(file.constData(), vips::VImage::option()->set("page", i));
            pages.push_back(detail::to_rgb_image(detail::to_rgb(page)));
        }
        return pages;
    } catch (const vips::VError& e) {
        throw core::UserError(QStringLiteral("Image illisible : %1").arg(path), QString::fromUtf8(e.what()).trimmed());
    }
}

RgbImage load_rgb_image_from_bytes(const QByteArray& bytes)
{
    try {
        auto img = vips::VImage::new_from_buffer(bytes.constData(), size_t(bytes.size()), "");
        return detail::to_rgb_image(detail::to_rgb(img));
    } catch (const vips::VError& e) {
        throw core::UserError(QStringLiteral("Image illisible."), QString::fromUtf8(e.what()).trimmed());
    }
}

QImage to_qimage(const RgbImage& img)
{
    if (img.isNull())
        return {};
    QImage q(reinterpret_cast<const uchar*>(img.pixels.constData()), img.width, img.height, img.stride(),
             QImage::Format_RGB888);
    return q.copy();
}

RgbImage from_qimage(const QImage& in)
{
    if (in.isNull())
        return {};
    QImage q = in;
    if (q.hasAlphaChannel()) {
        QImage white(q.size(), QImage::Format_RGB888);
        white.fill(Qt::white);
        QImage argb = q.convertToFormat(QImage::Format_ARGB32);
        // Flatten over white by hand (no QPainter needed off the UI thread).
        for (int y = 0; y < argb.height(); ++y) {
            const QRgb* src = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
            uchar* dst = white.scanLine(y);
            for (int x = 0; x < argb.width(); ++x) {
                const int a = qAlpha(src[x]);
                dst[3 * x] = uchar((qRed(src[x]) * a + 255 * (255 - a)) / 255);
                dst[3 * x + 1] = uchar((qGreen(src[x]) * a + 255 * (255 - a)) / 255);
                dst[3 * x + 2] = uchar((qBlue(src[x]) * a + 255 * (255 - a)) / 255);
            }
        }
        q = white;
    } else {
        q = q.convertToFormat(QImage::Format_RGB888);
    }
    RgbImage out;
    out.width = q.width();
    out.height = q.height();
    out.pixels.resize(qsizetype(out.width) * out.height * 3);
    for (int y = 0; y < q.height(); ++y)
        memcpy(out.pixels.data() + qsizetype(y) * out.stride(), q.constScanLine(y), size_t(out.stride()));
    return out;
}

namespace {
QByteArray save_buffer(const RgbImage& img, const char* suffix, vips::VOption* options)
{
    if (img.isNull())
        throw core::UserError(QStringLiteral("Image vide."));
    try {
        void* buf = nullptr;
        size_t size = 0;
        detail::from_rgb_image(img).write_to_buffer(suffix, &buf, &size, options);
        QByteArray out(static_cast<const char*>(buf), qsizetype(size));
        g_free(buf);
        return out;
    } catch (const vips::VError& e) {
        throw core::UserError(QStringLiteral("Encodage de l'image impossible."), QString::fromUtf8(e.what()).trimmed());
    }
}
}  // namespace

QByteArray encode_png(const RgbImage& img) { return save_buffer(img, ".png", nullptr); }

QByteArray encode_jpeg(const RgbImage& img, int quality)
{
    return save_buffer(img, ".jpg", vips::VImage::option()->set("Q", quality));
}

}  // namespace brv::engines
