#pragma once
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

#include "core/errors.h"

namespace brv::toolbox {

// A page list that cannot be used: its text is the message to show (title "Erreur").
class PageListError : public core::UserError {
public:
    using core::UserError::UserError;
};

// Page ranges (first, last), counted from 1, in request order; a range may repeat.
using PageRanges = std::vector<std::pair<int, int>>;

// Parses a page list such as "1,4,7-9,12" against a document of pageCount pages: pieces
// cut at ",", trimmed, empty ones dropped; each piece is "a" or "a-b" (blanks allowed
// around the dash), reversed ranges are swapped. Throws PageListError with
// "Format invalide : '<piece>'\nExemple : 1,4,7-9,12" or
// "Pages hors limites (1 à <n>) : '<piece>'" for the first bad piece.
PageRanges _parse_page_list(const QString& text, int pageCount);

// "p3.pdf" for a single page, "p7-9.pdf" for a range: the stem ("p3", "p7-9").
QString _split_output_stem(int first, int last);

// Outcome of a split, shared by the window tool and the command line.
struct SplitOutcome {
    bool ok = false;
    QString title;         // "OK" or "Erreur"
    QString message;       // the information or error text
    QStringList written;   // the files created, in order
};

// Splits src_pdf by the page list into out_dir: one new document per range, named
// "p<a>.pdf" / "p<a>-<b>.pdf", or with "_2", "_3"... before ".pdf" when taken (an existing
// file is never replaced). The whole list is checked before anything is written.
SplitOutcome split_pdf(const QString& src_pdf, const QString& pages_text, const QString& out_dir);

// The "📄 Décompiler un PDF" tool: asks for the PDF, the page list and the output folder.
void decompiler_pdf();

}  // namespace brv::toolbox
