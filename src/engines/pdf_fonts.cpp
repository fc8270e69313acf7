#include "engines/pdf_fonts.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TAGS_H
#include FT_TRUETYPE_TABLES_H
#include FT_ADVANCES_H

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "core/errors.h"
#include "engines/log.h"

namespace brv::engines {

namespace {

// The faces looked for, in fallback order, with their files under the fixed folders.
struct Wanted {
    const char* family;
    bool bold;
    std::initializer_list<const char*> files;
};
const Wanted kRegular[] = {
    {"Liberation Sans", false, {"liberation2/LiberationSans-Regular.ttf", "liberation/LiberationSans-Regular.ttf"}},
    {"DejaVu Sans", false, {"dejavu/DejaVuSans.ttf"}},
    {"Symbola", false, {"ancient-scripts/Symbola_hint.ttf", "ancient-scripts/Symbola.ttf"}},
};
const Wanted kBold[] = {
    {"Liberation Sans", true, {"liberation2/LiberationSans-Bold.ttf", "liberation/LiberationSans-Bold.ttf"}},
    {"DejaVu Sans", true, {"dejavu/DejaVuSans-Bold.ttf"}},
    {"Symbola", false, {"ancient-scripts/Symbola_hint.ttf", "ancient-scripts/Symbola.ttf"}},   // no bold face
};

const QString kNoFont = QStringLiteral(
    "Aucune police Unicode n'est installée pour écrire le PDF : installez les paquets fonts-liberation2, "
    "fonts-dejavu-core et fonts-symbola.");

FT_Library freetype()
{
    static FT_Library lib = [] {
        FT_Library l = nullptr;
        if (FT_Init_FreeType(&l) != 0)
            l = nullptr;
        return l;
    }();
    return lib;
}

// A TrueType file libharu can embed: outlines in a glyf table and a Unicode cmap.
bool usableTrueType(const QString& path)
{
    FT_Library lib = freetype();
    if (!lib || !QFileInfo(path).isFile())
        return false;
    FT_Face face = nullptr;
    if (FT_New_Face(lib, QFile::encodeName(path).constData(), 0, &face) != 0)
        return false;
    FT_ULong glyfLength = 0;
    const bool ok = FT_IS_SFNT(face) && FT_IS_SCALABLE(face) && FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0 &&
                    FT_Load_Sfnt_Table(face, TTAG_glyf, 0, nullptr, &glyfLength) == 0 && glyfLength > 0;
    FT_Done_Face(face);
    return ok;
}

QString fontconfigFile(const Wanted& w)
{
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = FcInit() == FcTrue; });
    if (!ready)
        return {};
    FcPattern* pat = FcPatternCreate();
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(w.family));
    FcPatternAddInteger(pat, FC_WEIGHT, w.bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pat, FC_SLANT, FC_SLANT_ROMAN);
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult res = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pat, &res);
    QString file;
    if (match) {
        FcChar8* family = nullptr;
        FcChar8* path = nullptr;
        int weight = 0;
        // fontconfig always answers with some font: only the family asked for counts.
        if (FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch &&
            QString::fromUtf8(reinterpret_cast<const char*>(family)).compare(QLatin1String(w.family), Qt::CaseInsensitive) == 0 &&
            FcPatternGetInteger(match, FC_WEIGHT, 0, &weight) == FcResultMatch &&
            (weight >= FC_WEIGHT_BOLD) == w.bold && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch)
            file = QString::fromUtf8(reinterpret_cast<const char*>(path));
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pat);
    return file;
}

std::vector<PdfFace> findFaces(const Wanted* begin, const Wanted* end, const PdfFontSearch& search)
{
    std::vector<PdfFace> out;
    for (const Wanted* w = begin; w != end; ++w) {
        QString found;
        if (search.useFontconfig) {
            const QString f = fontconfigFile(*w);
            if (!f.isEmpty() && f.endsWith(QLatin1String(".ttf"), Qt::CaseInsensitive) && usableTrueType(f))
                found = f;
        }
        for (const QString& folder : search.folders) {
            for (const char* rel : w->files) {
                if (!found.isEmpty())
                    break;
                const QString f = folder + QLatin1Char('/') + QLatin1String(rel);
                if (usableTrueType(f))
                    found = f;
            }
        }
        if (found.isEmpty()) {
            qCWarning(lcEngines) << "PDF font not found:" << w->family << (w->bold ? "bold" : "regular");
            continue;
        }
        out.push_back({QString::fromLatin1(w->family), found});
    }
    return out;
}

