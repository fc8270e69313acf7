#include "engines/pdf_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <hpdf.h>

#include <algorithm>

#include "app_mail/core/files.h"

namespace brv::engines {

QByteArray toWinAnsi(const QString& text)
{
    static const struct {
        char32_t cp;
        unsigned char byte;
    } kHigh[] = {{0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85}, {0x2020, 0x86},
                 {0x2021, 0x87}, {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A}, {0x2039, 0x8B}, {0x0152, 0x8C},
                 {0x017D, 0x8E}, {0x2018, 0x91}, {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95},
                 {0x2013, 0x96}, {0x2014, 0x97}, {0x02DC, 0x98}, {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B},
                 {0x0153, 0x9C}, {0x017E, 0x9E}, {0x0178, 0x9F}};
    QByteArray out;
    out.reserve(text.size());
    for (char32_t cp : text.toUcs4()) {
        if (cp == 0)
            continue;
        if (cp == U'\t') {
            out.append(' ');
        } else if (cp < 0x20) {
            out.append('?');
        } else if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
            out.append(char(cp));
        } else {
            char c = '?';
            for (const auto& h : kHigh)
                if (h.cp == cp) {
                    c = char(h.byte);
                    break;
                }
            out.append(c);
        }
    }
    return out;
}

struct PdfWriter::Impl {
    HPDF_Doc pdf = nullptr;
    HPDF_Page page = nullptr;
    HPDF_Font font = nullptr;
    QString fontName = QStringLiteral("Helvetica");
    double fontSize = 12;
    int pages = 0;
    double rgb[3] = {0, 0, 0};
    HPDF_STATUS lastError = 0;
    HPDF_STATUS lastDetail = 0;

    static void onError(HPDF_STATUS error, HPDF_STATUS detail, void* self)
    {
        auto* d = static_cast<Impl*>(self);
        d->lastError = error;
        d->lastDetail = detail;
    }

    // Throws when libharu reported an error since the last check.
    void check(const char* what)
    {
        if (lastError == 0)
            return;
        const QString text = QStringLiteral("Écriture PDF impossible (%1).").arg(QString::fromLatin1(what));
        const QString details = QStringLiteral("libharu %1 : erreur 0x%2, détail %3")
                                    .arg(QString::fromLatin1(what))
                                    .arg(qulonglong(lastError), 4, 16, QLatin1Char('0'))
                                    .arg(qulonglong(lastDetail));
        lastError = 0;
        lastDetail = 0;
        HPDF_ResetError(pdf);
        throw PdfWriterError(text, details);
    }

    HPDF_Font fontFor(const QString& name)
    {
        HPDF_Font f = HPDF_GetFont(pdf, name.toLatin1().constData(), "WinAnsiEncoding");
        check("police");
        if (!f)
            throw PdfWriterError(QStringLiteral("Écriture PDF impossible (police)."));
        return f;
    }

    void applyFont()
    {
        if (page && font) {
            HPDF_Page_SetFontAndSize(page, font, HPDF_REAL(fontSize));
            check("police");
        }
    }

    void requirePage()
    {
        if (!page)
            throw PdfWriterError(QStringLiteral("Écriture PDF impossible (aucune page)."));
    }

    // The current colour for text fill and strokes on the current page.
    void applyColor()
    {
        if (!page)
            return;
        HPDF_Page_SetRGBFill(page, HPDF_REAL(rgb[0]), HPDF_REAL(rgb[1]), HPDF_REAL(rgb[2]));
        HPDF_Page_SetRGBStroke(page, HPDF_REAL(rgb[0]), HPDF_REAL(rgb[1]), HPDF_REAL(rgb[2]));
        check("couleur");
    }

