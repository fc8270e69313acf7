#include "engines/pdf_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>
#include <hpdf.h>
// libharu 2.3 has no operator for marked content nor a way to replace the ToUnicode map
// it writes for TrueType fonts (its own maps every code to 0): both go through its
// internal structures, which its package installs.
#include <hpdf_doc.h>
#include <hpdf_fontdef.h>
#include <hpdf_objects.h>
#include <hpdf_pages.h>
#include <hpdf_streams.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "core/files.h"
#include "engines/log.h"

namespace brv::engines {

namespace {

// The ToUnicode map of libharu's TrueType fonts: their codes are the characters' own
// 16-bit values, so the map is the identity over the 16-bit range (surrogates aside).
const std::string& identityToUnicode()
{
    static const std::string text = [] {
        std::string c =
            "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
            "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
            "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
            "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
        std::string block;
        int count = 0;
        auto flush = [&] {
            if (count == 0)
                return;
            c += std::to_string(count) + " beginbfrange\n" + block + "endbfrange\n";
            block.clear();
            count = 0;
        };
        for (int hi = 0; hi < 256; ++hi) {
            if (hi >= 0xD8 && hi <= 0xDF)
                continue;
            char line[32];
            std::snprintf(line, sizeof line, "<%02X00> <%02XFF> <%02X00>\n", hi, hi, hi);
            block += line;
            if (++count == 100)
                flush();
        }
        flush();
        c += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
        return c;
    }();
    return text;
}

// "<FEFF....>": a text string of the PDF in UTF-16BE, for the ActualText of a span.
std::string utf16Hex(const QString& text)
{
    std::string out = "<FEFF";
    char buf[8];
    for (QChar c : text) {
        std::snprintf(buf, sizeof buf, "%04X", unsigned(c.unicode()));
        out += buf;
    }
    return out + ">";
}

// A character no face has: logged once per process.
void logMissing(char32_t c)
{
    static QMutex mutex;
    static QSet<char32_t> seen;
    QMutexLocker lock(&mutex);
    if (seen.contains(c) || seen.size() > 1000)
        return;
    seen.insert(c);
    qCWarning(lcEngines).noquote() << QStringLiteral("PDF text: no installed font draws U+%1; drawn as the replacement sign")
                                          .arg(QString::number(qulonglong(c), 16).toUpper().rightJustified(4, QLatin1Char('0')));
}

}  // namespace

struct PdfWriter::Impl {
    HPDF_Doc pdf = nullptr;
    HPDF_Page page = nullptr;
    FontWeight weight = FontWeight::Regular;
    double fontSize = 12;
    int pages = 0;
    double rgb[3] = {0, 0, 0};
    HPDF_STATUS lastError = 0;
    HPDF_STATUS lastDetail = 0;
    // The faces loaded into this document, by weight and index (loaded when first drawn).
    std::array<std::vector<HPDF_Font>, 2> loaded;
    std::vector<std::pair<QString, const char*>> loadedFiles;   // path -> libharu font name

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

    void raw(const std::string& operators)
    {
        HPDF_Stream_WriteStr(static_cast<HPDF_PageAttr>(page->attr)->stream, operators.c_str());
    }

    HPDF_Font font(FontWeight w, int face)
    {
        auto& fonts = loaded[w == FontWeight::Bold ? 1 : 0];
        if (fonts.size() <= size_t(face))
            fonts.resize(size_t(face) + 1, nullptr);
        if (fonts[size_t(face)])
            return fonts[size_t(face)];
        const QString path = pdf_fonts().faces(w).at(size_t(face)).path;
        const char* name = nullptr;
        for (const auto& [file, n] : loadedFiles)
            if (file == path)
                name = n;
        if (!name) {
            name = HPDF_LoadTTFontFromFile(pdf, QFile::encodeName(path).constData(), HPDF_TRUE);
            check("police");
            if (!name)
                throw PdfWriterError(QStringLiteral("Écriture PDF impossible (police)."), QStringLiteral("%1 (0x%2)").arg(path).arg(qulonglong(lastError), 0, 16));
            loadedFiles.emplace_back(path, name);
            if (detail::helvetica_metrics(w, face))
                matchWidths(name, w, face);
        }
        HPDF_Font f = HPDF_GetFont(pdf, name, "UTF-8");
        check("police");
        if (!f)
            throw PdfWriterError(QStringLiteral("Écriture PDF impossible (police)."), QStringLiteral("%1 (0x%2)").arg(path).arg(qulonglong(lastError), 0, 16));
        // The map from the font's codes to characters that text extraction reads.
        HPDF_Dict map = HPDF_DictStream_New(pdf->mmgr, pdf->xref);
        if (!map)
            check("police");
        map->filter = HPDF_STREAM_FILTER_FLATE_DECODE;
        HPDF_Stream_WriteStr(map->stream, identityToUnicode().c_str());
        HPDF_Dict_Add(reinterpret_cast<HPDF_Dict>(f), "ToUnicode", map);
        check("police");
        fonts[size_t(face)] = f;
        return f;
    }

