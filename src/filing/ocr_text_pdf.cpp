#include "filing/ocr_text_pdf.h"

#include "engines/pdf_writer.h"

namespace brv::filing {

namespace {
constexpr double kMargin = engines::PdfWriter::kCm * 2.0;  // 56.69 pt
constexpr double kLineStep = 14.0;
constexpr double kFontSize = 12.0;
constexpr int kLineChars = 120;
constexpr double kWidth = engines::PdfWriter::kA4Width - 2 * kMargin;   // 481.89 pt
}  // namespace

QString ocr_cut_line(const QString& line, int n)
{
    int chars = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (chars == n)
            return line.left(i);
        if (line[i].isHighSurrogate() && i + 1 < line.size() && line[i + 1].isLowSurrogate())
            ++i;
        ++chars;
    }
    return line;
}

QByteArray ocr_lines_pdf(const std::vector<QStringList>& pieces)
{
    engines::PdfWriter pdf;
    pdf.setFont(QStringLiteral("Helvetica"), kFontSize);
    const double top = engines::PdfWriter::kA4Height - kMargin;
    for (const QStringList& lines : pieces) {
        pdf.addPage();
        double y = top;
        for (const QString& line : lines) {
            // Wrapped at the printable width (and at 120 characters): nothing is cut off.
            for (const QString& part : engines::pdf_wrap_line(line, engines::FontWeight::Regular, kFontSize, kWidth, kLineChars)) {
                if (y < kMargin) {
                    pdf.addPage();
                    y = top;
                }
                if (!part.isEmpty())
                    pdf.drawText(kMargin, y, part);
                y -= kLineStep;
            }
        }
    }
    return pdf.toBytes();
}

std::vector<QStringList> ocr_pdf_pieces(const QString& pageMarkedText)
{
    static const QString kMarker = QStringLiteral("\n--- PAGE ");
    const QStringList parts = pageMarkedText.split(kMarker);
    std::vector<QStringList> pieces;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (parts[i].trimmed().isEmpty())
            continue;
        const QString piece = i == 0 ? parts[i] : QStringLiteral("--- PAGE ") + parts[i];
        pieces.push_back(piece.split(QLatin1Char('\n')));
    }
    return pieces;
}

}  // namespace brv::filing