    HPDF_Image loadImage(const QByteArray& bytes)
    {
        HPDF_Image img = nullptr;
        const auto* data = reinterpret_cast<const HPDF_BYTE*>(bytes.constData());
        if (bytes.startsWith("\x89PNG"))
            img = HPDF_LoadPngImageFromMem(pdf, data, HPDF_UINT(bytes.size()));
        else if (bytes.startsWith("\xFF\xD8\xFF"))
            img = HPDF_LoadJpegImageFromMem(pdf, data, HPDF_UINT(bytes.size()));
        else
            throw PdfWriterError(QStringLiteral("Écriture PDF impossible (image ni JPEG ni PNG)."));
        check("image");
        if (!img)
            throw PdfWriterError(QStringLiteral("Écriture PDF impossible (image)."));
        return img;
    }
};

PdfWriter::PdfWriter() : d(std::make_unique<Impl>())
{
    d->pdf = HPDF_New(&Impl::onError, d.get());
    if (!d->pdf)
        throw PdfWriterError(QStringLiteral("Écriture PDF impossible (création du document)."));
    HPDF_SetCompressionMode(d->pdf, HPDF_COMP_ALL);
    d->check("compression");
    d->font = d->fontFor(d->fontName);
}

PdfWriter::~PdfWriter()
{
    if (d && d->pdf)
        HPDF_Free(d->pdf);
}

void PdfWriter::addPage(double width, double height)
{
    d->page = HPDF_AddPage(d->pdf);
    d->check("page");
    HPDF_Page_SetWidth(d->page, HPDF_REAL(width));
    HPDF_Page_SetHeight(d->page, HPDF_REAL(height));
    d->check("taille de page");
    ++d->pages;
    d->applyFont();
    d->applyColor();
}

int PdfWriter::pageCount() const { return d->pages; }
double PdfWriter::pageWidth() const { return d->page ? HPDF_Page_GetWidth(d->page) : 0; }
double PdfWriter::pageHeight() const { return d->page ? HPDF_Page_GetHeight(d->page) : 0; }

void PdfWriter::setFont(const QString& fontName, double size)
{
    d->font = d->fontFor(fontName);
    d->fontName = fontName;
    d->fontSize = size;
    d->applyFont();
}

QString PdfWriter::fontName() const { return d->fontName; }
double PdfWriter::fontSize() const { return d->fontSize; }

void PdfWriter::drawText(double x, double y, const QString& text)
{
    d->requirePage();
    const QByteArray bytes = toWinAnsi(text);
    HPDF_Page_BeginText(d->page);
    HPDF_Page_TextOut(d->page, HPDF_REAL(x), HPDF_REAL(y), bytes.constData());
    HPDF_Page_EndText(d->page);
    d->check("texte");
}

double PdfWriter::textWidth(const QString& text) const
{
    const QByteArray bytes = toWinAnsi(text);
    if (bytes.isEmpty())
        return 0;
    const HPDF_TextWidth tw =
        HPDF_Font_TextWidth(d->font, reinterpret_cast<const HPDF_BYTE*>(bytes.constData()), HPDF_UINT(bytes.size()));
    d->check("mesure du texte");
    return double(tw.width) * d->fontSize / 1000.0;
}

double PdfWriter::textWidth(const QString& text, const QString& fontName, double size) const
{
    const QByteArray bytes = toWinAnsi(text);
    if (bytes.isEmpty())
        return 0;
    HPDF_Font f = d->fontFor(fontName);
    const HPDF_TextWidth tw =
        HPDF_Font_TextWidth(f, reinterpret_cast<const HPDF_BYTE*>(bytes.constData()), HPDF_UINT(bytes.size()));
    d->check("mesure du texte");
    return double(tw.width) * size / 1000.0;
}

void PdfWriter::addImagePage(const QByteArray& imageBytes, double width, double height)
{
    HPDF_Image img = d->loadImage(imageBytes);
    addPage(width, height);
    HPDF_Page_DrawImage(d->page, img, 0, 0, HPDF_REAL(width), HPDF_REAL(height));
    d->check("image");
}

void PdfWriter::drawImage(const QByteArray& imageBytes, double x, double y, double w, double h)
{
    d->requirePage();
    HPDF_Image img = d->loadImage(imageBytes);
    HPDF_Page_DrawImage(d->page, img, HPDF_REAL(x), HPDF_REAL(y), HPDF_REAL(w), HPDF_REAL(h));
    d->check("image");
}