    // The PDF's width table of a face gives each glyph the width the layout measured:
    // libharu truncates advance * 1000 / units per em, the measure rounds it (and takes
    // Helvetica's for the few WinAnsi characters where Liberation Sans differs); so the
    // advances libharu keeps are set to what truncates to the measure.
    void matchWidths(const char* name, FontWeight w, int face)
    {
        HPDF_FontDef def = HPDF_Doc_FindFontDef(pdf, name);
        if (!def || def->type != HPDF_FONTDEF_TYPE_TRUETYPE || !def->attr)
            return;
        auto* attr = static_cast<HPDF_TTFontDefAttr>(def->attr);
        const double upem = attr->header.units_per_em;
        if (upem <= 0 || !attr->h_metric)
            return;
        auto advanceFor = [&](double width1000) { return HPDF_UINT16(std::ceil(width1000 * upem / 1000.0 - 1e-9)); };
        for (HPDF_UINT16 i = 0; i < attr->num_h_metric; ++i) {
            HPDF_TTF_LongHorMetric& m = attr->h_metric[i];
            m.advance_width = advanceFor(std::lround(m.advance_width * 1000.0 / upem));
        }
        for (const auto& [gid, width] : detail::own_glyph_widths(w, face))
            if (gid < attr->num_h_metric)
                attr->h_metric[gid].advance_width = advanceFor(width);
    }

    // One run of 16-bit characters in one face, at (x, y).
    void showText(HPDF_Font f, double x, double y, const QString& text)
    {
        const QByteArray utf8 = text.toUtf8();
        HPDF_Page_BeginText(page);
        HPDF_Page_SetFontAndSize(page, f, HPDF_REAL(fontSize));
        HPDF_Page_TextOut(page, HPDF_REAL(x), HPDF_REAL(y), utf8.constData());
        HPDF_Page_EndText(page);
        check("texte");
    }

