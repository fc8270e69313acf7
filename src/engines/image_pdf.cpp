#include "engines/image_pdf.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <vips/vips8>

#include "core/errors.h"
#include "engines/pdf_writer.h"
#include "engines/vips_util.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace brv::engines {

namespace {
constexpr int kJpegQuality = 90;
constexpr double kMinPage = 3.0;
constexpr double kMaxPage = 14400.0;
}  // namespace

namespace {

struct JpegPage {
    QByteArray jpeg;
    int width = 0, height = 0;
};

// One page of an image upright, flattened over white, in 8-bit sRGB, as JPEG.
JpegPage jpegPage(vips::VImage img)
{
    img = img.autorot();
    if (img.interpretation() == VIPS_INTERPRETATION_CMYK || img.bands() > 4 ||
        img.interpretation() == VIPS_INTERPRETATION_B_W || img.interpretation() == VIPS_INTERPRETATION_GREY16 ||
        img.interpretation() == VIPS_INTERPRETATION_RGB16 || img.format() != VIPS_FORMAT_UCHAR ||
        img.interpretation() != VIPS_INTERPRETATION_sRGB) {
        // Palette images come in as RGB(A) from the loaders: a declared transparent
        // colour is an alpha channel by now.
        img = img.colourspace(VIPS_INTERPRETATION_sRGB);
    }
    if (img.has_alpha())
        img = img.flatten(vips::VImage::option()->set("background", std::vector<double>{255, 255, 255}));
    if (img.bands() > 3)
        img = img.extract_band(0, vips::VImage::option()->set("n", 3));
    else if (img.bands() < 3)
        img = img.colourspace(VIPS_INTERPRETATION_sRGB);
    if (img.format() != VIPS_FORMAT_UCHAR)
        img = img.cast(VIPS_FORMAT_UCHAR);
    JpegPage page;
    page.width = img.width();
    page.height = img.height();
    VipsBlob* blob = img.jpegsave_buffer(vips::VImage::option()->set("Q", kJpegQuality)->set("strip", true));
    size_t len = 0;
    const auto* data = static_cast<const char*>(vips_blob_get(blob, &len));
    page.jpeg = QByteArray(data, qsizetype(len));
    vips_area_unref(VIPS_AREA(blob));
    return page;
}

}  // namespace

void imageToPdf(const QString& source, const QString& path)
{
    std::vector<JpegPage> pages;
    try {
        // Every page of a multi-page file (TIFF, GIF, WebP, HEIF): the loaders give the
        // first one unless asked for another.
        const QByteArray file = QFile::encodeName(source);
        const vips::VImage first = vips::VImage::new_from_file(file.constData());
        const int count = detail::page_count(first);
        for (int i = 0; i < count; ++i) {
            pages.push_back(jpegPage(i == 0 ? first
                                            : vips::VImage::new_from_file(file.constData(),
                                                                          vips::VImage::option()->set("page", i))));
        }
    } catch (const vips::VError& e) {
        throw core::UserError(QStringLiteral("Image illisible : ") + QFileInfo(source).fileName(),
                              QString::fromUtf8(e.what()).trimmed());
    }

    writePdfFile(path, [&](PdfWriter& pdf) {
        // One point per pixel, within the page sizes a PDF allows (3 to 14400 points):
        // a larger image gets a page scaled down to fit, a tiny one the smallest page;
        // the image keeps all its pixels either way.
        for (const JpegPage& p : pages) {
            double pageW = p.width, pageH = p.height;
            const double longest = std::max(pageW, pageH);
            if (longest > kMaxPage) {
                pageW = std::max(1.0, std::floor(pageW * kMaxPage / longest));
                pageH = std::max(1.0, std::floor(pageH * kMaxPage / longest));
            }
            pageW = std::max(pageW, kMinPage);
            pageH = std::max(pageH, kMinPage);
            pdf.addImagePage(p.jpeg, pageW, pageH);
        }
    });
}

}  // namespace brv::engines
