#include "engines/tesseract_ocr.h"

#include <QDir>
#include <QFileInfo>
#include <memory>

#include <tesseract/baseapi.h>

#include "app_mail/core/errors.h"
#include "app_mail/core/paths.h"

namespace brv::engines {

namespace {

const char* kLanguage = "fra";

QString packagedDataDir()
{
    static const QStringList dirs{
        QStringLiteral("/usr/share/tesseract-ocr/5/tessdata"), QStringLiteral("/usr/share/tesseract-ocr/4.00/tessdata"),
        QStringLiteral("/usr/share/tessdata"), QStringLiteral("/usr/local/share/tessdata"),
        QStringLiteral("/opt/homebrew/share/tessdata")};
    for (const QString& d : dirs)
        if (QFileInfo(QDir(d).filePath(QStringLiteral("fra.traineddata"))).isFile())
            return d;
    return {};
}

struct ThreadEngine {
    std::unique_ptr<tesseract::TessBaseAPI> api;
    QString dataDir;  // the folder the engine was started with
};

ThreadEngine& threadEngine()
{
    thread_local ThreadEngine engine;
    return engine;
}

tesseract::TessBaseAPI& engineFor(const QString& dataDir)
{
    ThreadEngine& e = threadEngine();
    if (e.api && e.dataDir == dataDir)
        return *e.api;
    if (e.api) {
        e.api->End();
        e.api.reset();
    }
    const QString traineddata = QDir(dataDir).filePath(QStringLiteral("fra.traineddata"));
    if (dataDir.isEmpty() || !QFileInfo(traineddata).isFile())
        throw core::UserError(
            QStringLiteral("Données de langue Tesseract introuvables : fra.traineddata (dossier : %1).\n"
                           "Installe les données françaises de Tesseract (paquet tesseract-ocr-fra) "
                           "ou indique leur dossier dans TESSDATA_PREFIX.")
                .arg(dataDir.isEmpty() ? QStringLiteral("—") : QDir::toNativeSeparators(dataDir)));
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    const QByteArray path = QFile::encodeName(dataDir);
    if (api->Init(path.constData(), kLanguage, tesseract::OEM_DEFAULT) != 0)
        throw core::UserError(QStringLiteral("Tesseract n'a pas pu démarrer avec la langue fra (%1).")
                                  .arg(QDir::toNativeSeparators(traineddata)));
    e.api = std::move(api);
    e.dataDir = dataDir;
    return *e.api;
}

}  // namespace

QString tesseract_data_dir()
{
    const QString prefix = core::env("TESSDATA_PREFIX").trimmed();
    if (!prefix.isEmpty()) {
        // Tesseract 4+ reads the folder itself; an older layout has tessdata/ beneath it.
        if (!QFileInfo(QDir(prefix).filePath(QStringLiteral("fra.traineddata"))).isFile()
            && QFileInfo(QDir(prefix).filePath(QStringLiteral("tessdata/fra.traineddata"))).isFile())
            return QDir(prefix).filePath(QStringLiteral("tessdata"));
        return prefix;
    }
    return packagedDataDir();
}

QString image_to_text_tesseract(const RgbImage& image, int dpi)
{
    tesseract::TessBaseAPI& api = engineFor(tesseract_data_dir());
    if (image.isNull())
        return {};
    api.SetPageSegMode(tesseract::PSM_AUTO);
    api.SetImage(reinterpret_cast<const unsigned char*>(image.pixels.constData()), image.width, image.height, 3,
                 image.stride());
    if (dpi > 0)
        api.SetSourceResolution(dpi);
    char* text = api.GetUTF8Text();
    if (!text) {
        api.Clear();
        throw core::UserError(QStringLiteral("Tesseract n'a pas pu lire l'image."));
    }
    const QString out = QString::fromUtf8(text);
    delete[] text;
    api.Clear();
    return out;
}

}  // namespace brv::engines
