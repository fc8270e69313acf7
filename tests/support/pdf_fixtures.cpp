#include "support/pdf_fixtures.h"

#include <QProcess>
#include <QRegularExpression>
#include <hpdf.h>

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

}  // namespace brv::test
