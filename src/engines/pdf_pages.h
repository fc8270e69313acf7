#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

namespace brv::engines {

// An opened PDF whose pages can be counted and copied into new documents (qpdf).
// Every failure throws core::UserError with a French text naming the file:
//   "Le fichier PDF « x.pdf » est introuvable ou illisible."
//   "Le PDF « x.pdf » est protégé par un mot de passe."
//   "Le PDF « x.pdf » est endommagé ou n'est pas un PDF valide."
// One object per thread (qpdf objects are not shared between threads).
class PdfPages {
public:
    explicit PdfPages(const QString& path);
    ~PdfPages();
    PdfPages(const PdfPages&) = delete;
    PdfPages& operator=(const PdfPages&) = delete;

    const QString& path() const;
    int pageCount() const;

    // A new document holding copies of the pages first..last (counted from 1, inclusive),
    // in page order, unchanged. Throws core::UserError on a bad range or a failed copy.
    QByteArray extractPages(int first, int last) const;
    // Same, written to outPath (beside it, then renamed into place: replaces a file there).
    void writePages(int first, int last, const QString& outPath) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// True for a file that starts like a PDF ("%PDF-" in its first 1024 bytes): an empty file,
// or one of another kind named ".pdf", is refused before any tool is run on it.
bool looks_like_pdf(const QString& path);
// "Le fichier « x.pdf » est vide ou n'est pas un PDF."
QString not_a_pdf_text(const QString& path);

// Whether a PDF carries an electronic signature: a signature dictionary (/Type /Sig, or a
// /ByteRange with its /Contents), as the value of a /Sig field or anywhere in the file.
// Rewriting such a file (compressing it) would invalidate the signature. False for a file
// qpdf cannot open.
bool pdf_is_signed(const QString& path);

// Number of pages of a PDF. Throws core::UserError as PdfPages does.
int pdf_page_count(const QString& path);

// Joins whole documents, in the given order, into one new document; every page of every
// input is carried over unchanged. The same file may appear more than once.
// Throws core::UserError (the failing input is named; nothing is written on failure).
// steps(done, total) is told the inputs joined so far, the last one once the joined
// document is written; an exception it throws ends the merge.
using MergeSteps = std::function<void(int done, int total)>;
QByteArray merge_pdfs(const QStringList& inputs, const MergeSteps& steps = {});
// Same, written to outPath (beside it first, then renamed into place, replacing a file there).
void merge_pdfs_to_file(const QStringList& inputs, const QString& outPath);

// One input of a merge with bookmarks: a whole document and its bookmark's title.
struct BookmarkedPdf {
    QString path;
    QString title;
};
// Joins whole documents like merge_pdfs, with one top-level bookmark per input (its
// title, pointing at the input's first page) and the bookmarks shown on opening; title
// is the document's title (optional).
QByteArray merge_pdfs_with_bookmarks(const std::vector<BookmarkedPdf>& inputs, const QString& title = {},
                                     const MergeSteps& steps = {});

}  // namespace brv::engines
