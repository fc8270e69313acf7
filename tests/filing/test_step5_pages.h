#pragma once
// Generated test documents for the OCR tests: text pages and image-only "scans".
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringEncoder>
#include <QStringList>
#include <hpdf.h>
#include <vector>

#include "engines/pdf_writer.h"
#include "engines/poppler.h"
#include "engines/rgb_image.h"

namespace brv::test {

// A PDF with one A4 page per entry, each line in the standard Helvetica font (WinAnsi)
// at the given size: the scans the OCR's expected texts were taken from.
inline QByteArray textPdf(const std::vector<QStringList>& pages, double size = 22)
{
    HPDF_Doc doc = HPDF_New(nullptr, nullptr);
    HPDF_Font font = HPDF_GetFont(doc, "Helvetica", "WinAnsiEncoding");
    QStringEncoder winAnsi("windows-1252");
    for (const QStringList& lines : pages) {
        HPDF_Page page = HPDF_AddPage(doc);
        HPDF_Page_SetWidth(page, HPDF_REAL(engines::PdfWriter::kA4Width));
        HPDF_Page_SetHeight(page, HPDF_REAL(engines::PdfWriter::kA4Height));
        double y = 760;
        for (const QString& l : lines) {
            const QByteArray bytes = winAnsi(l);
            HPDF_Page_BeginText(page);
            HPDF_Page_SetFontAndSize(page, font, HPDF_REAL(size));
            HPDF_Page_TextOut(page, 60, HPDF_REAL(y), bytes.constData());
            HPDF_Page_EndText(page);
            y -= size * 1.8;
        }
    }
    HPDF_SaveToStream(doc);
    HPDF_UINT32 n = HPDF_GetStreamSize(doc);
    QByteArray out(qsizetype(n), Qt::Uninitialized);
    HPDF_ReadFromStream(doc, reinterpret_cast<HPDF_BYTE*>(out.data()), &n);
    HPDF_Free(doc);
    out.resize(qsizetype(n));
    return out;
}

// The same pages as a scan: each rendered at 200 dpi and put back as a full-page JPEG,
// so the document holds no text, only images. workDir holds the intermediate file.
inline QByteArray scanPdf(const std::vector<QStringList>& pages, const QString& workDir, double size = 22)
{
    const QString src = QDir(workDir).filePath(QStringLiteral("scan_source.pdf"));
    {
        QFile f(src);
        f.open(QIODevice::WriteOnly);
        f.write(textPdf(pages, size));
    }
    const std::vector<engines::RgbImage> images = engines::pdf_to_images_poppler(src, 200);
    QFile::remove(src);
    engines::PdfWriter pdf;
    for (const engines::RgbImage& img : images)
        pdf.addImagePage(engines::encode_jpeg(img, 85), engines::PdfWriter::kA4Width, engines::PdfWriter::kA4Height);
    return pdf.toBytes();
}

// The text layer of a PDF (pdftotext -layout is not used: lines as drawn), or of one page.
inline QString pdfText(const QString& path, int page = 0)
{
    QProcess p;
    QStringList args;
    if (page > 0)
        args << QStringLiteral("-f") << QString::number(page) << QStringLiteral("-l") << QString::number(page);
    args << path << QStringLiteral("-");
    p.start(QStringLiteral("pdftotext"), args);
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

}  // namespace brv::test
