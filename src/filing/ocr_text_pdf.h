#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

namespace brv::filing {

// The plain text PDF of the OCR outputs: A4 portrait, the PDF fonts at 12 pt (Helvetica's
// widths, any script), text 2 cm from the left edge, first baseline 2 cm below the top,
// 14 pt from line to line, a new page when the baseline would go below 2 cm from the
// bottom. A line longer than the printable width (481.89 pt, the page less 2 cm on each
// side, measured with the font's widths) or than 120 characters wraps onto the next
// lines, at spaces where it can: nothing is cut or leaves the page. Each piece
// starts on a new page. Throws engines::PdfWriterError on a writer failure.
QByteArray ocr_lines_pdf(const std::vector<QStringList>& pieces);

// The pieces of step 5's OCR PDF: the page-marked text cut at every "\n--- PAGE ", blank
// pieces dropped, "--- PAGE " put back in front of every piece but a leading one; each
// piece split into its lines.
std::vector<QStringList> ocr_pdf_pieces(const QString& pageMarkedText);

// A line cut to its first n characters (whole characters, never half a surrogate pair).
QString ocr_cut_line(const QString& line, int n = 120);

}  // namespace brv::filing
