#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <gtest/gtest.h>
#include <vips/vips8>

#include "engines/image_tools.h"
#include "engines/rgb_image.h"
#include "support/fixtures.h"

using namespace brv;

namespace {

engines::RgbImage solid(int w, int h, uchar r, uchar g, uchar b)
{
    engines::RgbImage img;
    img.width = w;
    img.height = h;
    img.pixels.resize(qsizetype(w) * h * 3);
    for (qsizetype i = 0; i < img.pixels.size(); i += 3) {
        img.pixels[i] = char(r);
        img.pixels[i + 1] = char(g);
        img.pixels[i + 2] = char(b);
    }
    return img;
}

struct Rgb {
    int r, g, b;
};
Rgb pixel(const engines::RgbImage& img, int x, int y)
{
    const auto* p = reinterpret_cast<const uchar*>(img.pixels.constData()) + (qsizetype(y) * img.width + x) * 3;
    return {p[0], p[1], p[2]};
}
bool isRed(Rgb p) { return p.r > 180 && p.g < 90 && p.b < 90; }

class ImageToolsTest : public test::PrivateHomeTest {
protected:
    QStringList leftovers() const
    {
        return QDir(tmp()).entryList({QStringLiteral("brvmail_norm_*")}, QDir::Files | QDir::Dirs | QDir::Hidden);
    }
};

TEST_F(ImageToolsTest, LightImageShrinksWideImages)
{
    const auto out = engines::_image_light(solid(4000, 3000, 200, 200, 200), 2000, 70);
    EXPECT_EQ(out.width, 2000);
    EXPECT_EQ(out.height, 1500);
    EXPECT_FALSE(out.isNull());

    // Sizes are truncated, not rounded: 2999 × 2001 → 2000 × 1334 (1334.44).
    const auto odd = engines::_image_light(solid(2999, 2001, 10, 20, 30), 2000, 70);
    EXPECT_EQ(odd.width, 2000);
    EXPECT_EQ(odd.height, 1334);
}

TEST_F(ImageToolsTest, NarrowImageKeepsItsSizeButPassesThroughJpeg)
{
    engines::RgbImage noise = solid(1200, 300, 0, 0, 0);
    auto* rng = QRandomGenerator::global();
    for (auto& c : noise.pixels)
        c = char(rng->bounded(256));
    const auto out = engines::_image_light(noise, 2000, 70);
    EXPECT_EQ(out.width, 1200);
    EXPECT_EQ(out.height, 300);
    EXPECT_EQ(out.pixels.size(), noise.pixels.size());
    EXPECT_NE(out.pixels, noise.pixels);  // lossy JPEG pass
}

TEST_F(ImageToolsTest, LightImageOfNothingReturnsIt)
{
    EXPECT_TRUE(engines::_image_light(engines::RgbImage{}, 2000, 70).isNull());
}

// A 60 × 30 picture, white with a red top-left quadrant, stored with EXIF orientation o.
// After normalisation the red quadrant sits where the orientation says it is seen.
TEST_F(ImageToolsTest, AllEightOrientationsComeOutUpright)
{
    engines::RgbImage base = solid(60, 30, 255, 255, 255);
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 30; ++x) {
            const qsizetype i = (qsizetype(y) * 60 + x) * 3;
            base.pixels[i] = char(230);
            base.pixels[i + 1] = base.pixels[i + 2] = char(20);
        }
    struct Case {
        int orientation;
        int w, h;       // size after normalisation
        int rx, ry;     // a point inside the red area after normalisation
    } cases[] = {
        {1, 60, 30, 7, 4},  {2, 60, 30, 52, 4},  {3, 60, 30, 52, 25}, {4, 60, 30, 7, 25},
        {5, 30, 60, 4, 7},  {6, 30, 60, 25, 7},  {7, 30, 60, 25, 52}, {8, 30, 60, 4, 52},
    };
    for (const auto& c : cases) {
        const QString path = tmp() + QStringLiteral("/o%1.jpg").arg(c.orientation);
        {
            auto img = vips::VImage::new_from_memory(base.pixels.data(), size_t(base.pixels.size()), 60, 30, 3,
                                                     VIPS_FORMAT_UCHAR)
                           .copy();
            img.set("orientation", c.orientation);
            img.jpegsave(QFile::encodeName(path).constData(), vips::VImage::option()->set("Q", 95));
            auto check = vips::VImage::new_from_file(QFile::encodeName(path).constData());
            ASSERT_EQ(check.get_int("orientation"), c.orientation) << "fixture " << c.orientation;
        }
        const QByteArray before = readFile(path);
        // Orientation 1 needs no turn: the file stays byte for byte as it was.
        ASSERT_EQ(engines::_normalize_image_inplace(path), c.orientation != 1) << c.orientation;
        if (c.orientation == 1) {
            EXPECT_TRUE(readFile(path) == before);
        }
        const auto out = engines::load_rgb_image(path);
        EXPECT_EQ(out.width, c.w) << "orientation " << c.orientation;
        EXPECT_EQ(out.height, c.h) << "orientation " << c.orientation;
        if (out.width == c.w && out.height == c.h) {
            EXPECT_TRUE(isRed(pixel(out, c.rx, c.ry))) << "orientation " << c.orientation;
            // The opposite corner stays white.
            const Rgb far = pixel(out, c.w - 1 - c.rx, c.h - 1 - c.ry);
            EXPECT_GT(far.g, 200) << "orientation " << c.orientation;
        }
        auto after = vips::VImage::new_from_file(QFile::encodeName(path).constData());
        const bool tagged = after.get_typeof("orientation") != 0;
        EXPECT_TRUE(!tagged || after.get_int("orientation") == 1) << "orientation tag kept " << c.orientation;
    }
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(ImageToolsTest, FilesThatAreLeftAlone)
{
    const QByteArray heic("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24);
    const QByteArray notJpeg("this is not a jpeg");
    const QByteArray gif("GIF89a\1\0\1\0\0\0\0;", 13);
    struct Case {
        const char* name;
        QByteArray bytes;
    } cases[] = {{"photo.heic", heic}, {"broken.jpg", notJpeg}, {"anim.gif", gif}, {"scan.webp", notJpeg}};
    for (const auto& c : cases) {
        const QString path = writeFile(tmp() + QStringLiteral("/") + QString::fromLatin1(c.name), c.bytes);
        EXPECT_FALSE(engines::_normalize_image_inplace(path)) << c.name;
        EXPECT_EQ(readFile(path), c.bytes) << c.name;
    }
    EXPECT_FALSE(engines::_normalize_image_inplace(QString()));
    EXPECT_FALSE(engines::_normalize_image_inplace(tmp() + QStringLiteral("/missing.jpg")));
    EXPECT_TRUE(leftovers().isEmpty());
}

// An image that needs no turn keeps its bytes as received, whatever its format.
TEST_F(ImageToolsTest, ImagesWithoutTurnKeepTheirBytes)
{
    const engines::RgbImage img = solid(40, 20, 10, 120, 200);
    QImage q(engines::to_qimage(img));
    const QString bmp = tmp() + QStringLiteral("/s.bmp");
    ASSERT_TRUE(q.save(bmp, "BMP"));
    const QString tif = tmp() + QStringLiteral("/s.TIFF");
    vips::VImage::new_from_memory(const_cast<char*>(img.pixels.constData()), size_t(img.pixels.size()), 40, 20, 3,
                                  VIPS_FORMAT_UCHAR)
        .tiffsave(QFile::encodeName(tif).constData());
    const QString paths[] = {writeFile(tmp() + QStringLiteral("/PHOTO.JPG"), engines::encode_jpeg(img, 60)),
                             writeFile(tmp() + QStringLiteral("/plan.png"), engines::encode_png(img)), bmp, tif};
    for (const QString& path : paths) {
        const QByteArray before = readFile(path);
        EXPECT_FALSE(engines::_normalize_image_inplace(path)) << path.toStdString();
        EXPECT_TRUE(readFile(path) == before) << path.toStdString();
    }
    EXPECT_TRUE(leftovers().isEmpty());
}

// A JPEG that needs a turn but is cut short does not decode completely: it is kept as it came.
TEST_F(ImageToolsTest, DamagedImageIsLeftUntouched)
{
    engines::RgbImage noise = solid(200, 100, 0, 0, 0);
    auto* rng = QRandomGenerator::global();
    for (auto& c : noise.pixels)
        c = char(rng->bounded(256));
    auto img = vips::VImage::new_from_memory(noise.pixels.data(), size_t(noise.pixels.size()), 200, 100, 3,
                                             VIPS_FORMAT_UCHAR)
                   .copy();
    img.set("orientation", 6);
    VipsBlob* blob = img.jpegsave_buffer(vips::VImage::option()->set("Q", 90));
    size_t len = 0;
    const auto* data = static_cast<const char*>(vips_blob_get(blob, &len));
    const QByteArray whole(data, qsizetype(len));
    vips_area_unref(VIPS_AREA(blob));
    ASSERT_TRUE(engines::upright_image_bytes(whole, QStringLiteral("jpg")).has_value());
    const QByteArray cut = whole.left(whole.size() * 2 / 3);
    EXPECT_FALSE(engines::upright_image_bytes(cut, QStringLiteral("jpg")).has_value());
    const QString path = writeFile(tmp() + QStringLiteral("/coupe.jpg"), cut);
    EXPECT_FALSE(engines::_normalize_image_inplace(path));
    EXPECT_TRUE(readFile(path) == cut);
    EXPECT_TRUE(leftovers().isEmpty());
}

// A turned fax stays a 1-bit Group 4 TIFF of about the same size.
TEST_F(ImageToolsTest, TurnedFaxTiffKeepsGroup4AndOneBit)
{
    // 1728 x 400 white page with a black bar at the top-left.
    auto page = (vips::VImage::black(1728, 400) + 255).cast(VIPS_FORMAT_UCHAR);
    page = page.insert(vips::VImage::black(400, 40).cast(VIPS_FORMAT_UCHAR), 20, 20).copy();
    page.set("orientation", 6);
    VipsBlob* blob = page.tiffsave_buffer(vips::VImage::option()
                                              ->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_CCITTFAX4)
                                              ->set("bitdepth", 1));
    size_t len = 0;
    const auto* data = static_cast<const char*>(vips_blob_get(blob, &len));
    const QByteArray fax(data, qsizetype(len));
    vips_area_unref(VIPS_AREA(blob));
    ASSERT_LT(fax.size(), 4000);
    const auto turned = engines::upright_image_bytes(fax, QStringLiteral("tif"));
    ASSERT_TRUE(turned.has_value());
    EXPECT_LT(turned->size(), 4 * fax.size()) << turned->size();
    auto back = vips::VImage::new_from_buffer(turned->constData(), size_t(turned->size()), "");
    EXPECT_EQ(back.width(), 400);
    EXPECT_EQ(back.height(), 1728);
    if (back.get_typeof("bits-per-sample") != 0) {
        EXPECT_EQ(back.get_int("bits-per-sample"), 1);
    }
    // Tag 259 (compression) of the first directory reads 4 (CCITT Group 4).
    const auto* d = reinterpret_cast<const uchar*>(turned->constData());
    const bool le = turned->startsWith("II");
    auto u16 = [&](qsizetype o) { return le ? d[o] | d[o + 1] << 8 : d[o] << 8 | d[o + 1]; };
    auto u32 = [&](qsizetype o) {
        return le ? quint32(d[o]) | quint32(d[o + 1]) << 8 | quint32(d[o + 2]) << 16 | quint32(d[o + 3]) << 24
                  : quint32(d[o]) << 24 | quint32(d[o + 1]) << 16 | quint32(d[o + 2]) << 8 | quint32(d[o + 3]);
    };
    const qsizetype ifd = qsizetype(u32(4));
    int compression = 0;
    for (int i = 0; i < u16(ifd); ++i)
        if (u16(ifd + 2 + 12 * i) == 259)
            compression = u16(ifd + 2 + 12 * i + 8);
    EXPECT_EQ(compression, 4);
}

// A scanned TIFF of several pages keeps every page: re-encoding only the first one
// would lose the rest of the original.
TEST_F(ImageToolsTest, MultiPageTiffKeepsAllItsPages)
{
    const engines::RgbImage page = solid(40, 20, 10, 120, 200);
    const QByteArray two = page.pixels + page.pixels;
    const QString tif = tmp() + QStringLiteral("/fax.tif");
    {
        auto img = vips::VImage::new_from_memory(const_cast<char*>(two.constData()), size_t(two.size()), 40, 40, 3,
                                                 VIPS_FORMAT_UCHAR)
                       .copy();
        img.set("page-height", 20);
        img.tiffsave(QFile::encodeName(tif).constData());
    }
    ASSERT_EQ(vips::VImage::new_from_file(QFile::encodeName(tif).constData()).get_int("n-pages"), 2);
    const QByteArray before = readFile(tif);
    engines::_normalize_image_inplace(tif);
    EXPECT_EQ(vips::VImage::new_from_file(QFile::encodeName(tif).constData()).get_int("n-pages"), 2);
    EXPECT_TRUE(readFile(tif) == before);
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(ImageToolsTest, AlphaIsFlattenedOverWhite)
{
    QImage q(4, 4, QImage::Format_ARGB32);
    q.fill(QColor(0, 0, 0, 0));
    const QString path = tmp() + QStringLiteral("/clear.png");
    ASSERT_TRUE(q.save(path));
    const auto img = engines::load_rgb_image(path);
    ASSERT_EQ(img.width, 4);
    const Rgb p = pixel(img, 1, 1);
    EXPECT_EQ(p.r, 255);
    EXPECT_EQ(p.g, 255);
    EXPECT_EQ(p.b, 255);
}

}  // namespace