void PdfWriter::setColor(double r, double g, double b)
{
    d->rgb[0] = std::clamp(r, 0.0, 1.0);
    d->rgb[1] = std::clamp(g, 0.0, 1.0);
    d->rgb[2] = std::clamp(b, 0.0, 1.0);
    d->applyColor();
}

void PdfWriter::drawFrame(double x, double y, double w, double h, double lineWidth, bool opaque)
{
    d->requirePage();
    HPDF_Page_GSave(d->page);
    HPDF_Page_SetLineWidth(d->page, HPDF_REAL(lineWidth));
    if (opaque)
        HPDF_Page_SetRGBFill(d->page, 1, 1, 1);
    HPDF_Page_Rectangle(d->page, HPDF_REAL(x), HPDF_REAL(y), HPDF_REAL(w), HPDF_REAL(h));
    if (opaque)
        HPDF_Page_FillStroke(d->page);
    else
        HPDF_Page_Stroke(d->page);
    HPDF_Page_GRestore(d->page);
    d->check("cadre");
}

void PdfWriter::drawLine(double x1, double y1, double x2, double y2, double lineWidth)
{
    d->requirePage();
    HPDF_Page_GSave(d->page);
    HPDF_Page_SetLineWidth(d->page, HPDF_REAL(lineWidth));
    HPDF_Page_MoveTo(d->page, HPDF_REAL(x1), HPDF_REAL(y1));
    HPDF_Page_LineTo(d->page, HPDF_REAL(x2), HPDF_REAL(y2));
    HPDF_Page_Stroke(d->page);
    HPDF_Page_GRestore(d->page);
    d->check("trait");
}

void PdfWriter::setInfo(const QString& title, const QString& author)
{
    if (!title.isEmpty())
        HPDF_SetInfoAttr(d->pdf, HPDF_INFO_TITLE, toWinAnsi(title).constData());
    if (!author.isEmpty())
        HPDF_SetInfoAttr(d->pdf, HPDF_INFO_AUTHOR, toWinAnsi(author).constData());
    d->check("informations");
}

QByteArray PdfWriter::toBytes()
{
    if (d->pages == 0)
        addPage();
    HPDF_SaveToStream(d->pdf);
    d->check("enregistrement");
    HPDF_ResetStream(d->pdf);
    QByteArray out;
    HPDF_UINT32 total = HPDF_GetStreamSize(d->pdf);
    out.resize(qsizetype(total));
    HPDF_UINT32 size = total;
    HPDF_ReadFromStream(d->pdf, reinterpret_cast<HPDF_BYTE*>(out.data()), &size);
    // HPDF_ReadFromStream reports end of stream through the error handler.
    d->lastError = 0;
    HPDF_ResetError(d->pdf);
    out.resize(qsizetype(size));
    if (out.isEmpty() || !out.startsWith("%PDF-"))
        throw PdfWriterError(QStringLiteral("Écriture PDF impossible (flux vide)."));
    return out;
}

void PdfWriter::saveToFile(const QString& path)
{
    const QByteArray bytes = toBytes();
    // Beside, synced, then renamed into place: never half written, never through a link.
    if (!core::writeFileAtomically(path, bytes))
        throw PdfWriterError(QStringLiteral("Écriture PDF impossible : %1").arg(path).toStdString());
}

void writePdfFile(const QString& path, const std::function<void(PdfWriter&)>& build)
{
    try {
        PdfWriter pdf;
        build(pdf);
        QDir().mkpath(QFileInfo(path).absolutePath());
        pdf.saveToFile(path);
    } catch (const core::UserError&) {
        throw;
    } catch (const std::exception& e) {
        throw core::UserError(QStringLiteral("PDF impossible à écrire : ") + QFileInfo(path).fileName(),
                              QString::fromUtf8(e.what()));
    }
}

}  // namespace brv::engines
