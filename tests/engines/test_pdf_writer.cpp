#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>
#include <gtest/gtest.h>
#include <hpdf.h>

#include <cmath>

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

TEST_F(PdfWriterTest, TextMeasuresWithHelveticaWidths)
{
    // Liberation Sans has Helvetica's widths: the layouts measured in Helvetica stay.
    engines::PdfWriter pdf;
    pdf.setFont(QStringLiteral("Helvetica"), 12);
    // H 722, e 556, l 222, l 222, o 556 → 2278 / 1000 × 12.
    EXPECT_NEAR(pdf.textWidth(QStringLiteral("Hello")), 27.336, 1e-6);
    EXPECT_NEAR(pdf.textWidth(QStringLiteral("é")), pdf.textWidth(QStringLiteral("e")), 1e-6);
    EXPECT_DOUBLE_EQ(pdf.textWidth(QString()), 0);
    EXPECT_NEAR(pdf.textWidth(QStringLiteral("Hello"), engines::FontWeight::Regular, 24), 54.672, 1e-6);
    // Helvetica-Bold: H 722, e 556, l 278, l 278, o 611.
    EXPECT_NEAR(pdf.textWidth(QStringLiteral("Hello"), engines::FontWeight::Bold, 12), 29.34, 1e-6);
    // € 556, œ 944 as in Helvetica's WinAnsi widths.
    EXPECT_NEAR(pdf.textWidth(QStringLiteral("€œ")), 1.5 * 12, 1e-6);
    // The stand-in for a tab is a space; a decomposed é measures as the composed one.
    EXPECT_NEAR(pdf.textWidth(QStringLiteral("a\tb")), pdf.textWidth(QStringLiteral("a b")), 1e-6);
    EXPECT_NEAR(pdf.textWidth(QStringLiteral("e\u0301")), pdf.textWidth(QStringLiteral("é")), 1e-6);
}

// The layouts were designed with Helvetica's widths: every character of the WinAnsi set
// that the standard font drew measures the same in Liberation Sans, regular and bold.
TEST_F(PdfWriterTest, LiberationSansMeasuresLikeHelveticaForWinAnsiText)
{
    HPDF_Doc doc = HPDF_New(nullptr, nullptr);
    HPDF_Font helvetica[] = {HPDF_GetFont(doc, "Helvetica", "WinAnsiEncoding"),
                             HPDF_GetFont(doc, "Helvetica-Bold", "WinAnsiEncoding")};
    QStringList differ;
    for (int w = 0; w < 2; ++w) {
        const auto weight = w ? engines::FontWeight::Bold : engines::FontWeight::Regular;
        for (int byte = 0x20; byte <= 0xFF; ++byte) {
            if (byte == 0x7F || byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D || byte == 0xAD)
                continue;   // unassigned in WinAnsi, or the soft hyphen that shows nothing
            const QString ch = QStringDecoder("windows-1252")(QByteArray(1, char(byte)));
            const char bytes[2] = {char(byte), 0};
            const HPDF_TextWidth tw = HPDF_Font_TextWidth(helvetica[w], reinterpret_cast<const HPDF_BYTE*>(bytes), 1);
            const double mine = engines::pdf_text_width(ch, weight, 1000);
            if (std::abs(mine - double(tw.width)) > 0.5)
                differ << QStringLiteral("%1 %2: %3 / %4").arg(w ? "bold" : "regular", ch).arg(mine).arg(tw.width);
        }
    }
    HPDF_Free(doc);
    EXPECT_TRUE(differ.isEmpty()) << differ.join(QStringLiteral("; ")).toStdString();
}

