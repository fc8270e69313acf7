#pragma once
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

namespace brv::engines {

// The faces every PDF text of the program is drawn with: TrueType files embedded in the
// PDF (subset), text passed as Unicode. The first face of a weight is the main one
// (Liberation Sans, which has Helvetica's metrics, so the page layouts measured in
// Helvetica stay as they are); the others cover, character by character, what the faces
// before them lack (DejaVu Sans: more scripts; Symbola: symbols and emoji).
enum class FontWeight { Regular, Bold };

struct PdfFace {
    QString family;   // "Liberation Sans", "DejaVu Sans", "Symbola"
    QString path;     // a TrueType (.ttf) file
};

struct PdfFontSet {
    std::vector<PdfFace> regular;   // in fallback order, never empty once found
    std::vector<PdfFace> bold;      // in fallback order, never empty once found
    const std::vector<PdfFace>& faces(FontWeight w) const { return w == FontWeight::Bold ? bold : regular; }
};

// Where the faces are looked for: fontconfig (by family name), then fixed folders (the
// Debian packages' folders by default). Tests pass their own.
struct PdfFontSearch {
    bool useFontconfig = true;
    QStringList folders = defaultFolders();
    static QStringList defaultFolders();
};

// The faces found by search. Throws core::UserError with a French text naming the
// packages to install when not one face is found; a missing fallback face only logs.
PdfFontSet find_pdf_fonts(const PdfFontSearch& search = {});

// The process's faces, found once on first use (any thread); throws like find_pdf_fonts,
// and again on every later call, when none is installed.
const PdfFontSet& pdf_fonts();

// A piece of one line drawn with one face. face is an index into PdfFontSet::faces(w);
// -1 for characters no face has: they are drawn as a visible replacement sign (U+FFFD)
// while the text layer of the PDF keeps the character itself.
struct FaceRun {
    int face = 0;
    QString text;
};

// The runs of a line for a weight, in order: every character goes to the first face that
// has it. Tabs count as a space; NUL and other control characters, and invisible
// format characters (zero-width joiners, variation selectors) that no face has, are
// left out. The text is put in Unicode NFC first.
std::vector<FaceRun> pdf_face_runs(const QString& text, FontWeight weight);

// Advance width of one character in a face, in 1/1000 of the font size (for Liberation
// Sans: Helvetica's width). 0 when the face lacks it.
int pdf_char_width(FontWeight weight, int face, char32_t cp);

// Width of a line in points, with the fallback per character, at a size.
double pdf_text_width(const QString& text, FontWeight weight, double size);

// One line of text broken into lines that fit width points (and hold at most maxChars
// characters when maxChars > 0). A text that fits stays as it is; otherwise words, at
// white space, go on a line while it fits; a
// word wider than a whole line is cut at the longest leading piece that fits (at least
// one character, never half of one). A blank text gives one empty line.
QStringList pdf_wrap_line(const QString& text, FontWeight weight, double size, double width, int maxChars = 0);

namespace detail {
// The outline of a glyph in font units (the PDF writer draws characters beyond the
// 16-bit range, which libharu cannot address, as filled paths). Engines only.
struct GlyphOutline {
    enum Op : unsigned char { Move, Line, Cubic };
    std::vector<Op> ops;
    std::vector<double> xy;   // 2 numbers per Move/Line, 6 per Cubic
    bool evenOdd = false;
    double unitsPerEm = 1000;
    bool empty() const { return ops.empty(); }
};
GlyphOutline glyph_outline(FontWeight weight, int face, char32_t cp);
// Whether a face's widths are rounded to Helvetica's (Liberation Sans) or truncated.
bool helvetica_metrics(FontWeight weight, int face);
// The glyphs whose measured width is not the face's own (Liberation Sans's few
// non-Helvetica widths): (glyph index, width in 1/1000 em), for the PDF's width table.
std::vector<std::pair<unsigned, int>> own_glyph_widths(FontWeight weight, int face);
// The character drawn for one that no face has, and the face that has it (U+FFFD, else "?").
std::pair<int, char32_t> replacement_glyph(FontWeight weight);
}  // namespace detail

}  // namespace brv::engines
