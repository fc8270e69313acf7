#include "toolbox/searchable.h"

#include "core/dialogs.h"
#include "core/errors.h"
#include "core/notify.h"
#include "core/progress.h"
#include "engines/searchable_pdf.h"
#include "toolbox/log.h"

namespace brv::toolbox {

namespace {

const QString kTitle = QStringLiteral("PDF cherchable");

// Runs the copy on the background runner; the dialog follows the pages as they are read,
// and "Annuler" stops before any file is written.
engines::SearchableOutcome runWithPageProgress(QWidget* parent, const QString& pdf)
{
    return core::runWithProgress(
        parent, core::JobOptions{kTitle, QStringLiteral("Lecture des pages…"), true}, [pdf](core::JobProgress& job) {
            auto progress = [&job](int done, int total) {
                job.setText(QStringLiteral("OCR : page %1 / %2").arg(done).arg(total));
                job.setSteps(done, total);
            };
            return engines::make_searchable_pdf(pdf, {}, progress, engines::OcrPriority::Interactive, &job.cancelFlag());
        });
}

}  // namespace

void pdf_cherchable()
{
    core::assertUiThread("pdf_cherchable");
    QWidget* parent = core::_ui_dialog_parent();
    const QString pdf = core::dialogs().chooseFile(parent, QStringLiteral("Choisir un PDF à rendre cherchable"), QString(),
                                                   QStringLiteral("PDF (*.pdf);;Tous les fichiers (*.*)"));
    if (pdf.isEmpty())
        return;
    try {
        const engines::SearchableOutcome r = runWithPageProgress(parent, pdf);
        if (r.cancelled) {
            core::dialogs().info(parent, kTitle, QStringLiteral("PDF cherchable annulé : aucun fichier n'a été écrit."));
            return;
        }
        core::notify_when_inactive(QStringLiteral("PDF cherchable créé"), r.path);
        core::dialogs().info(parent, kTitle, QStringLiteral("PDF cherchable créé ✅\n\n") + r.path);
    } catch (const std::exception& e) {
        const auto* u = dynamic_cast<const core::UserError*>(&e);
        qCWarning(lcToolbox) << "searchable copy of" << pdf << "failed:" << core::errorText(e)
                             << (u ? u->details() : QString());
        core::dialogs().error(parent, kTitle, QStringLiteral("Erreur PDF cherchable : ") + core::errorText(e));
    }
}

}  // namespace brv::toolbox
