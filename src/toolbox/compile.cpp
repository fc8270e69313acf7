#include "toolbox/compile.h"

#include <QDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/dialogs.h"
#include "core/notify.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/progress.h"
#include "engines/pdf_pages.h"
#include "filing/file_open.h"

namespace brv::toolbox {

namespace {
const QString kTitle = QStringLiteral("Compilation PDF");
}

void compile_pdfs(const QStringList& sources, const QString& destination, ExistingDestination existing,
                  core::JobProgress* progress)
{
    const auto stopIfCancelled = [progress] {
        if (progress && progress->cancelRequested())
            throw CompilationCancelled();
    };
    const QString cannotWrite = QStringLiteral("Impossible d'écrire le fichier : ") + destination;
    const QString exists = QStringLiteral("Le fichier de sortie existe déjà : ") + destination;
    if (QFileInfo(destination).isDir())
        throw core::UserError(cannotWrite, QStringLiteral("destination is a folder"));
    if (existing == ExistingDestination::Refuse && (QFileInfo::exists(destination) || core::isLink(destination)))
        throw core::UserError(exists);
    // (A missing source is named by the merge itself.)
    for (const QString& src : sources)
        if (QFileInfo(src).isFile() && !engines::looks_like_pdf(src))
            throw core::UserError(engines::not_a_pdf_text(src));
    const core::FileIdentity before = core::fileIdentity(destination);
    // Every source is read before the destination is touched.
    stopIfCancelled();
    engines::MergeSteps steps;
    if (progress) {
        progress->setSteps(0, int(sources.size()));
        steps = [progress, &stopIfCancelled](int done, int total) {
            progress->setSteps(done, total);
            stopIfCancelled();
        };
    }
    const QByteArray merged = engines::merge_pdfs(sources, steps);
    stopIfCancelled();   // the last moment at which nothing has been written
    const QString changed = QStringLiteral("Le fichier de sortie a changé pendant l'assemblage : ") + destination
                            + QStringLiteral("\nIl n'a pas été remplacé.");
    // Nothing was there at the start: nothing may be replaced now either.
    if (existing == ExistingDestination::Refuse || !before.exists) {
        switch (core::publishNewBytes(destination, merged)) {
        case core::PublishResult::Published:
            return;
        case core::PublishResult::Exists:
            if (existing == ExistingDestination::Refuse)
                throw core::UserError(exists, QStringLiteral("taken while the sources were read"));
            throw core::UserError(changed);
        case core::PublishResult::Failed:
            throw core::UserError(cannotWrite);
        }
    }
    if (core::fileIdentity(destination) != before)
        throw core::UserError(changed);
    if (!core::writeFileAtomically(destination, merged))
        throw core::UserError(cannotWrite);
}

namespace {

// The compilation window: Escape asks before forgetting a list ("Fermer" forgets it at once).
class CompilationWindow : public QDialog {
public:
    using QDialog::QDialog;
    QListWidget* list = nullptr;

protected:
    void keyPressEvent(QKeyEvent* e) override
    {
        if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier && list && list->count() > 0
            && !core::dialogs().askYesNo(this, QStringLiteral("Fermer"),
                                         QStringLiteral("Fermer la compilation ?\n\nLa liste des PDF et leur ordre "
                                                        "seront perdus."))) {
            e->accept();
            return;
        }
        QDialog::keyPressEvent(e);
    }
};

}  // namespace

