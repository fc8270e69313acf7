#include "engines/pdf_pages.h"

#include <QFile>
#include <QFileInfo>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <vector>

#include "core/errors.h"
#include "core/files.h"
#include "engines/log.h"
#include "engines/qpdf_util.h"

namespace brv::engines {

namespace {

QString fileLabel(const QString& path) { return QFileInfo(path).fileName(); }

std::unique_ptr<QPDF> openPdf(const QString& path) { return qpdf_util::open(path); }

QByteArray writeToBytes(QPDF& out)
{
    QPDFWriter w(out);
    w.setOutputMemory();
    w.write();
    std::shared_ptr<Buffer> buf = w.getBufferSharedPointer();
    return QByteArray(reinterpret_cast<const char*>(buf->getBuffer()), qsizetype(buf->getSize()));
}

void writeToFile(QPDF& out, const QString& outPath)
{
    QByteArray bytes;
    try {
        bytes = writeToBytes(out);
    } catch (const std::exception& e) {
        throw core::UserError(QStringLiteral("Écriture du PDF « %1 » impossible.").arg(fileLabel(outPath)),
                              QString::fromUtf8(e.what()));
    }
    // Beside, synced, then renamed into place: never half written, never through a link.
    if (!core::writeFileAtomically(outPath, bytes))
        throw core::UserError(QStringLiteral("Écriture du PDF « %1 » impossible.").arg(fileLabel(outPath)));
}

}  // namespace

struct PdfPages::Impl {
    QString path;
    std::unique_ptr<QPDF> pdf;
    std::vector<QPDFPageObjectHelper> pages;

    // A new qpdf document with copies of pages first..last.
    std::unique_ptr<QPDF> copy(int first, int last) const
    {
        const int n = int(pages.size());
        if (first < 1 || last < first || last > n)
            throw core::UserError(QStringLiteral("Pages hors limites (1 à %1) : %2-%3").arg(n).arg(first).arg(last));
        auto out = std::make_unique<QPDF>();
        out->setSuppressWarnings(true);
        try {
            out->emptyPDF();
            QPDFPageDocumentHelper dh(*out);
            for (int i = first; i <= last; ++i)
                dh.addPage(pages[size_t(i - 1)], false);
        } catch (const std::exception& e) {
            throw core::UserError(QStringLiteral("Copie des pages du PDF « %1 » impossible.").arg(fileLabel(path)),
                                  QString::fromUtf8(e.what()));
        }
        return out;
    }
};

PdfPages::PdfPages(const QString& path) : d(std::make_unique<Impl>())
{
    d->path = path;
    d->pdf = openPdf(path);
    try {
        d->pages = QPDFPageDocumentHelper(*d->pdf).getAllPages();
    } catch (const std::exception& e) {
        qpdf_util::throwReadError(path, e);
    }
}

PdfPages::~PdfPages() = default;

const QString& PdfPages::path() const { return d->path; }

int PdfPages::pageCount() const { return int(d->pages.size()); }

QByteArray PdfPages::extractPages(int first, int last) const
{
    std::unique_ptr<QPDF> out = d->copy(first, last);
    try {
        return writeToBytes(*out);
    } catch (const std::exception& e) {
        // Page content is read from the source while writing: damage shows up here.
        throw core::UserError(QStringLiteral("Copie des pages du PDF « %1 » impossible.").arg(fileLabel(d->path)),
                              QString::fromUtf8(e.what()));
    }
}

void PdfPages::writePages(int first, int last, const QString& outPath) const
{
    std::unique_ptr<QPDF> out = d->copy(first, last);
    writeToFile(*out, outPath);
}

int pdf_page_count(const QString& path) { return PdfPages(path).pageCount(); }

bool looks_like_pdf(const QString& path)
{
    QByteArray head;
    if (!QFileInfo(path).isFile())
        return false;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    head = f.read(1024);
    return head.contains("%PDF-");
}

bool pdf_is_signed(const QString& path)
{
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processFile(QFile::encodeName(path).constData());
        for (QPDFObjectHandle o : pdf.getAllObjects()) {
            if (!o.isDictionary())
                continue;
            const bool sigType = o.hasKey("/Type") && o.getKey("/Type").isNameAndEquals("/Sig");
            const bool byteRange = o.hasKey("/ByteRange") && o.getKey("/ByteRange").isArray() && o.hasKey("/Contents");
            if (sigType || byteRange)
                return true;
            // A signature field whose value is a dictionary: signed, wherever the value lies.
            if (o.hasKey("/FT") && o.getKey("/FT").isNameAndEquals("/Sig") && o.hasKey("/V") && o.getKey("/V").isDictionary())
                return true;
        }
    } catch (const std::exception& e) {
        qCWarning(lcEngines) << "signature check: PDF not read:" << e.what();
    }
    return false;
}

