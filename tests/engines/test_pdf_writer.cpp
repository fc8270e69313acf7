#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include "engines/pdf_writer.h"
#include "engines/rgb_image.h"
#include "support/fixtures.h"

using namespace brv;

namespace {

QString run(const QString& prog, const QStringList& args)
{
    QProcess p;
    p.start(prog, args);
    p.waitForFinished(-1);
    return QString::fromUtf8(p.readAllStandardOutput());
}

class PdfWriterTest : public test::PrivateHomeTest {};

TEST_F(PdfWriterTest, WinAnsiConversion)
{
    struct Case {
        const char* text;
        QByteArray bytes;
    } cases[] = {
        {"abc", "abc"},
        {"é à ç ù", "\xE9 \xE0 \xE7 \xF9"},
        {"€ œ Œ — – … ’ “ ” Ÿ", "\x80 \x9C \x8C \x97 \x96 \x85 \x92 \x93 \x94 \x9F"},
        {"✓ 😀 ł", "? ? ?"},
        {"a\tb", "a b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engines::toWinAnsi(QString::fromUtf8(c.text)), c.bytes) << c.text;
    EXPECT_EQ(engines::toWinAnsi(QString(QChar(0)) + "x"), QByteArray("x"));
}

TEST_F(PdfWriterTest, TextMeasuresWithHelveticaWidths)
{
    engines::PdfWriter pdf;
    pdf.setFont(QStringLiteral("Helvetica"), 12);
    // H 722, e 556, l 222, l 222, o 556 → 2278 / 1000 × 12.
    EXPECT_NEAR(pdf.textWidth(QStringLiteral("Hello")), 27.336, 1e-6);
    EXPECT_NEAR(pdf.textWidth(QStringLiteral("é")), pdf.textWidth(QStringLiteral("e")), 1e-6);
    EXPECT_DOUBLE_EQ(pdf.textWidth(QString()), 0);
    EXPECT_NEAR(pdf.textWidth(QStringLiteral("Hello"), QStringLiteral("Helvetica"), 24), 54.672, 1e-6);
    EXPECT_GT(pdf.textWidth(QStringLiteral("Hello"), QStringLiteral("Helvetica-Bold"), 12), 27.336);
}

TEST_F(PdfWriterTest, LinesOfTextReadBack)
{
    engines::PdfWriter pdf;
    pdf.addPage();
    pdf.setFont(12);
    pdf.drawText(56.69, 785, QStringLiteral("Relevé de compte — été 2026 : 12 € ✓"));
    pdf.drawText(56.69, 771, QStringLiteral("Œuvre « complète »"));
    pdf.addPage();
    pdf.drawText(56.69, 785, QStringLiteral("Page deux"));
    EXPECT_EQ(pdf.pageCount(), 2);
    EXPECT_NEAR(pdf.pageWidth(), 595.28, 0.01);
    const QString path = tmp() + QStringLiteral("/t.pdf");
    pdf.saveToFile(path);
    const QString text = run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    EXPECT_TRUE(text.contains(QStringLiteral("Relevé de compte — été 2026 : 12 € ?"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Œuvre « complète »")));
    EXPECT_TRUE(text.contains(QStringLiteral("\fPage deux")) || text.contains(QStringLiteral("Page deux")));
    const QString info = run(QStringLiteral("pdfinfo"), {path});
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+2")))) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("595.28 x 841.89 pts (A4)"))) << info.toStdString();
}

TEST_F(PdfWriterTest, ImagePagesTakeTheirSize)
{
    engines::RgbImage img;
    img.width = 30;
    img.height = 20;
    img.pixels = QByteArray(30 * 20 * 3, char(90));
    engines::PdfWriter pdf;
    pdf.addImagePage(engines::encode_jpeg(img, 80), 300, 200);
    pdf.addImagePage(engines::encode_png(img), 150, 100);
    const QString path = tmp() + QStringLiteral("/i.pdf");
    pdf.saveToFile(path);
    const QString info = run(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("2"), path});
    EXPECT_TRUE(info.contains(QStringLiteral("300 x 200 pts"))) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("150 x 100 pts"))) << info.toStdString();
    const QString images = run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), path});
    EXPECT_EQ(images.count(QStringLiteral(" 30    20 ")), 2) << images.toStdString();
    EXPECT_THROW(pdf.addImagePage("GIF89a....", 10, 10), engines::PdfWriterError);
}

TEST_F(PdfWriterTest, EmptyDocumentGetsOnePage)
{
    engines::PdfWriter pdf;
    const QByteArray bytes = pdf.toBytes();
    EXPECT_TRUE(bytes.startsWith("%PDF-"));
    EXPECT_EQ(pdf.pageCount(), 1);
}

}  // namespace
