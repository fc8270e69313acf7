#include "support/pdf_fixtures.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <hpdf.h>
#include <random>
#include <vector>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

namespace brv::test {

QByteArray makeTextPdf(const QString& label, int pages)
{
    HPDF_Doc pdf = HPDF_New(nullptr, nullptr);
    HPDF_Font font = HPDF_GetFont(pdf, "Helvetica", "WinAnsiEncoding");
    for (int i = 1; i <= pages; ++i) {
        HPDF_Page page = HPDF_AddPage(pdf);
        HPDF_Page_SetSize(page, HPDF_PAGE_SIZE_A4, HPDF_PAGE_PORTRAIT);
        HPDF_Page_BeginText(page);
        HPDF_Page_SetFontAndSize(page, font, 24);
        HPDF_Page_TextOut(page, 72, 700, QStringLiteral("%1%2").arg(label).arg(i).toLatin1().constData());
        HPDF_Page_EndText(page);
    }
    HPDF_SaveToStream(pdf);
    HPDF_UINT32 size = HPDF_GetStreamSize(pdf);
    QByteArray out(int(size), '\0');
    HPDF_ReadFromStream(pdf, reinterpret_cast<HPDF_BYTE*>(out.data()), &size);
    HPDF_Free(pdf);
    out.truncate(int(size));
    return out;
}

// A one-page PDF holding a large noisy RGB image stored without compression.
QByteArray makeImagePdf(int w, int h)
{
    HPDF_Doc pdf = HPDF_New(nullptr, nullptr);
    HPDF_Page page = HPDF_AddPage(pdf);
    HPDF_Page_SetWidth(page, 600);
    HPDF_Page_SetHeight(page, 450);
    std::vector<HPDF_BYTE> px(size_t(w) * h * 3);
    std::mt19937 rng(7);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            HPDF_BYTE* p = &px[(size_t(y) * w + x) * 3];
            p[0] = HPDF_BYTE((x / 7) % 256);
            p[1] = HPDF_BYTE((y / 5) % 256);
            p[2] = HPDF_BYTE(rng() % 64 + 96);
        }
    HPDF_Image img = HPDF_LoadRawImageFromMem(pdf, px.data(), w, h, HPDF_CS_DEVICE_RGB, 8);
    HPDF_Page_DrawImage(page, img, 0, 0, 600, 450);
    HPDF_SaveToStream(pdf);
    HPDF_UINT32 size = HPDF_GetStreamSize(pdf);
    QByteArray out(int(size), '\0');
    HPDF_ReadFromStream(pdf, reinterpret_cast<HPDF_BYTE*>(out.data()), &size);
    HPDF_Free(pdf);
    return out.left(int(size));
}

QByteArray makeSignedPdf()
{
    const QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /SigFlags 3 >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Annots [4 0 R] >>",
        "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature1) /Rect [0 0 0 0] /P 3 0 R /V 5 0 R >>",
        "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [0 100 200 300] "
        "/Contents <3082000000> /M (D:20260314100000+01'00') >>",
    };
    QByteArray out = "%PDF-1.7\n";
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        offsets << out.size();
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype o : offsets)
        out += QByteArray::number(o).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

QStringList pdfPageTexts(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    p.waitForFinished(60000);
    QStringList pages = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\f'));
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    for (QString& s : pages)
        s = s.trimmed();
    return pages;
}

int pdfInfoPages(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("pdfinfo"), {path});
    p.waitForFinished(60000);
    if (p.exitCode() != 0)
        return -1;
    const auto m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(QString::fromUtf8(p.readAllStandardOutput()));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

std::vector<std::map<std::string, std::string>> pdfRawImages(const QString& path)
{
    QPDF pdf;
    pdf.processFile(QFile::encodeName(path).constData());
    std::vector<std::map<std::string, std::string>> pages;
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        std::map<std::string, std::string> images;
        for (auto& [name, image] : page.getImages()) {
            std::shared_ptr<Buffer> raw = image.getRawStreamData();
            images[name] = std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
        }
        pages.push_back(images);
    }
    return pages;
}

std::vector<std::vector<std::string>> pdfRawContents(const QString& path)
{
    QPDF pdf;
    pdf.processFile(QFile::encodeName(path).constData());
    std::vector<std::vector<std::string>> pages;
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        std::vector<std::string> streams;
        for (QPDFObjectHandle& s : page.getPageContents()) {
            std::shared_ptr<Buffer> raw = s.getRawStreamData();
            streams.emplace_back(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
        }
        pages.push_back(streams);
    }
    return pages;
}

QStringList pdfImageList(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("pdfimages"), {QStringLiteral("-list"), path});
    p.waitForFinished(60000);
    QStringList rows;
    const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n');
    for (const QString& l : lines.mid(2)) {
        QStringList cols = l.simplified().split(u' ');
        if (cols.size() < 12)
            continue;
        cols.remove(10, 2);
        rows << cols.join(u' ');
    }
    return rows;
}

}  // namespace brv::test
