#include "engines/searchable_pdf.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <memory>
#include <vector>

#include "core/errors.h"
#include "core/files.h"
#include "engines/log.h"
#include "engines/poppler.h"
#include "engines/qpdf_util.h"
#include "engines/tesseract_ocr.h"

namespace brv::engines {

namespace {

constexpr int kDpi = 200;
constexpr int kMaxWidth = 2000;

struct FolderRemover {
    QString path;
    ~FolderRemover()
    {
        if (!path.isEmpty())
            QDir(path).removeRecursively();
    }
};

QString damaged(const QString& name)
{
    return QStringLiteral("Le PDF « %1 » est endommagé ou n'est pas un PDF valide.").arg(name);
}

// Lays page 1 of the text-only PDF at layerPath over page, in the page's own
// orientation, on top of its unchanged content. keep holds the layer documents alive
// until the copy is written (their streams are copied then).
void overlayTextLayer(QPDF& pdf, QPDFPageObjectHelper& page, const QString& layerPath,
                      std::vector<std::unique_ptr<QPDF>>& keep)
{
    auto layer = std::make_unique<QPDF>();
    layer->setSuppressWarnings(true);
    layer->processFile(QFile::encodeName(layerPath).constData());
    std::vector<QPDFPageObjectHelper> layerPages = QPDFPageDocumentHelper(*layer).getAllPages();
    if (layerPages.empty())
        throw core::UserError(QStringLiteral("Couche de texte vide."), layerPath);
    QPDFObjectHandle form = pdf.copyForeignObject(layerPages.front().getFormXObjectForPage());
    keep.push_back(std::move(layer));

    qpdf_util::overlayForm(pdf, page, form, "/BrvOcr");
}

}  // namespace

QString searchable_default_name(const QString& source)
{
    return QFileInfo(source).completeBaseName() + QStringLiteral("_CHERCHABLE.pdf");
}

SearchableOutcome make_searchable_pdf(const QString& source, const QString& out, const OcrPageProgress& progress,
                                      OcrPriority priority, const std::atomic_bool* abandon)
{
    const QFileInfo src(source);
    if (!src.isFile())
        throw core::UserError(QStringLiteral("Le fichier PDF « %1 » est introuvable ou illisible.").arg(src.fileName()));
    const QString outPath = out.isEmpty() ? QString() : QFileInfo(out).absoluteFilePath();
    if (!outPath.isEmpty() && (QFileInfo::exists(outPath) || QFileInfo(outPath).isSymLink()))
        throw core::UserError(
            QStringLiteral("Le fichier « %1 » existe déjà : il n'est pas remplacé. Choisis un autre nom.").arg(outPath));
    if (!outPath.isEmpty() && QFileInfo(outPath) == src)
        throw core::UserError(QStringLiteral("La copie cherchable ne peut pas remplacer le PDF source."));

    const std::unique_ptr<QPDF> opened = qpdf_util::open(src.absoluteFilePath());
    QPDF& pdf = *opened;
    int pages = 0;
    {
        const PopplerDocument doc(src.absoluteFilePath());
        pages = doc.pageCount();
    }
    std::vector<QPDFPageObjectHelper> pdfPages = QPDFPageDocumentHelper(pdf).getAllPages();
    if (pages <= 0 || size_t(pages) != pdfPages.size())
        throw core::UserError(damaged(src.fileName()),
                              QStringLiteral("page counts differ: poppler %1, qpdf %2").arg(pages).arg(pdfPages.size()));

    FolderRemover work{core::makePrivateTempDir(QStringLiteral("brvn_cherchable_"))};
    const QDir workDir(work.path);

    // Per page: empty = kept as it is (it has text), else the text layer's file.
    auto layers = std::make_shared<std::vector<QString>>(size_t(pages));
    const QString pdfPath = src.absoluteFilePath();
    SearchableOutcome outcome;
    outcome.pages = pages;
    try {
        ocr_pool_run(
            pages,
            [pdfPath, layers, workDir](int i) {
                const PopplerDocument doc(pdfPath);
                if (doc.pageHasText(i))
                    return;
                const QString layer = workDir.filePath(QStringLiteral("page-%1.pdf").arg(i + 1, 5, 10, QLatin1Char('0')));
                grey_to_text_pdf_tesseract(doc.renderGrey(i, kDpi, kMaxWidth), layer);
                (*layers)[size_t(i)] = layer;
            },
            abandon, progress, priority);
    } catch (const core::UserError&) {
        if (!(abandon && abandon->load()))
            throw;
    }
    // Pages left unread by a stop would look like pages kept as they are: nothing is written.
    if (abandon && abandon->load()) {
        outcome.cancelled = true;
        return outcome;
    }
    const QString written = workDir.filePath(QStringLiteral("copie.pdf"));
    try {
        std::vector<std::unique_ptr<QPDF>> keep;
        for (int i = 0; i < pages; ++i) {
            const QString& layer = (*layers)[size_t(i)];
            if (layer.isEmpty()) {
                ++outcome.kept;
                continue;
            }
            overlayTextLayer(pdf, pdfPages[size_t(i)], layer, keep);
            ++outcome.recognised;
        }
        QPDFWriter w(pdf, QFile::encodeName(written).constData());
        // Streams go out exactly as they came in: no image is decoded or re-encoded.
        w.setDecodeLevel(qpdf_dl_none);
        w.setCompressStreams(false);
        w.write();
    } catch (const core::UserError&) {
        throw;
    } catch (const std::exception& e) {
        throw core::UserError(QStringLiteral("Écriture de la copie cherchable impossible."), QString::fromUtf8(e.what()));
    }

    if (outPath.isEmpty()) {
        try {
            outcome.path = core::publishUniqueFile(
                src.absolutePath(),
                core::numberedName(QFileInfo(searchable_default_name(source)).completeBaseName(), QStringLiteral(".pdf")),
                written);
        } catch (const core::UserError& e) {
            throw core::UserError(QStringLiteral("Écriture de la copie cherchable impossible dans %1.")
                                      .arg(QDir::toNativeSeparators(src.absolutePath())),
                                  e.details());
        }
    } else {
        const QString name = QFileInfo(outPath).fileName();
        try {
            outcome.path = core::publishUniqueFile(QFileInfo(outPath).absolutePath(), [name](int) { return name; }, written);
        } catch (const core::UserError& e) {
            if (QFileInfo::exists(outPath))
                throw core::UserError(
                    QStringLiteral("Le fichier « %1 » existe déjà : il n'est pas remplacé. Choisis un autre nom.").arg(outPath),
                    e.details());
            throw core::UserError(QStringLiteral("Écriture de la copie cherchable impossible : %1.").arg(outPath), e.details());
        }
    }
    return outcome;
}

}  // namespace brv::engines
