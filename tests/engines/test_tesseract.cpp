#include <QDir>
#include <QtConcurrent/QtConcurrentRun>
#include <gtest/gtest.h>

#include "core/errors.h"
#include "engines/image_tools.h"
#include "engines/pdf_writer.h"
#include "engines/poppler.h"
#include "engines/tesseract_ocr.h"
#include "support/fixtures.h"

using namespace brv;

namespace {

class TesseractTest : public test::PrivateHomeTest {
protected:
    // One A4 page of French text, rendered at 200 dpi as the OCR of PDFs does.
    engines::RgbImage frenchPage()
    {
        engines::PdfWriter pdf;
        pdf.addPage();
        pdf.setFont(QStringLiteral("Helvetica"), 22);
        pdf.drawText(60, 700, QStringLiteral("Le café de Noël était déjà prêt."));
        pdf.drawText(60, 660, QStringLiteral("Une élève très âgée à Besançon."));
        const QString path = writeFile(tmp() + QStringLiteral("/page.pdf"), pdf.toBytes());
        auto images = engines::pdf_to_images_poppler(path, 200);
        EXPECT_EQ(images.size(), 1u);
        return engines::_image_light(images.at(0), 2000, 70);
    }
};

TEST_F(TesseractTest, ReadsAFrenchPageWithAccents)
{
    const engines::RgbImage page = frenchPage();
    const QString text = engines::image_to_text_tesseract(page, 200);
    for (const char* word : {"café", "Noël", "était", "déjà", "prêt", "élève", "très", "âgée", "Besançon"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(word))) << word << " in: " << text.toStdString();
    // The engine of this thread is reused for the next page.
    EXPECT_EQ(engines::image_to_text_tesseract(page, 200), text);
}

TEST_F(TesseractTest, OneEnginePerThread)
{
    const engines::RgbImage page = frenchPage();
    auto a = QtConcurrent::run([&] { return engines::image_to_text_tesseract(page, 200); });
    auto b = QtConcurrent::run([&] { return engines::image_to_text_tesseract(page, 200); });
    const QString ta = a.result(), tb = b.result();
    EXPECT_TRUE(ta.contains(QStringLiteral("Besançon")));
    EXPECT_EQ(ta, tb);
}

TEST_F(TesseractTest, MissingLanguageDataIsNamed)
{
    const QString empty = tmp() + QStringLiteral("/tessdata");
    QDir().mkpath(empty);
    env_.set("TESSDATA_PREFIX", empty);
    EXPECT_EQ(engines::tesseract_data_dir(), empty);
    engines::RgbImage img;
    img.width = img.height = 8;
    img.pixels = QByteArray(8 * 8 * 3, char(255));
    try {
        engines::image_to_text_tesseract(img);
        FAIL() << "no error";
    } catch (const core::UserError& e) {
        EXPECT_TRUE(e.text().startsWith("Données de langue Tesseract introuvables : fra.traineddata"))
            << e.text().toStdString();
        EXPECT_TRUE(e.text().contains(empty));
    }
}

TEST_F(TesseractTest, BlankImageGivesEmptyText)
{
    engines::RgbImage img;
    img.width = 400;
    img.height = 200;
    img.pixels = QByteArray(400 * 200 * 3, char(255));
    EXPECT_TRUE(engines::image_to_text_tesseract(img, 200).trimmed().isEmpty());
}

}  // namespace
