#include "support/pdf_fixtures.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <hpdf.h>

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