// What one face draws: advance widths (1/1000 em, truncated) of the characters it has.
struct FaceData {
    PdfFace face;
    FT_Face ft = nullptr;              // kept for glyph outlines, used under the mutex
    double unitsPerEm = 1000;
    std::vector<qint16> bmp;           // 65536 entries, -1 = not in the face
    std::unordered_map<char32_t, qint16> astral;
    std::unordered_map<char32_t, detail::GlyphOutline> outlines;
    std::unordered_set<char32_t> ownWidth;   // measured with a width other than the glyph's

    int width(char32_t cp) const
    {
        if (cp < 0x10000)
            return bmp[cp];
        const auto it = astral.find(cp);
        return it == astral.end() ? -1 : it->second;
    }
};

struct Registry {
    PdfFontSet set;
    std::vector<std::unique_ptr<FaceData>> regular, bold;
    std::pair<int, char32_t> replacement[2];
    std::mutex outlineMutex;

    const std::vector<std::unique_ptr<FaceData>>& faces(FontWeight w) const { return w == FontWeight::Bold ? bold : regular; }
};

// The few WinAnsi characters whose Liberation Sans widths are not Helvetica's: the
// layouts keep Helvetica's (the writer places the text after them by these widths).
struct HelveticaWidth {
    char32_t cp;
    qint16 regular, bold;
};
const HelveticaWidth kHelveticaWidths[] = {
    {0x00AF, 333, 333}, {0x00B1, 584, 584}, {0x00B5, 556, 611}, {0x00B7, 278, 278}, {0x00F7, 584, 584},
};

std::unique_ptr<FaceData> loadFace(const PdfFace& f, bool bold)
{
    auto d = std::make_unique<FaceData>();
    d->face = f;
    d->bmp.assign(0x10000, -1);
    if (FT_New_Face(freetype(), QFile::encodeName(f.path).constData(), 0, &d->ft) != 0 ||
        FT_Select_Charmap(d->ft, FT_ENCODING_UNICODE) != 0)
        throw core::UserError(kNoFont, QStringLiteral("FreeType cannot open ") + f.path);
    d->unitsPerEm = d->ft->units_per_EM > 0 ? d->ft->units_per_EM : 1000;
    const bool liberation = f.family == QLatin1String("Liberation Sans");
    FT_UInt gid = 0;
    for (FT_ULong cp = FT_Get_First_Char(d->ft, &gid); gid != 0; cp = FT_Get_Next_Char(d->ft, cp, &gid)) {
        FT_Fixed adv = 0;
        if (FT_Get_Advance(d->ft, gid, FT_LOAD_NO_SCALE, &adv) != 0)
            continue;
        // Liberation Sans's widths rounded are Helvetica's (the writer makes the PDF's width
        // table say the same); the other faces' truncated, as libharu writes them.
        const double exact = double(adv) * 1000.0 / d->unitsPerEm;
        const auto w = qint16(std::min<long>(32767, liberation ? std::lround(exact) : long(exact)));
        if (cp < 0x10000)
            d->bmp[cp] = w;
        else
            d->astral[char32_t(cp)] = w;
    }
    if (liberation)
        for (const HelveticaWidth& h : kHelveticaWidths)
            if (d->bmp[h.cp] >= 0) {
                d->bmp[h.cp] = bold ? h.bold : h.regular;
                d->ownWidth.insert(h.cp);
            }
    return d;
}

const Registry& registry()
{
    static const std::unique_ptr<Registry> reg = [] {
        auto r = std::make_unique<Registry>();
        r->set = find_pdf_fonts();
        for (const PdfFace& f : r->set.regular)
            r->regular.push_back(loadFace(f, false));
        for (const PdfFace& f : r->set.bold)
            r->bold.push_back(loadFace(f, true));
        for (FontWeight w : {FontWeight::Regular, FontWeight::Bold}) {
            auto& rep = r->replacement[w == FontWeight::Bold ? 1 : 0];
            rep = {0, U'?'};
            const auto& faces = r->faces(w);
            for (size_t i = 0; i < faces.size(); ++i)
                if (faces[i]->width(0xFFFD) >= 0) {
                    rep = {int(i), 0xFFFD};
                    break;
                }
        }
        qCInfo(lcEngines) << "PDF fonts:" << r->set.regular.size() << "regular and" << r->set.bold.size() << "bold faces";
        return r;
    }();
    return *reg;
}

