#include "toolbox/searchable.h"

#include <QApplication>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QPointer>
#include <QProgressDialog>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <memory>

#include "app_mail/core/dialogs.h"
#include "app_mail/core/progress.h"
#include "app_mail/core/errors.h"
#include "engines/searchable_pdf.h"
#include "toolbox/log.h"

namespace brv::toolbox {

namespace {

const QString kTitle = QStringLiteral("PDF cherchable");

// Runs the copy on a worker thread; the dialog follows the pages as they are read.
engines::SearchableOutcome runWithPageProgress(QWidget* parent, const QString& pdf)
{
    auto dialog = std::make_unique<QProgressDialog>(QStringLiteral("Lecture des pages…"), QString(), 0, 0, parent);
    dialog->setWindowTitle(kTitle);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setMinimumDuration(300);
    dialog->setCancelButton(nullptr);
    QPointer<QProgressDialog> target(dialog.get());
    auto progress = [target](int done, int total) {
        if (!target)
            return;
        QMetaObject::invokeMethod(
            target.data(),
            [target, done, total] {
                if (!target)
                    return;
                target->setMaximum(total);
                target->setValue(done);
                target->setLabelText(QStringLiteral("OCR : page %1 / %2").arg(done).arg(total));
            },
            Qt::QueuedConnection);
    };
    auto error = std::make_shared<std::exception_ptr>();
    QFuture<engines::SearchableOutcome> future = QtConcurrent::run([pdf, progress, error] {
        try {
            return engines::make_searchable_pdf(pdf, {}, progress, engines::OcrPriority::Interactive);
        } catch (...) {
            *error = std::current_exception();
        }
        return engines::SearchableOutcome{};
    });
    QEventLoop loop;
    QFutureWatcher<engines::SearchableOutcome> watcher;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    if (!future.isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    future.waitForFinished();
    dialog.reset();
    if (*error)
        std::rethrow_exception(*error);
    return future.result();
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
        core::dialogs().info(parent, kTitle, QStringLiteral("PDF cherchable créé ✅\n\n") + r.path);
    } catch (const std::exception& e) {
        const auto* u = dynamic_cast<const core::UserError*>(&e);
        qCWarning(lcToolbox) << "searchable copy of" << pdf << "failed:" << core::errorText(e)
                             << (u ? u->details() : QString());
        core::dialogs().error(parent, kTitle, QStringLiteral("Erreur PDF cherchable : ") + core::errorText(e));
    }
}

}  // namespace brv::toolbox
