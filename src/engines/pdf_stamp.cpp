#include "engines/pdf_stamp.h"

#include <QFileInfo>

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <vector>

#include "core/errors.h"
#include "engines/pdf_writer.h"
#include "engines/qpdf_util.h"

namespace brv::engines {

namespace {

// Sizes on an A4 page, in points; every page scales them by its own size.
constexpr double kA4Short = PdfWriter::kA4Width;
constexpr double kMargin = 14;
constexpr double kPad = 5;
constexpr double kLabelSize = 12;
constexpr double kCountSize = 8;
constexpr double kLineSize = 7;
constexpr double kLineLeading = 8.6;
constexpr double kGap = 10;
constexpr double kMinWidth = 112;
constexpr double kMaxShare = 0.6;
// Stamp ink: a dark blue that prints as a dark grey.
constexpr double kInk[3] = {0.08, 0.16, 0.45};

// One face for the whole stamp: each stamped document embeds it once, and an exhibit
// sent over the network's capped sends carries no second one.
constexpr FontWeight kFace = FontWeight::Bold;

QString countText(int page, int pages) { return QStringLiteral("%1 / %2").arg(page).arg(pages); }

// The box's size at scale 1 on the given page, measured with the writer's fonts.
struct Natural {
    double w = 0, h = 0;
};
Natural naturalSize(const PdfWriter& pdf, const ExhibitStamp& stamp, int page, int pages)
{
    double top = pdf.textWidth(stamp.label, kFace, kLabelSize);
    if (stamp.pageCount)
        top += kGap + pdf.textWidth(countText(page, pages), kFace, kCountSize);
    double w = top;
    for (const QString& l : stamp.lines)
        w = std::max(w, pdf.textWidth(l, kFace, kLineSize));
    Natural n;
    n.w = std::max(kMinWidth, w + 2 * kPad);
    n.h = 2 * kPad + kLabelSize + double(stamp.lines.size()) * kLineLeading + (stamp.lines.isEmpty() ? 0 : 2);
    return n;
}

StampBox placeBox(const Natural& n, double width, double height)
{
    StampBox b;
    double s = std::clamp(std::min(width, height) / kA4Short, 0.4, 4.0);
    // Never wider than its share of the page, nor taller than a third of it.
    s = std::min(s, kMaxShare * width / n.w);
    s = std::min(s, height / 3.0 / n.h);
    b.scale = s;
    b.w = n.w * s;
    b.h = n.h * s;
    const double margin = std::min(kMargin * s, std::min(width, height) * 0.04);
    b.x = width - margin - b.w;
    b.y = height - margin - b.h;
    return b;
}

void drawStamp(PdfWriter& pdf, const ExhibitStamp& stamp, int page, int pages)
{
    const StampBox b = placeBox(naturalSize(pdf, stamp, page, pages), pdf.pageWidth(), pdf.pageHeight());
    const double s = b.scale;
    pdf.setColor(kInk[0], kInk[1], kInk[2]);
    pdf.drawFrame(b.x, b.y, b.w, b.h, 1.0 * s, /*opaque=*/true);
    double baseline = b.y + b.h - kPad * s - kLabelSize * s * 0.8;
    pdf.setFont(kFace, kLabelSize * s);
    pdf.drawText(b.x + kPad * s, baseline, stamp.label);
    if (stamp.pageCount) {
        const QString count = countText(page, pages);
        pdf.setFont(kFace, kCountSize * s);
        pdf.drawText(b.x + b.w - kPad * s - pdf.textWidth(count), baseline, count);
    }
    if (!stamp.lines.isEmpty()) {
        baseline -= (kLabelSize * 0.2 + 2) * s;
        pdf.setFont(kFace, kLineSize * s);
        for (const QString& l : stamp.lines) {
            baseline -= kLineLeading * s;
            pdf.drawText(b.x + kPad * s, baseline, l);
        }
    }
}

// The stamp's form content, compressed (qpdf copies it out of the layer uncompressed).
void compressForm(QPDFObjectHandle form)
{
    std::shared_ptr<Buffer> plain = form.getStreamData(qpdf_dl_generalized);
    Pl_Buffer buffer("stamp");
    Pl_Flate flate("stamp", &buffer, Pl_Flate::a_deflate);
    flate.write(plain->getBuffer(), plain->getSize());
    flate.finish();
    form.replaceStreamData(buffer.getBufferSharedPointer(), QPDFObjectHandle::newName("/FlateDecode"),
                           QPDFObjectHandle::newNull());
}

}  // namespace

StampBox stamp_box(const ExhibitStamp& stamp, int page, int pages, double width, double height)
{
    PdfWriter pdf;
    return placeBox(naturalSize(pdf, stamp, page, pages), width, height);
}

StampOutcome stamp_pdf(const QString& source, const ExhibitStamp& stamp, const std::atomic_bool* abandon,
                       const std::function<void(int, int)>& progress)
{
    return stamp_pdf_ranges(source, {{stamp, -1}}, abandon, progress);
}

StampOutcome stamp_pdf_ranges(const QString& source, const std::vector<StampRange>& ranges, const std::atomic_bool* abandon,
                              const std::function<void(int, int)>& progress)
{
    const QString name = QFileInfo(source).fileName();
    std::unique_ptr<QPDF> pdf = qpdf_util::open(source);
    StampOutcome out;
    std::vector<QPDFPageObjectHelper> pages;
    std::vector<qpdf_util::ShownPage> shown;
    try {
        pages = QPDFPageDocumentHelper(*pdf).getAllPages();
        for (QPDFPageObjectHelper& p : pages)
            shown.push_back(qpdf_util::shownPage(p));
    } catch (const std::exception& e) {
        qpdf_util::throwReadError(source, e);
    }
    const int n = int(pages.size());
    if (n == 0)
        throw core::UserError(QStringLiteral("Le PDF « %1 » n'a aucune page.").arg(name));
    // Each page's stamp, and its place within its range.
    struct PageStamp {
        const ExhibitStamp* stamp;
        int page, pages;
    };
    std::vector<PageStamp> plan;
    for (const StampRange& r : ranges) {
        const int count = r.pages < 0 ? n - int(plan.size()) : r.pages;
        for (int i = 0; i < count; ++i)
            plan.push_back({&r.stamp, i + 1, count});
    }
    if (int(plan.size()) != n)
        throw core::UserError(QStringLiteral("Écriture des tampons impossible pour « %1 ».").arg(name),
                              QStringLiteral("stamp ranges cover %1 pages of %2").arg(plan.size()).arg(n));
    out.pages = n;
    const auto stopped = [abandon] { return abandon && abandon->load(); };

    // The stamps: one page each, of the size of the page as it is shown.
    QByteArray layerBytes;
    {
        PdfWriter layer;
        for (int i = 0; i < n; ++i) {
            if (stopped()) {
                out.cancelled = true;
                return out;
            }
            const double w = std::max(1.0, shown[size_t(i)].width), h = std::max(1.0, shown[size_t(i)].height);
            layer.addPage(w, h);
            drawStamp(layer, *plan[size_t(i)].stamp, plan[size_t(i)].page, plan[size_t(i)].pages);
        }
        layerBytes = layer.toBytes();
    }

    try {
        QPDF layer;
        layer.setSuppressWarnings(true);
        layer.processMemoryFile("stamps", layerBytes.constData(), size_t(layerBytes.size()));
        std::vector<QPDFPageObjectHelper> layerPages = QPDFPageDocumentHelper(layer).getAllPages();
        if (int(layerPages.size()) != n)
            throw core::UserError(QStringLiteral("Écriture des tampons impossible pour « %1 ».").arg(name),
                                  QStringLiteral("stamp pages: %1 for %2").arg(layerPages.size()).arg(n));
        for (int i = 0; i < n; ++i) {
            if (stopped()) {
                out.cancelled = true;
                return out;
            }
            QPDFObjectHandle form = pdf->copyForeignObject(layerPages[size_t(i)].getFormXObjectForPage());
            compressForm(form);
            qpdf_util::overlayForm(*pdf, pages[size_t(i)], form, "/BrvPiece");
            if (progress)
                progress(i + 1, n);
        }
        QPDFWriter w(*pdf);
        w.setOutputMemory();
        // Streams go out exactly as they came in: no image is decoded or re-encoded.
        w.setDecodeLevel(qpdf_dl_none);
        w.setCompressStreams(false);
        // The dictionaries (pages, the face's widths) packed into compressed object
        // streams: an exhibit stays as small as it can for the capped sends.
        w.setObjectStreamMode(qpdf_o_generate);
        w.write();
        std::shared_ptr<Buffer> buf = w.getBufferSharedPointer();
        out.pdf = QByteArray(reinterpret_cast<const char*>(buf->getBuffer()), qsizetype(buf->getSize()));
    } catch (const core::UserError&) {
        throw;
    } catch (const std::exception& e) {
        throw core::UserError(QStringLiteral("Écriture de la pièce tamponnée impossible pour « %1 ».").arg(name),
                              QString::fromUtf8(e.what()));
    }
    return out;
}

}  // namespace brv::engines