    // A character beyond U+FFFF: its outline filled, and an invisible stand-in of the same
    // width that carries the character into the text layer.
    void showOutline(int face, char32_t c, double x, double y, double advance)
    {
        const detail::GlyphOutline g = detail::glyph_outline(weight, face, c);
        raw("/Span <</ActualText " + utf16Hex(QString::fromUcs4(&c, 1)) + ">> BDC\n");
        HPDF_Page_GSave(page);
        if (!g.empty()) {
            const double s = fontSize / g.unitsPerEm;
            HPDF_Page_Concat(page, HPDF_REAL(s), 0, 0, HPDF_REAL(s), HPDF_REAL(x), HPDF_REAL(y));
            size_t k = 0;
            for (auto op : g.ops) {
                const double* v = &g.xy[k];
                switch (op) {
                case detail::GlyphOutline::Move: HPDF_Page_MoveTo(page, HPDF_REAL(v[0]), HPDF_REAL(v[1])); k += 2; break;
                case detail::GlyphOutline::Line: HPDF_Page_LineTo(page, HPDF_REAL(v[0]), HPDF_REAL(v[1])); k += 2; break;
                case detail::GlyphOutline::Cubic:
                    HPDF_Page_CurveTo(page, HPDF_REAL(v[0]), HPDF_REAL(v[1]), HPDF_REAL(v[2]), HPDF_REAL(v[3]),
                                      HPDF_REAL(v[4]), HPDF_REAL(v[5]));
                    k += 6;
                    break;
                }
            }
            if (g.evenOdd)
                HPDF_Page_Eofill(page);
            else
                HPDF_Page_Fill(page);
            HPDF_Page_Concat(page, HPDF_REAL(1 / s), 0, 0, HPDF_REAL(1 / s), HPDF_REAL(-x / s), HPDF_REAL(-y / s));
        }
        HPDF_Font stand = font(weight, 0);
        const double standWidth = pdf_text_width(QStringLiteral("x"), weight, fontSize);
        HPDF_Page_BeginText(page);
        HPDF_Page_SetFontAndSize(page, stand, HPDF_REAL(fontSize));
        HPDF_Page_SetTextRenderingMode(page, HPDF_INVISIBLE);
        if (standWidth > 0)
            HPDF_Page_SetHorizontalScalling(page, HPDF_REAL(100.0 * advance / standWidth));
        HPDF_Page_TextOut(page, HPDF_REAL(x), HPDF_REAL(y), "x");
        HPDF_Page_EndText(page);
        HPDF_Page_GRestore(page);
        raw("EMC\n");
        check("texte");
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
    pdf_fonts();   // the French error when no face is installed, before anything else
    d->pdf = HPDF_New(&Impl::onError, d.get());
    if (!d->pdf)
        throw PdfWriterError(QStringLiteral("Écriture PDF impossible (création du document)."));
    HPDF_SetCompressionMode(d->pdf, HPDF_COMP_ALL);
    d->check("compression");
    HPDF_UseUTFEncodings(d->pdf);
    HPDF_SetCurrentEncoder(d->pdf, "UTF-8");
    d->check("encodage");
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
    d->applyColor();
}

int PdfWriter::pageCount() const { return d->pages; }
double PdfWriter::pageWidth() const { return d->page ? HPDF_Page_GetWidth(d->page) : 0; }
double PdfWriter::pageHeight() const { return d->page ? HPDF_Page_GetHeight(d->page) : 0; }

void PdfWriter::setFont(FontWeight weight, double size)
{
    d->weight = weight;
    d->fontSize = size;
}

void PdfWriter::setFont(const QString& fontName, double size)
{
    setFont(fontName.endsWith(QLatin1String("Bold"), Qt::CaseInsensitive) ? FontWeight::Bold : FontWeight::Regular, size);
}

FontWeight PdfWriter::fontWeight() const { return d->weight; }
double PdfWriter::fontSize() const { return d->fontSize; }

double PdfWriter::drawText(double x, double y, const QString& text)
{
    d->requirePage();
    const double start = x;
    const auto [repFace, repChar] = detail::replacement_glyph(d->weight);
    for (const FaceRun& run : pdf_face_runs(text, d->weight)) {
        if (run.face < 0) {
            // Shown as replacement signs; the text layer keeps the characters.
            const QList<uint> cps = run.text.toUcs4();
            for (uint c : cps)
                logMissing(c);
            const QString shown(QString::fromUcs4(&repChar, 1).repeated(cps.size()));
            d->raw("/Span <</ActualText " + utf16Hex(run.text) + ">> BDC\n");
            d->showText(d->font(d->weight, repFace), x, y, shown);
            d->raw("EMC\n");
            x += pdf_text_width(shown, d->weight, d->fontSize);
            continue;
        }
        // 16-bit characters go out as text in runs; those beyond as outlines.
        QString pending;
        auto flush = [&] {
            if (pending.isEmpty())
                return;
            d->showText(d->font(d->weight, run.face), x, y, pending);
            x += pdf_text_width(pending, d->weight, d->fontSize);
            pending.clear();
        };
        for (char32_t c : run.text.toUcs4()) {
            if (c < 0x10000) {
                pending += QChar(char16_t(c));
                continue;
            }
            flush();
            const double advance = pdf_char_width(d->weight, run.face, c) * d->fontSize / 1000.0;
            d->showOutline(run.face, c, x, y, advance);
            x += advance;
        }
        flush();
    }
    return x - start;
}

double PdfWriter::textWidth(const QString& text) const { return pdf_text_width(text, d->weight, d->fontSize); }

double PdfWriter::textWidth(const QString& text, FontWeight weight, double size) const
{
    return pdf_text_width(text, weight, size);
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