// Characters that show nothing by themselves: left out when no face has them.
bool invisibleFormat(char32_t c)
{
    return c == 0x00AD || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) ||
           c == 0xFEFF || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0000 && c <= 0xE0FFF) || c == 0x034F;
}

bool control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

QStringList PdfFontSearch::defaultFolders() { return {QStringLiteral("/usr/share/fonts/truetype")}; }

PdfFontSet find_pdf_fonts(const PdfFontSearch& search)
{
    PdfFontSet set;
    set.regular = findFaces(std::begin(kRegular), std::end(kRegular), search);
    set.bold = findFaces(std::begin(kBold), std::end(kBold), search);
    if (set.regular.empty() && set.bold.empty())
        throw core::UserError(kNoFont, QStringLiteral("searched: fontconfig %1, folders %2")
                                           .arg(search.useFontconfig ? "yes" : "no", search.folders.join(QLatin1Char(':'))));
    // A missing weight is drawn with the other one rather than not at all.
    if (set.bold.empty())
        set.bold = set.regular;
    if (set.regular.empty())
        set.regular = set.bold;
    if (set.regular.front().family != QLatin1String("Liberation Sans"))
        qCWarning(lcEngines) << "Liberation Sans missing: PDF text is set in" << set.regular.front().family
                             << "and its layout differs from Helvetica's";
    return set;
}

const PdfFontSet& pdf_fonts() { return registry().set; }

std::vector<FaceRun> pdf_face_runs(const QString& text, FontWeight weight)
{
    const auto& faces = registry().faces(weight);
    std::vector<FaceRun> runs;
    const QString nfc = text.normalized(QString::NormalizationForm_C);
    for (char32_t c : nfc.toUcs4()) {
        if (c == U'\t')
            c = U' ';
        if (control(c))
            continue;
        int face = -1;
        for (size_t i = 0; i < faces.size(); ++i)
            if (faces[i]->width(c) >= 0) {
                face = int(i);
                break;
            }
        if (face < 0 && invisibleFormat(c))
            continue;
        if (runs.empty() || runs.back().face != face)
            runs.push_back({face, QString()});
        runs.back().text += QString::fromUcs4(&c, 1);
    }
    return runs;
}

int pdf_char_width(FontWeight weight, int face, char32_t cp)
{
    const auto& faces = registry().faces(weight);
    if (face < 0 || face >= int(faces.size()))
        return 0;
    return std::max(0, faces[size_t(face)]->width(cp));
}

double pdf_text_width(const QString& text, FontWeight weight, double size)
{
    const auto [repFace, repChar] = detail::replacement_glyph(weight);
    long total = 0;
    for (const FaceRun& r : pdf_face_runs(text, weight)) {
        for (char32_t c : r.text.toUcs4())
            total += r.face >= 0 ? pdf_char_width(weight, r.face, c) : pdf_char_width(weight, repFace, repChar);
    }
    return double(total) * size / 1000.0;
}

