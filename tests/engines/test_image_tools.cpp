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
        ASSERT_TRUE(engines::_normalize_image_inplace(path)) << c.orientation;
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

TEST_F(ImageToolsTest, ImagesWithoutTagAreReencoded)
{
    const engines::RgbImage img = solid(40, 20, 10, 120, 200);
    struct Case {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"PHOTO.JPG", engines::encode_jpeg(img, 60)},
        {"plan.png", engines::encode_png(img)},
    };
    for (const auto& c : cases) {
        const QString path = writeFile(tmp() + QStringLiteral("/") + QString::fromLatin1(c.name), c.bytes);
        EXPECT_TRUE(engines::_normalize_image_inplace(path)) << c.name;
        const auto back = engines::load_rgb_image(path);
        EXPECT_EQ(back.width, 40);
        EXPECT_EQ(back.height, 20);
    }
    // BMP and TIFF too.
    QImage q(engines::to_qimage(img));
    ASSERT_TRUE(q.save(tmp() + QStringLiteral("/s.bmp"), "BMP"));
    EXPECT_TRUE(engines::_normalize_image_inplace(tmp() + QStringLiteral("/s.bmp")));
    EXPECT_EQ(engines::load_rgb_image(tmp() + QStringLiteral("/s.bmp")).width, 40);
    const QString tif = tmp() + QStringLiteral("/s.TIFF");
    vips::VImage::new_from_memory(const_cast<char*>(img.pixels.constData()), size_t(img.pixels.size()), 40, 20, 3,
                                  VIPS_FORMAT_UCHAR)
        .tiffsave(QFile::encodeName(tif).constData());
    EXPECT_TRUE(engines::_normalize_image_inplace(tif));
    EXPECT_EQ(engines::load_rgb_image(tif).height, 20);
    EXPECT_TRUE(leftovers().isEmpty());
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
