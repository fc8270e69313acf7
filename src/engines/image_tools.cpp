#include "engines/image_tools.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QSaveFile>
#include <glib.h>

#include <cmath>

#include "app_mail/core/files.h"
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

}  // namespace

bool _normalize_image_inplace(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo fi(path);
    if (!fi.exists() || !fi.isFile())
        return false;
    const QString ext = fi.suffix().toLower();
    static const QStringList handled{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                     QStringLiteral("tiff"), QStringLiteral("tif"), QStringLiteral("bmp")};
    if (!handled.contains(ext))
        return false;

    // The temporary file lives in a private folder of the system temporary folder, so
    // that no other user can plant a file or link under its predictable name.
    const QString privateDir = core::makePrivateTempDir(QStringLiteral("brvmail_norm_"));
    if (privateDir.isEmpty())
        return false;
    struct DirRemover {
        QString path;
        ~DirRemover() { QDir(path).removeRecursively(); }
    } removeDir{privateDir};
    const QString tmp = QDir(privateDir).filePath(
        QStringLiteral("brvmail_norm_%1_%2").arg(QCoreApplication::applicationPid()).arg(fi.fileName()));
    const QByteArray tmpName = QFile::encodeName(tmp);
    try {
        if (ext == QLatin1String("bmp")) {
            // BMP carries no orientation: decode and encode again as BMP.
            QImageReader reader(path);
            reader.setAutoTransform(true);
            QImage img = reader.read();
            if (img.isNull())
                throw std::runtime_error("bmp");
            if (!img.save(tmp, "BMP"))
                throw std::runtime_error("bmp save");
        } else {
            // The decoded image is released before the source is replaced.
            vips::VImage img = vips::VImage::new_from_file(QFile::encodeName(fi.absoluteFilePath()).constData(),
                                                           vips::VImage::option()->set("access", VIPS_ACCESS_RANDOM));
            // Only the first page is decoded: a file of several pages (a multi-page scan)
            // would lose the others, so it is left as it is.
            if (img.get_typeof(VIPS_META_N_PAGES) != 0 && img.get_int(VIPS_META_N_PAGES) > 1)
                return false;
            img = img.autorot();
            if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg")) {
                img = detail::to_rgb(img);
                img.jpegsave(tmpName.constData(),
                             vips::VImage::option()->set("Q", 95)->set("optimize_coding", true));
            } else if (ext == QLatin1String("png")) {
                img.pngsave(tmpName.constData());
            } else {
                img.tiffsave(tmpName.constData());
            }
        }
        if (!replaceFile(fi.absoluteFilePath(), tmp))
            throw std::runtime_error("replace");
        return true;
    } catch (...) {
        QFile::remove(tmp);
        return false;
    }
}

}  // namespace brv::engines
