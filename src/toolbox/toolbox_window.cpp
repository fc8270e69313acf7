#include "toolbox/toolbox_window.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QKeySequence>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWidget>

#include "core/actions.h"
#include "core/progress.h"
#include "core/app_state.h"
#include "core/dialogs.h"
#include "core/theme.h"
#include "filing/step5.h"
#include "toolbox/log.h"
#include "toolbox/ocr_tools.h"
#include "toolbox/pieces_dialog.h"
#include "toolbox/searchable.h"
#include "toolbox/split.h"

namespace brv::toolbox {

namespace {

using core::helvetica;

class ToolboxWindow : public QWidget {
public:
    explicit ToolboxWindow(QWidget* parent) : QWidget(parent, Qt::Window)
    {
        setAttribute(Qt::WA_DeleteOnClose);
        setObjectName(QStringLiteral("boite_outils"));
        setWindowTitle(QStringLiteral("🧰 Boîte à outils — Documents"));
        setMinimumSize(800, 550);
        setFixedSize(900, 650);

        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(12, 12, 12, 12);
        outer->setSpacing(4);

        section(outer, QStringLiteral("📁 Traitement documents"));
        tool(outer, QStringLiteral("🧾 OCR fichier"), [] { ocr_fichier(); });
        tool(outer, QStringLiteral("🗂️ OCR dossier(s)"), [] { ocr_dossier_s(); });
        tool(outer, QStringLiteral("🔍 PDF cherchable"), [] { pdf_cherchable(); });
        outer->addSpacing(10);

        section(outer, QStringLiteral("📄 PDF"));
        registeredTool(outer, QStringLiteral("🧾 Créer PDF"), core::action::toolbox_create_pdf);
        registeredTool(outer, QStringLiteral("📎 Compilation PDF"), core::action::toolbox_compile);
        registeredTool(outer, QStringLiteral("🗜️ Compresser PDF"), core::action::toolbox_compress);
        auto* note = new QLabel(QStringLiteral("Compression locale sécurisée — Aucun document n'est envoyé en ligne."), this);
        note->setFont(helvetica(9));
        note->setStyleSheet(core::text_color_style(core::MUTED));
        note->setWordWrap(true);
        note->setMaximumWidth(520);
        note->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        note->setObjectName(QStringLiteral("note_compression"));
        // Without an alignment flag the layout gives the wrapped label the height of
        // all its lines; with one it keeps the one-line height and cuts the text.
        note->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        outer->addWidget(note);
        tool(outer, QStringLiteral("📄 Décompiler un PDF"), [] { decompiler_pdf(); });
        tool(outer, QStringLiteral("📑 Pièces et bordereau"), [] { ouvrir_pieces_bordereau(); });

        outer->addStretch(1);

        // Progress of the background OCR runs (step 5), while one is going on.
        auto* progress = new QLabel(this);
        progress->setObjectName(QStringLiteral("ocr_progress"));
        progress->setStyleSheet(core::text_color_style(core::MUTED));
        core::TextVar& var = filing::etape5::progress_text();
        progress->setText(var.get());
        progress->setVisible(!var.get().isEmpty());
        connect(&var, &core::TextVar::changed, progress, [progress](const QString& t) {
            progress->setText(t);
            progress->setVisible(!t.isEmpty());
        });
        outer->addWidget(progress);

        outer->addSpacing(12);
        auto* bottom = new QHBoxLayout;
        bottom->addStretch(1);
        auto* close = new QPushButton(QStringLiteral("Fermer"), this);
        close->setObjectName(QStringLiteral("fermer"));
        connect(close, &QPushButton::clicked, this, &QWidget::close);
        // Escape closes the window, as in a dialog.
        auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
        connect(escape, &QShortcut::activated, this, &QWidget::close);
        bottom->addWidget(close);
        outer->addLayout(bottom);
    }

protected:
    void closeEvent(QCloseEvent* e) override
    {
        if (core::appState().toolboxWindow == this)
            core::appState().toolboxWindow = nullptr;
        e->accept();
    }

private:
    void section(QVBoxLayout* layout, const QString& text)
    {
        auto* l = new QLabel(text, this);
        l->setFont(helvetica(12, true));
        l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        layout->addWidget(l);
    }

    QPushButton* tool(QVBoxLayout* layout, const QString& text, std::function<void()> fn)
    {
        auto* b = new QPushButton(text, this);
        b->setFont(helvetica(11));
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(b, &QPushButton::clicked, this, [fn = std::move(fn)] { fn(); });
        layout->addWidget(b);
        return b;
    }

    // A tool whose handler another part of the program registers under name.
    void registeredTool(QVBoxLayout* layout, const QString& text, const char* name)
    {
        const QString action = QString::fromLatin1(name);
        QPushButton* b = tool(layout, text, [action] { core::actions().trigger(action); });
        b->setEnabled(core::actions().has(action));
    }
};

}  // namespace

QWidget* _boite_outils_win()
{
    QWidget* w = core::appState().toolboxWindow;
    return w && w->isVisible() ? w : nullptr;
}

void ouvrir_boite_outils()
{
    core::assertUiThread("ouvrir_boite_outils");
    try {
        if (QWidget* w = _boite_outils_win()) {
            if (w->isMinimized())
                w->showNormal();
            w->raise();
            w->activateWindow();
            w->setFocus(Qt::ActiveWindowFocusReason);
            return;
        }
    } catch (...) {
        core::log_current_failure(lcToolbox(), "raising the open toolbox window");
        // A failed test counts as no window.
    }
    QWidget* root = core::appState().rootWindow;
    auto* win = new ToolboxWindow(root);
    // Window flags are set before the window is shown (changing them hides a shown window).
    core::_modal_focus(win, root, /*grab=*/false);
    win->show();
    win->raise();
    win->activateWindow();
    core::appState().toolboxWindow = win;
}

}  // namespace brv::toolbox