QString not_a_pdf_text(const QString& path)
{
    return QStringLiteral("Le fichier « %1 » est vide ou n'est pas un PDF.").arg(fileLabel(path));
}

namespace {

// Opens every input (each on its own, so a file listed twice is simply copied twice) and
// builds the joined document; the inputs must outlive the write.
std::unique_ptr<QPDF> buildMerged(const QStringList& inputs, std::vector<std::unique_ptr<QPDF>>& sources,
                                  const MergeSteps& steps = {})
{
    auto out = std::make_unique<QPDF>();
    out->setSuppressWarnings(true);
    out->emptyPDF();
    QPDFPageDocumentHelper dh(*out);
    for (const QString& in : inputs) {
        sources.push_back(openPdf(in));
        try {
            for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(*sources.back()).getAllPages())
                dh.addPage(page, false);
        } catch (const std::exception& e) {
            throw core::UserError(QStringLiteral("Copie des pages du PDF « %1 » impossible.").arg(fileLabel(in)),
                                  QString::fromUtf8(e.what()));
        }
        if (steps && int(sources.size()) < int(inputs.size()))
            steps(int(sources.size()), int(inputs.size()));
    }
    return out;
}

}  // namespace

namespace {

// The joined document's bytes; decorate (optional) adds to the document before it is
// written, with the joined inputs at hand.
QByteArray mergeToBytes(const QStringList& inputs, const MergeSteps& steps,
                        const std::function<void(QPDF&, const std::vector<std::unique_ptr<QPDF>>&)>& decorate = {})
{
    std::vector<std::unique_ptr<QPDF>> sources;
    std::unique_ptr<QPDF> out = buildMerged(inputs, sources, steps);
    QByteArray bytes;
    try {
        if (decorate)
            decorate(*out, sources);
        bytes = writeToBytes(*out);
    } catch (const std::exception& e) {
        throw core::UserError(QStringLiteral("Fusion des PDF impossible."), QString::fromUtf8(e.what()));
    }
    // The pages' content is read while writing: the last input counts only now.
    if (steps)
        steps(int(inputs.size()), int(inputs.size()));
    return bytes;
}

}  // namespace

QByteArray merge_pdfs(const QStringList& inputs, const MergeSteps& steps) { return mergeToBytes(inputs, steps); }

void merge_pdfs_to_file(const QStringList& inputs, const QString& outPath)
{
    std::vector<std::unique_ptr<QPDF>> sources;
    std::unique_ptr<QPDF> out = buildMerged(inputs, sources);
    writeToFile(*out, outPath);
}

QByteArray merge_pdfs_with_bookmarks(const std::vector<BookmarkedPdf>& inputs, const QString& title, const MergeSteps& steps)
{
    QStringList paths;
    for (const BookmarkedPdf& in : inputs)
        paths << in.path;
    return mergeToBytes(paths, steps, [&](QPDF& out, const std::vector<std::unique_ptr<QPDF>>& sources) {
        // Each input's first page in the joined document.
        std::vector<QPDFObjectHandle> firstPages;
        const std::vector<QPDFPageObjectHelper> all = QPDFPageDocumentHelper(out).getAllPages();
        size_t at = 0;
        for (const auto& src : sources) {
            firstPages.push_back(all.at(at).getObjectHandle());
            at += QPDFPageDocumentHelper(*src).getAllPages().size();
        }
        QPDFObjectHandle outlines = out.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines >>"));
        std::vector<QPDFObjectHandle> items;
        for (size_t i = 0; i < inputs.size(); ++i) {
            QPDFObjectHandle item = out.makeIndirectObject(QPDFObjectHandle::newDictionary());
            item.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(inputs[i].title.toStdString()));
            item.replaceKey("/Parent", outlines);
            QPDFObjectHandle dest = QPDFObjectHandle::newArray();
            dest.appendItem(firstPages[i]);
            dest.appendItem(QPDFObjectHandle::newName("/Fit"));
            item.replaceKey("/Dest", dest);
            if (!items.empty()) {
                item.replaceKey("/Prev", items.back());
                items.back().replaceKey("/Next", item);
            }
            items.push_back(item);
        }
        if (!items.empty()) {
            outlines.replaceKey("/First", items.front());
            outlines.replaceKey("/Last", items.back());
            outlines.replaceKey("/Count", QPDFObjectHandle::newInteger(qlonglong(items.size())));
        }
        QPDFObjectHandle root = out.getRoot();
        root.replaceKey("/Outlines", outlines);
        root.replaceKey("/PageMode", QPDFObjectHandle::newName("/UseOutlines"));
        if (!title.isEmpty()) {
            QPDFObjectHandle info = out.makeIndirectObject(QPDFObjectHandle::newDictionary());
            info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(title.toStdString()));
            out.getTrailer().replaceKey("/Info", info);
        }
    });
}

}  // namespace brv::engines
