#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <vector>

namespace brv::engines {

// What an exhibit's stamp says: a framed box at the top right of every page, holding
// the label ("Pièce n° 3"), the page's place in the document ("2 / 5") and up to three
// lines of the firm's stamp under them.
struct ExhibitStamp {
    QString label;
    QStringList lines;
    bool pageCount = true;
};

// The frame of a stamp on a page shown at width × height points (origin bottom left):
// its corner, its size and the scale of its text against an A4 page. The box keeps to
// the top right corner and to at most 60 % of the page's width, at every page size.
struct StampBox {
    double x = 0, y = 0, w = 0, h = 0;
    double scale = 1;
};
StampBox stamp_box(const ExhibitStamp& stamp, int page, int pages, double width, double height);

// A stamped copy of a PDF.
struct StampOutcome {
    QByteArray pdf;          // the copy (empty when cancelled)
    int pages = 0;
    bool cancelled = false;  // stopped by the abandon flag
};

// Copies the PDF source with the stamp drawn above every page: the pages keep their
// content streams, images and text byte for byte (nothing is decoded or re-encoded);
// the stamp is a form laid over each page upright as the page is shown (its rotation and
// crop box honoured), its text in one embedded face (the document carries it once).
// progress(done, total) is told the pages stamped. Throws core::UserError with a French
// text naming the file (missing, protected, damaged, without pages, or a stamp that
// cannot be written).
StampOutcome stamp_pdf(const QString& source, const ExhibitStamp& stamp, const std::atomic_bool* abandon = nullptr,
                       const std::function<void(int done, int total)>& progress = {});

// The same for a document that joins several exhibits: its pages, in order, get the
// stamp of their range (the count "p / P" within the range). The ranges must cover the
// pages exactly.
struct StampRange {
    ExhibitStamp stamp;
    int pages = 0;
};
StampOutcome stamp_pdf_ranges(const QString& source, const std::vector<StampRange>& ranges,
                              const std::atomic_bool* abandon = nullptr,
                              const std::function<void(int done, int total)>& progress = {});

}  // namespace brv::engines
