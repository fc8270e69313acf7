#include "engines/bordereau_pdf.h"

#include <QRegularExpression>

#include <algorithm>
#include <functional>

#include "engines/pdf_writer.h"
#include "engines/qpdf_util.h"

namespace brv::engines {

namespace {

constexpr double kPageW = PdfWriter::kA4Width;
constexpr double kPageH = PdfWriter::kA4Height;
constexpr double kMarginX = 2 * PdfWriter::kCm;
constexpr double kMarginTop = 1.8 * PdfWriter::kCm;
constexpr double kMarginBottom = 2 * PdfWriter::kCm;
constexpr double kFooterY = 1 * PdfWriter::kCm;

constexpr double kBlockSize = 10, kBlockLeading = 13;
constexpr double kTitleSize = 16, kSubtitleSize = 11;
constexpr double kCellSize = 10, kCellLeading = 12.5, kCellPad = 4;
constexpr double kNumberCol = 46, kDateCol = 92;

constexpr FontWeight kBold = FontWeight::Bold;
constexpr FontWeight kRegular = FontWeight::Regular;

FontWeight fontOf(bool bold) { return bold ? kBold : kRegular; }

// Greedy filling of lines no wider than width; a word wider than a line is cut where it
// must be. Every character of text is kept (runs of white space become one space).
QStringList wrap(const PdfWriter& pdf, const QString& text, FontWeight font, double size, double width)
{
    static const QRegularExpression ws(QStringLiteral("\\s+"));
    const auto measure = [&](const QString& t) { return pdf.textWidth(t, font, size); };
    QStringList lines;
    QString cur;
    for (QString w : text.split(ws, Qt::SkipEmptyParts)) {
        const QString joined = cur.isEmpty() ? w : cur + QLatin1Char(' ') + w;
        if (measure(joined) <= width) {
            cur = joined;
            continue;
        }
        if (!cur.isEmpty())
            lines << cur;
        cur.clear();
        while (w.size() > 1 && measure(w) > width) {
            int k = 1;
            while (k < w.size() && measure(w.left(k + 1)) <= width)
                ++k;
            lines << w.left(k);
            w = w.mid(k);
        }
        cur = w;
    }
    if (!cur.isEmpty() || lines.isEmpty())
        lines << cur;
    return lines;
}

// Lays the document out; draws when draw is set (pages then known), and returns the
// number of pages.
int layout(PdfWriter& pdf, const BordereauDocument& doc, bool draw, int pages)
{
    const double tableW = kPageW - 2 * kMarginX;
    const double titleColW = tableW - kNumberCol - kDateCol;
    int page = 0;
    double y = 0;
    const auto footer = [&] {
        if (!draw)
            return;
        const QString t = QStringLiteral("page %1 / %2").arg(page).arg(pages);
        pdf.setFont(kRegular, 8);
        pdf.drawText((kPageW - pdf.textWidth(t)) / 2, kFooterY, t);
    };
    const auto newPage = [&] {
        if (page > 0)
            footer();
        ++page;
        if (draw)
            pdf.addPage(kPageW, kPageH);
        y = kPageH - kMarginTop;
    };
    const auto text = [&](double x, double baseline, const QString& t, bool bold, double size) {
        if (!draw)
            return;
        pdf.setFont(fontOf(bold), size);
        pdf.drawText(x, baseline, t);
    };

    newPage();
    // The two blocks side by side, each on at most half of the width.
    const double half = tableW / 2 - 10;
    const auto block = [&](const std::vector<DocLine>& lines, bool right) {
        double by = y;
        for (const DocLine& l : lines) {
            for (const QString& part : wrap(pdf, l.text, fontOf(l.bold), kBlockSize, half)) {
                by -= kBlockLeading;
                const double x = right ? kPageW - kMarginX - pdf.textWidth(part, fontOf(l.bold), kBlockSize) : kMarginX;
                text(x, by, part, l.bold, kBlockSize);
            }
        }
        return by;
    };
    y = std::min(block(doc.leftBlock, false), block(doc.rightBlock, true));

    // Title and subtitle, centred.
    y -= 34;
    for (const QString& part : wrap(pdf, doc.title, kBold, kTitleSize, tableW)) {
        text((kPageW - pdf.textWidth(part, kBold, kTitleSize)) / 2, y, part, true, kTitleSize);
        y -= kTitleSize * 1.3;
    }
    if (!doc.subtitle.isEmpty()) {
        y -= 2;
        for (const QString& part : wrap(pdf, doc.subtitle, kRegular, kSubtitleSize, tableW)) {
            text((kPageW - pdf.textWidth(part, kRegular, kSubtitleSize)) / 2, y, part, false, kSubtitleSize);
            y -= kSubtitleSize * 1.4;
        }
    }
    y -= 16;

    // The table: a heading row, then one row per document; a row that does not fit goes
    // on to the next page, under the heading again.
    const double cols[3] = {kMarginX, kMarginX + kNumberCol, kMarginX + kNumberCol + titleColW};
    const double widths[3] = {kNumberCol, titleColW, kDateCol};
    const auto rowHeight = [](size_t lines) { return double(lines) * kCellLeading + 2 * kCellPad; };
    // Draws one row part (the cells' lines from..to) at y, framed.
    const auto drawRow = [&](const std::vector<QStringList>& cells, int from, int to, bool bold) {
        const double h = rowHeight(size_t(to - from));
        if (draw) {
            for (int c = 0; c < 3; ++c)
                pdf.drawFrame(cols[c], y - h, widths[c], h, 0.6, false);
            for (int c = 0; c < 3; ++c) {
                double baseline = y - kCellPad - kCellSize;
                for (int i = from; i < to && i < cells[size_t(c)].size(); ++i) {
                    text(cols[c] + kCellPad, baseline, cells[size_t(c)][i], bold, kCellSize);
                    baseline -= kCellLeading;
                }
            }
        }
        y -= h;
    };
    const auto cellsOf = [&](const QString& a, const QString& b, const QString& c, bool bold) {
        const FontWeight f = fontOf(bold);
        return std::vector<QStringList>{wrap(pdf, a, f, kCellSize, kNumberCol - 2 * kCellPad),
                                        wrap(pdf, b, f, kCellSize, titleColW - 2 * kCellPad),
                                        wrap(pdf, c, f, kCellSize, kDateCol - 2 * kCellPad)};
    };
    const std::vector<QStringList> heading = cellsOf(doc.numberHeading, doc.titleHeading, doc.dateHeading, true);
    const auto lineCount = [](const std::vector<QStringList>& cells) {
        return int(std::max({cells[0].size(), cells[1].size(), cells[2].size()}));
    };
    const int headingLines = lineCount(heading);
    drawRow(heading, 0, headingLines, true);
    const int perPage = std::max(
        1, int((kPageH - kMarginTop - kMarginBottom - rowHeight(size_t(headingLines)) - 2 * kCellPad) / kCellLeading));
    for (const BordereauDocument::Row& r : doc.rows) {
        const std::vector<QStringList> cells = cellsOf(r.number, r.title, r.date, false);
        const int lines = lineCount(cells);
        int from = 0;
        while (from < lines) {
            const int fit = std::max(0, int((y - kMarginBottom - 2 * kCellPad) / kCellLeading));
            const int remaining = lines - from;
            if (remaining <= fit) {
                drawRow(cells, from, lines, false);
                break;
            }
            // A row that fits on a page of its own is not split; a longer one fills pages.
            if (fit > 0 && (from > 0 || remaining > perPage)) {
                drawRow(cells, from, from + fit, false);
                from += fit;
            }
            newPage();
            drawRow(heading, 0, headingLines, true);
        }
    }

    // Place, date and signature at the right, under the table.
    double closingH = 24;
    for (const DocLine& l : doc.closing)
        closingH += double(wrap(pdf, l.text, fontOf(l.bold), kBlockSize, half).size()) * kBlockLeading;
    if (y - closingH < kMarginBottom)
        newPage();
    y -= 24;
    for (const DocLine& l : doc.closing) {
        for (const QString& part : wrap(pdf, l.text, fontOf(l.bold), kBlockSize, half)) {
            y -= kBlockLeading;
            text(kPageW / 2 + 10, y, part, l.bold, kBlockSize);
        }
    }
    footer();
    return page;
}

}  // namespace

QByteArray bordereau_pdf(const BordereauDocument& doc)
{
    PdfWriter measure;
    const int pages = layout(measure, doc, false, 0);
    PdfWriter pdf;
    layout(pdf, doc, true, pages);
    return qpdf_util::withInfo(pdf.toBytes(), doc.documentTitle, doc.author);
}

}  // namespace brv::engines