QStringList pdf_wrap_line(const QString& text, FontWeight weight, double size, double width, int maxChars)
{
    static const QRegularExpression ws(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    auto chars = [](const QString& t) { return t.size() - std::count_if(t.begin(), t.end(), [](QChar c) { return c.isLowSurrogate(); }); };
    auto fits = [&](const QString& t) {
        return pdf_text_width(t, weight, size) <= width && (maxChars <= 0 || chars(t) <= maxChars);
    };
    if (text.trimmed().isEmpty())
        return {QString()};
    if (fits(text))
        return {text};   // as it is, its spaces included
    QStringList out;
    QString cur;
    for (QString word : text.split(ws, Qt::SkipEmptyParts)) {
        while (!word.isEmpty()) {
            const QString cand = cur.isEmpty() ? word : cur + QLatin1Char(' ') + word;
            if (fits(cand)) {
                cur = cand;
                break;
            }
            if (!cur.isEmpty()) {
                out << cur;
                cur.clear();
                continue;
            }
            // A word wider than a whole line: the longest leading piece that fits.
            qsizetype k = word.at(0).isHighSurrogate() && word.size() > 1 ? 2 : 1;
            while (k < word.size()) {
                const qsizetype next = k + (word.at(k).isHighSurrogate() && k + 1 < word.size() ? 2 : 1);
                if (!fits(word.left(next)))
                    break;
                k = next;
            }
            out << word.left(k);
            word = word.mid(k);
        }
    }
    if (!cur.isEmpty() || out.isEmpty())
        out << cur;
    return out;
}

namespace detail {

bool helvetica_metrics(FontWeight weight, int face)
{
    const auto& faces = registry().faces(weight);
    return face >= 0 && face < int(faces.size()) && faces[size_t(face)]->face.family == QLatin1String("Liberation Sans");
}

std::vector<std::pair<unsigned, int>> own_glyph_widths(FontWeight weight, int face)
{
    const Registry& reg = registry();
    const auto& faces = reg.faces(weight);
    std::vector<std::pair<unsigned, int>> out;
    if (face < 0 || face >= int(faces.size()))
        return out;
    FaceData& d = *faces[size_t(face)];
    std::lock_guard<std::mutex> lock(const_cast<Registry&>(reg).outlineMutex);
    for (char32_t cp : d.ownWidth)
        if (const FT_UInt gid = FT_Get_Char_Index(d.ft, cp))
            out.emplace_back(gid, d.width(cp));
    return out;
}

std::pair<int, char32_t> replacement_glyph(FontWeight weight)
{
    return registry().replacement[weight == FontWeight::Bold ? 1 : 0];
}

namespace {

struct OutlineSink {
    GlyphOutline* out;
    double x = 0, y = 0;
    void point(const FT_Vector* v)
    {
        x = double(v->x);
        y = double(v->y);
        out->xy.push_back(x);
        out->xy.push_back(y);
    }
};

int moveTo(const FT_Vector* to, void* user)
{
    auto* s = static_cast<OutlineSink*>(user);
    s->out->ops.push_back(GlyphOutline::Move);
    s->point(to);
    return 0;
}

int lineTo(const FT_Vector* to, void* user)
{
    auto* s = static_cast<OutlineSink*>(user);
    s->out->ops.push_back(GlyphOutline::Line);
    s->point(to);
    return 0;
}

int conicTo(const FT_Vector* c, const FT_Vector* to, void* user)
{
    // A quadratic curve as the cubic curve that draws it.
    auto* s = static_cast<OutlineSink*>(user);
    const double x0 = s->x, y0 = s->y, cx = double(c->x), cy = double(c->y), x3 = double(to->x), y3 = double(to->y);
    s->out->ops.push_back(GlyphOutline::Cubic);
    for (double v : {x0 + 2.0 / 3.0 * (cx - x0), y0 + 2.0 / 3.0 * (cy - y0), x3 + 2.0 / 3.0 * (cx - x3),
                     y3 + 2.0 / 3.0 * (cy - y3)})
        s->out->xy.push_back(v);
    s->point(to);
    return 0;
}

int cubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user)
{
    auto* s = static_cast<OutlineSink*>(user);
    s->out->ops.push_back(GlyphOutline::Cubic);
    for (const FT_Vector* v : {c1, c2}) {
        s->out->xy.push_back(double(v->x));
        s->out->xy.push_back(double(v->y));
    }
    s->point(to);
    return 0;
}

}  // namespace

GlyphOutline glyph_outline(FontWeight weight, int face, char32_t cp)
{
    const Registry& reg = registry();
    const auto& faces = reg.faces(weight);
    if (face < 0 || face >= int(faces.size()))
        return {};
    FaceData& d = *faces[size_t(face)];
    std::lock_guard<std::mutex> lock(const_cast<Registry&>(reg).outlineMutex);
    if (auto it = d.outlines.find(cp); it != d.outlines.end())
        return it->second;
    GlyphOutline out;
    out.unitsPerEm = d.unitsPerEm;
    const FT_UInt gid = FT_Get_Char_Index(d.ft, cp);
    if (gid != 0 && FT_Load_Glyph(d.ft, gid, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0 &&
        d.ft->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
        FT_Outline_Funcs funcs{};
        funcs.move_to = moveTo;
        funcs.line_to = lineTo;
        funcs.conic_to = conicTo;
        funcs.cubic_to = cubicTo;
        OutlineSink sink{&out};
        if (FT_Outline_Decompose(&d.ft->glyph->outline, &funcs, &sink) != 0)
            out = GlyphOutline{};
        out.unitsPerEm = d.unitsPerEm;
        out.evenOdd = (d.ft->glyph->outline.flags & FT_OUTLINE_EVEN_ODD_FILL) != 0;
    }
    d.outlines.emplace(cp, out);
    return out;
}

}  // namespace detail

}  // namespace brv::engines
