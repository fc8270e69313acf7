#pragma once
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace brv::engines {

// Paragraph styles of the text typesetting (sizes in points; the fonts are named after the
// Helvetica faces the layout was designed with, drawn with the PDF fonts of pdf_fonts.h).
enum class ParaStyle { TavelTitle, TavelSubtitle, TavelBody, TavelBullet };

struct ParaStyleSpec {
    const char* font;   // "Helvetica" or "Helvetica-Bold" (regular or bold weight)
    double size, leading, spaceBefore, spaceAfter, leftIndent;
};
const ParaStyleSpec& styleSpec(ParaStyle s);
QString styleName(ParaStyle s);

// One block of the flow: a paragraph, or a vertical space (isSpace) of `space` points.
struct TextBlock {
    bool isSpace = false;
    double space = 0;
    ParaStyle style = ParaStyle::TavelBody;
    QString text;   // safe text: no NUL, no tab
};

// Typography clean-up of one line: no-break space, curly quotes, dashes, ellipsis.
QString normalizeTypography(const QString& s);
// NUL removed, tab as four spaces; every other character is kept (the PDF fonts draw
// any script, with a visible replacement sign for what no installed font has).
QString paragraphSafe(const QString& s);
// Lines of a text, as a line-splitting reader sees them; an empty text gives one empty line.
QStringList splitTextLines(const QString& text);

// The paragraph rules: lines of text to blocks (titles, subtitles, body, bullets, spaces).
// A bullet line starts with "- ", "* " or "• " followed by text.
std::vector<TextBlock> layoutTextLines(const QStringList& lines);

// Sets the blocks on A4 pages with 36 pt margins, flowing from page to page, and writes
// the PDF to path. Throws core::UserError when the PDF cannot be written.
void writeTypesetPdf(const std::vector<TextBlock>& blocks, const QString& path);

// A text file's content: UTF-8, or Latin-1 when it is not valid UTF-8; nothing when it
// cannot be read.
std::optional<QString> readTextFile(const QString& source);

// Reads a ".txt" or ".rtf" file and typesets it into a PDF at path: an RTF file's text
// comes from macOS's textutil there, else from core::rtf_to_text, line by line. Throws
// core::UserError when the file cannot be read or the PDF written.
void textFileToPdf(const QString& source, const QString& path);

}  // namespace brv::engines