TEST_F(PdfWriterTest, EachCharacterGoesToTheFirstFaceThatHasIt)
{
    const auto& faces = engines::pdf_fonts().regular;
    ASSERT_GE(faces.size(), 3u) << "fonts-liberation2, fonts-dejavu-core and fonts-symbola are needed";
    EXPECT_EQ(faces[0].family, QStringLiteral("Liberation Sans"));
    const auto runs = engines::pdf_face_runs(QStringLiteral("Łódź ∰ 🦊 \u6587!"), engines::FontWeight::Regular);
    std::vector<std::pair<int, QString>> got;
    for (const auto& r : runs)
        got.emplace_back(r.face, r.text);
    // Polish in Liberation Sans; ∰ (U+2230) first in DejaVu Sans; the fox (U+1F98A) only in
    // Symbola; no installed face has the Chinese character.
    const std::vector<std::pair<int, QString>> want{{0, QStringLiteral("Łódź ")}, {1, QStringLiteral("∰")},
                                                    {0, QStringLiteral(" ")},      {2, QStringLiteral("🦊")},
                                                    {0, QStringLiteral(" ")},      {-1, QStringLiteral("\u6587")},
                                                    {0, QStringLiteral("!")}};
    EXPECT_EQ(got, want);
}

TEST_F(PdfWriterTest, LinesOfTextReadBack)
{
    engines::PdfWriter pdf;
    pdf.addPage();
    pdf.setFont(12);
    const QString lines[] = {
        QStringLiteral("Relevé de compte — été 2026 : 12 € ✓"),
        QStringLiteral("Œuvre « complète », sœur Dvořák Łukasz"),
        QStringLiteral("Ελληνικά Кириллица ∰ fin"),
        QStringLiteral("avant 😀 🦊 après"),
        QStringLiteral("chinois \u4e2d\u6587 ici"),
    };
    double y = 785;
    for (const QString& l : lines) {
        EXPECT_NEAR(pdf.drawText(56.69, y, l), pdf.textWidth(l), 1e-6);
        y -= 14;
    }
    pdf.setFont(engines::FontWeight::Bold, 14);
    pdf.drawText(56.69, y, QStringLiteral("Titre gras Ω 😀"));
    pdf.addPage();
    pdf.drawText(56.69, 785, QStringLiteral("Page deux"));
    EXPECT_EQ(pdf.pageCount(), 2);
    EXPECT_NEAR(pdf.pageWidth(), 595.28, 0.01);
    const QString path = tmp() + QStringLiteral("/t.pdf");
    pdf.saveToFile(path);
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
    p.waitForFinished(-1);
    const QString text = QString::fromUtf8(p.readAllStandardOutput());
    // Every character comes back, the missing ones too (shown as U+FFFD on the page).
    for (const QString& l : lines)
        EXPECT_TRUE(text.contains(l)) << l.toStdString() << "\n" << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Titre gras Ω 😀"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Page deux")));
    EXPECT_TRUE(p.readAllStandardError().isEmpty());   // no complaint about the fonts' maps
    const QString fonts = run(QStringLiteral("pdffonts"), {path});
    EXPECT_TRUE(fonts.contains(QStringLiteral("LiberationSans"))) << fonts.toStdString();
    EXPECT_FALSE(fonts.contains(QStringLiteral("Helvetica"))) << fonts.toStdString();
    const QString info = run(QStringLiteral("pdfinfo"), {path});
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+2")))) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("595.28 x 841.89 pts (A4)"))) << info.toStdString();
}

TEST_F(PdfWriterTest, NoFontInstalledGivesAFrenchError)
{
    engines::PdfFontSearch nowhere;
    nowhere.useFontconfig = false;
    nowhere.folders = {tmp() + QStringLiteral("/no-fonts")};
    try {
        engines::find_pdf_fonts(nowhere);
        FAIL() << "no error";
    } catch (const core::UserError& e) {
        EXPECT_TRUE(e.text().startsWith(QStringLiteral("Aucune police Unicode n'est installée"))) << e.text().toStdString();
        EXPECT_TRUE(e.text().contains(QStringLiteral("fonts-liberation2")));
    }
    // The fixed folders alone find the faces too.
    engines::PdfFontSearch fixed;
    fixed.useFontconfig = false;
    const auto set = engines::find_pdf_fonts(fixed);
    ASSERT_FALSE(set.regular.empty());
    EXPECT_EQ(set.regular.front().path, engines::pdf_fonts().regular.front().path);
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
