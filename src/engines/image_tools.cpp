#include "engines/image_tools.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <glib.h>

#include <cmath>
#include <optional>

#include "core/files.h"
#include "core/errors.h"
#include "engines/log.h"
#include "engines/vips_util.h"

namespace brv::engines {

RgbImage _image_light(const RgbImage& image, int maxWidth, int quality)
{
    RgbImage current = image;
    if (current.isNull())
        return current;
    try {
        vips::VImage img = detail::from_rgb_image(current);
        if (maxWidth > 0 && img.width() > maxWidth) {
            const double factor = double(maxWidth) / img.width();
            const int w = std::max(1, int(std::floor(img.width() * factor)));
            const int h = std::max(1, int(std::floor(img.height() * factor)));
            vips::VImage r = img.resize(double(w) / img.width(),
                                        vips::VImage::option()
                                            ->set("vscale", double(h) / img.height())
                                            ->set("kernel", VIPS_KERNEL_CUBIC));
            if (r.width() != w || r.height() != h)
                r = r.embed(0, 0, w, h, vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
            current = detail::to_rgb_image(r);
            img = detail::from_rgb_image(current);
        }
        void* buf = nullptr;
        size_t size = 0;
        img.write_to_buffer(".jpg", &buf, &size,
                            vips::VImage::option()->set("Q", quality)->set("optimize_coding", true));
        const QByteArray jpeg(static_cast<const char*>(buf), qsizetype(size));
        g_free(buf);
        auto decoded = vips::VImage::new_from_buffer(jpeg.constData(), size_t(jpeg.size()), "");
        return detail::to_rgb_image(detail::to_rgb(decoded));
    } catch (...) {
        return current;
    }
}

namespace {

// Writes bytes over path atomically (same-folder temporary file and rename).
bool replaceFile(const QString& path, const QString& fromTemp)
{
    if (::rename(QFile::encodeName(fromTemp).constData(), QFile::encodeName(path).constData()) == 0)
        return true;
    // Another file system: copy into the source's folder first, then rename there.
    QFile in(fromTemp);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = in.readAll();
    if (out.write(bytes) != bytes.size() || !out.flush()) {
        out.cancelWriting();
        return false;
    }
    if (!out.commit())
        return false;
    in.close();
    QFile::remove(fromTemp);
    return true;
}

// How a TIFF's first image is stored: compression scheme, bits per sample and
// photometric interpretation, read from the first directory of a classic TIFF.
struct TiffLayout {
    quint32 compression = 1;
    quint32 bitsPerSample = 1;
    quint32 photometric = 1;
};

std::optional<TiffLayout> tiffLayout(const QByteArray& b)
{
    const bool le = b.startsWith(QByteArray("II*\0", 4));
    const bool be = b.startsWith(QByteArray("MM\0*", 4));
    if (!le && !be)
        return std::nullopt;
    const auto* d = reinterpret_cast<const uchar*>(b.constData());
    auto u16 = [&](qint64 off) -> std::optional<quint32> {
        if (off < 0 || off + 2 > b.size())
            return std::nullopt;
        return le ? quint32(d[off] | d[off + 1] << 8) : quint32(d[off] << 8 | d[off + 1]);
    };
    auto u32 = [&](qint64 off) -> std::optional<quint32> {
        if (off < 0 || off + 4 > b.size())
            return std::nullopt;
        return le ? quint32(d[off]) | quint32(d[off + 1]) << 8 | quint32(d[off + 2]) << 16 | quint32(d[off + 3]) << 24
                  : quint32(d[off]) << 24 | quint32(d[off + 1]) << 16 | quint32(d[off + 2]) << 8 | quint32(d[off + 3]);
    };
    const auto ifd = u32(4);
    const auto count = ifd ? u16(*ifd) : std::nullopt;
    if (!count)
        return std::nullopt;
    TiffLayout layout;
    for (quint32 i = 0; i < *count; ++i) {
        const qint64 e = qint64(*ifd) + 2 + 12 * qint64(i);
        const auto tag = u16(e), type = u16(e + 2), n = u32(e + 4);
        if (!tag || !type || !n)
            return std::nullopt;
        // The first value of a SHORT or LONG field (inline, or at the offset for
        // BitsPerSample of several samples).
        std::optional<quint32> value;
        if (*type == 3)
            value = *n <= 2 ? u16(e + 8) : (u32(e + 8) ? u16(*u32(e + 8)) : std::nullopt);
        else if (*type == 4 && *n == 1)
            value = u32(e + 8);
        if (!value)
            continue;
        if (*tag == 259)
            layout.compression = *value;
        else if (*tag == 258)
            layout.bitsPerSample = *value;
        else if (*tag == 262)
            layout.photometric = *value;
    }
    return layout;
}

VipsForeignTiffCompression vipsCompression(quint32 tiffCode, quint32 bits)
{
    switch (tiffCode) {
    case 1: return VIPS_FOREIGN_TIFF_COMPRESSION_NONE;
    case 2:
    case 3:
    case 4: return bits == 1 ? VIPS_FOREIGN_TIFF_COMPRESSION_CCITTFAX4 : VIPS_FOREIGN_TIFF_COMPRESSION_LZW;
    case 5: return VIPS_FOREIGN_TIFF_COMPRESSION_LZW;
    case 6:
    case 7: return VIPS_FOREIGN_TIFF_COMPRESSION_JPEG;
    case 32773: return VIPS_FOREIGN_TIFF_COMPRESSION_PACKBITS;
    case 50000: return VIPS_FOREIGN_TIFF_COMPRESSION_ZSTD;
    case 50001: return VIPS_FOREIGN_TIFF_COMPRESSION_WEBP;
    case 34712: return VIPS_FOREIGN_TIFF_COMPRESSION_JP2K;
    default: return VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE;   // 8, 32946 and the rest: lossless
    }
}

// Decodes every pixel once, in order, on the calling thread. Errors of a decode spread
// over the worker threads of a pipeline do not always reach its result; a sequential
// load read through one region over the whole image reports a truncated or damaged file
// every time.
bool decodesCompletely(const QByteArray& bytes)
{
    const vips::VImage img = vips::VImage::new_from_buffer(bytes.constData(), size_t(bytes.size()), "",
                                                           vips::VImage::option()
                                                               ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                                               ->set("fail_on", VIPS_FAIL_ON_ERROR));
    VipsRegion* region = vips_region_new(img.get_image());
    if (!region)
        return false;
    VipsRect whole = {0, 0, img.width(), img.height()};
    const bool ok = vips_region_prepare(region, &whole) == 0;
    g_object_unref(region);
    return ok;
}

QByteArray blobBytes(VipsBlob* blob)
{
    size_t len = 0;
    const auto* data = static_cast<const char*>(vips_blob_get(blob, &len));
    QByteArray out(data, qsizetype(len));
    vips_area_unref(VIPS_AREA(blob));
    return out;
}

}  // namespace

std::optional<QByteArray> upright_image_bytes(const QByteArray& bytes, const QString& extension)
{
    const QString ext = extension.toLower();
    const bool jpeg = ext == QLatin1String("jpg") || ext == QLatin1String("jpeg");
    const bool png = ext == QLatin1String("png");
    const bool tiff = ext == QLatin1String("tif") || ext == QLatin1String("tiff");
    if (bytes.isEmpty() || !(jpeg || png || tiff))
        return std::nullopt;   // BMP, GIF, HEIC, WebP... carry no orientation that we turn
    std::optional<TiffLayout> layout;
    if (tiff) {
        layout = tiffLayout(bytes);
        if (!layout)
            return std::nullopt;   // BigTIFF or unreadable directory: kept as received
    }
    try {
        vips::VImage img = vips::VImage::new_from_buffer(bytes.constData(), size_t(bytes.size()), "",
                                                         vips::VImage::option()
                                                             ->set("access", VIPS_ACCESS_RANDOM)
                                                             ->set("fail_on", VIPS_FAIL_ON_ERROR));
        // Only the first page is decoded: a file of several pages (a multi-page scan)
        // would lose the others, so it is left as it is.
        if (img.get_typeof(VIPS_META_N_PAGES) != 0 && img.get_int(VIPS_META_N_PAGES) > 1)
            return std::nullopt;
        const int orientation = img.get_typeof(VIPS_META_ORIENTATION) != 0 ? img.get_int(VIPS_META_ORIENTATION) : 1;
        if (orientation < 2 || orientation > 8)
            return std::nullopt;   // already upright: the bytes stay as received
        // Decoding must go through completely: a truncated or damaged file is kept as it came.
        if (!decodesCompletely(bytes)) {
            qCWarning(lcEngines) << "image kept as received: it does not decode completely:"
                                 << QString::fromUtf8(vips_error_buffer()).trimmed();
            vips_error_clear();
            return std::nullopt;
        }
        img = img.autorot();
        if (jpeg)
            return blobBytes(img.jpegsave_buffer(vips::VImage::option()->set("Q", 95)->set("optimize_coding", true)));
        if (png)
            return blobBytes(img.pngsave_buffer());
        // TIFF: the same compression and bit depth as the original.
        auto* opts = vips::VImage::option()->set("compression", vipsCompression(layout->compression, layout->bitsPerSample));
        if (layout->bitsPerSample == 1 || layout->bitsPerSample == 2 || layout->bitsPerSample == 4)
            opts->set("bitdepth", int(layout->bitsPerSample));
        if (layout->photometric == 0)
            opts->set("miniswhite", true);
        return blobBytes(img.tiffsave_buffer(opts));
    } catch (const std::exception& e) {
        qCWarning(lcEngines) << "image kept as received:" << QString::fromUtf8(e.what()).trimmed();
        vips_error_clear();
        return std::nullopt;
    }
}

bool _normalize_image_inplace(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo fi(path);
    if (!fi.exists() || !fi.isFile())
        return false;
    QFile in(fi.absoluteFilePath());
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const std::optional<QByteArray> turned = upright_image_bytes(in.readAll(), fi.suffix());
    in.close();
    if (!turned)
        return false;

    // The temporary file lives in a private folder of the system temporary folder, so
    // that no other user can plant a file or link under its predictable name.
    QString privateDir;
    try {
        privateDir = core::makePrivateTempDir(QStringLiteral("brvmail_norm_"));
    } catch (const core::UserError& e) {
        core::log_failure(lcEngines(), "image normalisation work folder", e);
        return false;
    }
    struct DirRemover {
        QString path;
        ~DirRemover() { QDir(path).removeRecursively(); }
    } removeDir{privateDir};
    const QString tmp = QDir(privateDir).filePath(
        QStringLiteral("brvmail_norm_%1_%2").arg(QCoreApplication::applicationPid()).arg(fi.fileName()));
    QSaveFile out(tmp);
    if (!out.open(QIODevice::WriteOnly) || out.write(*turned) != turned->size() || !out.commit()) {
        QFile::remove(tmp);
        return false;
    }
    if (!replaceFile(fi.absoluteFilePath(), tmp)) {
        QFile::remove(tmp);
        return false;
    }
    return true;
}

}  // namespace brv::engines
