#include "toolbox/split.h"

#include <QDir>
#include <QRegularExpression>

#include "core/dialogs.h"
#include "core/progress.h"
#include "core/errors.h"
#include "core/files.h"
#include "engines/pdf_pages.h"
#include "toolbox/log.h"

namespace brv::toolbox {

namespace {
const QString kExample = QStringLiteral("Exemple : 1,4,7-9,12");

// A page number; values too large for an int count as out of range.
int pageNumber(const QString& digits)
{
    bool ok = false;
    const qlonglong v = digits.toLongLong(&ok);
    if (!ok || v > 1000000000LL)
        return -1;
    return int(v);
}
}  // namespace

PageRanges _parse_page_list(const QString& text, int pageCount)
{
    static const QRegularExpression piecePattern(QStringLiteral("^([0-9]+)(?:\\s*-\\s*([0-9]+))?$"));
    PageRanges ranges;
    for (const QString& raw : text.split(QLatin1Char(','))) {
        const QString piece = raw.trimmed();
        if (piece.isEmpty())
            continue;
        const QRegularExpressionMatch m = piecePattern.match(piece);
        if (!m.hasMatch())
            throw PageListError(QStringLiteral("Format invalide : '") + piece + QStringLiteral("'\n") + kExample);
        int a = pageNumber(m.captured(1));
        int b = m.capturedLength(2) > 0 ? pageNumber(m.captured(2)) : a;
        auto outside = [pageCount](int p) { return p < 1 || p > pageCount; };
        if (outside(a) || outside(b))
            throw PageListError(QStringLiteral("Pages hors limites (1 à %1) : '").arg(pageCount) + piece + QStringLiteral("'"));
        if (b < a)
            std::swap(a, b);
        ranges.emplace_back(a, b);
    }
    // A list of nothing but commas selects no page: it is as invalid as a wrong piece.
    if (ranges.empty())
        throw PageListError(QStringLiteral("Format invalide : '") + text.trimmed() + QStringLiteral("'\n") + kExample);
    return ranges;
}

QString _split_output_stem(int first, int last)
{
    return first == last ? QStringLiteral("p%1").arg(first) : QStringLiteral("p%1-%2").arg(first).arg(last);
}

SplitOutcome split_pdf(const QString& src_pdf, const QString& pages_text, const QString& out_dir)
{
    SplitOutcome out;
    out.title = QStringLiteral("Erreur");
    try {
        if (!engines::looks_like_pdf(src_pdf))
            throw core::UserError(engines::not_a_pdf_text(src_pdf));
        const engines::PdfPages pdf(src_pdf);
        const PageRanges ranges = _parse_page_list(pages_text, pdf.pageCount());
        for (const auto& [a, b] : ranges) {
            const QString stem = _split_output_stem(a, b);
            const QByteArray bytes = pdf.extractPages(a, b);
            QString written;
            try {
                written = core::publishUniqueBytes(out_dir, core::numberedName(stem, QStringLiteral(".pdf"), 2), bytes);
            } catch (const core::UserError& e) {
                throw core::UserError(QStringLiteral("Écriture de « %1.pdf » impossible dans %2").arg(stem, out_dir), e.details());
            }
            out.written << written;
        }
        out.ok = true;
        out.title = QStringLiteral("OK");
        out.message = QStringLiteral("Décompilation terminée ✅\nFichiers créés : %1\nDossier : %2").arg(out.written.size()).arg(out_dir);
    } catch (const PageListError& e) {
        out.message = e.text();
    } catch (const std::exception& e) {
        out.message = QStringLiteral("Impossible de décompiler le PDF.\n\nDétail : ") + core::errorText(e);
    }
    return out;
}

void decompiler_pdf()
{
    core::assertUiThread("decompiler_pdf");
    try {
        core::Dialogs& dlg = core::dialogs();
        QWidget* parent = core::_ui_dialog_parent();
        const QString src = dlg.chooseFile(parent, QStringLiteral("Choisir le PDF à décompiler"), QString(),
                                           QStringLiteral("PDF (*.pdf)"));
        if (src.isEmpty())
            return;
        const std::optional<QString> pages =
            dlg.askText(parent, QStringLiteral("Décompiler un PDF"), QStringLiteral("Pages à extraire (ex: 1,4,7-9,12) :"));
        if (!pages || pages->trimmed().isEmpty())
            return;
        const QString outDir = dlg.chooseFolder(parent, QStringLiteral("Choisir le dossier de sortie"));
        if (outDir.isEmpty())
            return;
        const SplitOutcome r = split_pdf(src, *pages, outDir);
        if (r.ok)
            dlg.info(parent, r.title, r.message);
        else
            dlg.error(parent, r.title, r.message);
    } catch (...) {
        core::log_current_failure(lcToolbox(), "PDF split");
        // Not even the message could be shown: nothing more to do.
    }
}

}  // namespace brv::toolbox