QWidget* ouvrir_compilation_pdf()
{
    QWidget* parent = core::_ui_dialog_parent();
    auto* win = new CompilationWindow(parent);
    win->setAttribute(Qt::WA_DeleteOnClose);
    win->setObjectName(QStringLiteral("compilation_pdf"));
    win->setWindowTitle(QStringLiteral("📎 Compilation PDF — Sélection & ordre"));
    win->resize(900, 650);
    win->setMinimumSize(800, 550);
    win->setModal(false);

    auto* lay = new QVBoxLayout(win);
    lay->setContentsMargins(10, 10, 10, 10);
    auto* list = new QListWidget(win);
    win->list = list;
    list->setObjectName(QStringLiteral("liste"));
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    lay->addWidget(list, 1);

    auto* row = new QHBoxLayout;
    auto button = [&](const QString& text, const char* name) {
        auto* b = new QPushButton(text, win);
        b->setObjectName(QString::fromLatin1(name));
        b->setAutoDefault(false);
        return b;
    };
    QPushButton* add = button(QStringLiteral("➕ Ajouter PDFs"), "ajouter");
    QPushButton* up = button(QStringLiteral("⬆️ Monter"), "monter");
    QPushButton* down = button(QStringLiteral("⬇️ Descendre"), "descendre");
    QPushButton* del = button(QStringLiteral("Supprimer"), "supprimer");
    QPushButton* run = button(QStringLiteral("📎 Compiler PDF"), "compiler");
    QPushButton* close = button(QStringLiteral("Fermer"), "fermer");
    for (QPushButton* b : {add, up, down, del, run})
        row->addWidget(b);
    row->addStretch(1);
    row->addWidget(close);
    lay->addLayout(row);

    QObject::connect(add, &QPushButton::clicked, win, [win, list] {
        const QStringList files = core::dialogs().chooseFiles(win, QStringLiteral("Choisir des fichiers PDF"), QString(),
                                                              QStringLiteral("PDF (*.pdf)"));
        for (const QString& f : files)
            list->addItem(QFileInfo(f).absoluteFilePath());
    });
    auto move = [list](int delta) {
        const int r = list->currentRow();
        if (r < 0 || !list->currentItem() || !list->currentItem()->isSelected())
            return;
        const int to = r + delta;
        if (to < 0 || to >= list->count())
            return;
        QListWidgetItem* it = list->takeItem(r);
        list->insertItem(to, it);
        list->setCurrentRow(to);
    };
    QObject::connect(up, &QPushButton::clicked, win, [move] { move(-1); });
    QObject::connect(down, &QPushButton::clicked, win, [move] { move(+1); });
    QObject::connect(del, &QPushButton::clicked, win, [list] {
        const int r = list->currentRow();
        if (r < 0 || !list->currentItem() || !list->currentItem()->isSelected())
            return;
        delete list->takeItem(r);
        if (list->count() > 0)
            list->setCurrentRow(std::min(r, list->count() - 1));
    });
    QObject::connect(list, &QListWidget::itemDoubleClicked, win, [win](QListWidgetItem* it) {
        const QString p = it->text().trimmed();
        if (!QFileInfo(p).isFile()) {
            core::dialogs().error(win, kTitle, QStringLiteral("Fichier introuvable :\n") + p);
            return;
        }
        filing::_open_file_with_default_app(p);
    });
    auto running = std::make_shared<bool>(false);
    QObject::connect(run, &QPushButton::clicked, win, [win, list, running] {
        if (*running)
            return;
        QStringList paths;
        for (int i = 0; i < list->count(); ++i)
            paths << list->item(i)->text();
        if (paths.isEmpty()) {
            core::dialogs().info(win, kTitle, QStringLiteral("Aucun PDF sélectionné."));
            return;
        }
        QString dest = core::dialogs().saveFile(win, QStringLiteral("Enregistrer le PDF compilé"),
                                                QStringLiteral("COMPILATION.pdf"), QStringLiteral("PDF (*.pdf)"));
        if (dest.isEmpty())
            return;
        if (QFileInfo(dest).suffix().isEmpty())
            dest += QStringLiteral(".pdf");
        *running = true;
        try {
            // Sources counted "n / m"; "Annuler" is safe: the output is published only at the end.
            core::runWithProgress(win,
                                  core::JobOptions{kTitle, QStringLiteral("Compilation en cours…"), true,
                                                   QStringLiteral("compilation_progress")},
                                  [paths, dest](core::JobProgress& p) {
                                      compile_pdfs(paths, dest, ExistingDestination::Replace, &p);
                                  });
            *running = false;
            core::notify_when_inactive(QStringLiteral("Compilation PDF terminée"), dest);
            core::dialogs().info(win, kTitle, QStringLiteral("PDF généré ✅\n\n") + dest);
        } catch (const CompilationCancelled&) {
            *running = false;
            core::dialogs().info(win, kTitle, kCompilationCancelledText);
        } catch (const std::exception& e) {
            *running = false;
            core::dialogs().error(win, kTitle, core::errorText(e));
        }
    });
    QObject::connect(close, &QPushButton::clicked, win, &QDialog::close);
    core::set_dialog_buttons(win, run, close);

    win->show();
    core::_modal_focus(win, parent, false);
    return win;
}

}  // namespace brv::toolbox
