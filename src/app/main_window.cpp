#include "app/main_window.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QKeySequence>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>
#include <vector>

#include "core/accessibility.h"
#include "core/actions.h"
#include "core/app_state.h"
#include "core/config.h"
#include "core/paths.h"
#include "core/version.h"
#include "app/geometry.h"
#include "app/log.h"
#include "core/theme.h"
#include "app/wiring.h"
#include "maillist/list_view.h"
#include "maillist/mail_list.h"

namespace brv::app {

// The theme lives in core, shared by every layer.
using core::apply_theme;
using core::BG;
using core::nav_btn;
using core::TEXT;

namespace {

struct WindowParts {
    QPointer<QWidget> root;
    QPointer<QVBoxLayout> rootLayout;
    QPointer<QWidget> infoBar;
    QPointer<QHBoxLayout> infoLayout;
    QPointer<QWidget> bottomBar;
    QPointer<QPushButton> pagePrev, pageNext;
    std::vector<QPointer<QPushButton>> buttons;          // placed bottom-bar buttons, in order
    std::vector<std::pair<QPointer<QWidget>, QString>> actionWidgets;  // enabled by their action
};

WindowParts& parts()
{
    static WindowParts p;
    return p;
}

QFont font(int pt, bool bold = false, const QString& family = {})
{
    QFont f = QApplication::font();
    if (!family.isEmpty())
        f.setFamily(family);
    f.setPointSize(pt);
    f.setBold(bold);
    return f;
}

std::function<void()> trigger(const char* action)
{
    const QString name = QString::fromLatin1(action);
    return [name] { core::actions().trigger(name); };
}

void refreshActionEnabling()
{
    for (auto& [w, name] : parts().actionWidgets)
        if (w)
            w->setEnabled(core::actions().has(name));
}

// The main window's filters: the close request saves the geometry; a show re-checks
// which actions are registered.
class RootFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (o == parts().root) {
            if (e->type() == QEvent::Close)
                _on_main_window_close(parts().root);
            else if (e->type() == QEvent::Show)
                refreshActionEnabling();
        }
        return false;
    }
};

// The window's keyboard shortcuts, shown in the tooltips and told to screen readers.
struct Shortcut {
    const char* action;
    const char* keys;     // QKeySequence text, portable form
    const char* spoken;   // French, for the description
};
const Shortcut kShortcuts[] = {
    {core::action::lire_mails, "F5", "F5"},
    {core::action::ranger_pieces_jointes, "Ctrl+R", "Ctrl+R"},
    {core::action::ouvrir_boite_outils, "Ctrl+T", "Ctrl+T"},
};

const Shortcut* shortcutFor(const char* action)
{
    for (const Shortcut& s : kShortcuts)
        if (qstrcmp(s.action, action) == 0)
            return &s;
    return nullptr;
}

void addShortcut(QWidget* root, const QKeySequence& keys, std::function<void()> fn)
{
    auto* sc = new QShortcut(keys, root);
    sc->setContext(Qt::WindowShortcut);
    QObject::connect(sc, &QShortcut::activated, root, [fn = std::move(fn)] { fn(); });
}

// BRIEVON_SCREENSHOT=<file.png>: once the first load has been drawn, the main window is
// saved there and the application quits (scripts/screenshot). With
// BRIEVON_SCREENSHOT_WINDOW=toolbox the toolbox window is opened and saved instead.
void screenshotAfterFirstLoad()
{
    static bool done = false;
    const QString path = core::env("BRIEVON_SCREENSHOT").trimmed();
    if (done || path.isEmpty() || !maillist::listState()._INITIAL_LOAD_DONE || !parts().root)
        return;
    done = true;
    const bool toolbox = core::env("BRIEVON_SCREENSHOT_WINDOW").trimmed() == QLatin1String("toolbox");
    if (toolbox)
        QTimer::singleShot(200, parts().root,
                           [] { core::actions().trigger(QString::fromLatin1(core::action::ouvrir_boite_outils)); });
    QTimer::singleShot(1500, parts().root, [path, toolbox] {
        QWidget* w = toolbox ? core::appState().toolboxWindow.data() : parts().root.data();
        if (!w || !w->grab().save(path, "PNG"))
            qCWarning(lcApp) << "screenshot: cannot write" << path;
        QCoreApplication::quit();
    });
}

void buildMenu(QHBoxLayout* info, QWidget* bar)
{
    auto* btn = new QToolButton(bar);
    btn->setObjectName(QStringLiteral("menu_parametres"));
    btn->setText(QStringLiteral("&Paramètres"));
    btn->setToolTip(QStringLiteral("Paramètres de la messagerie (Ctrl+,)"));
    core::set_accessible(btn, QStringLiteral("Paramètres"),
                         QStringLiteral("Menu de configuration de la messagerie. Raccourci : Ctrl+virgule"));
    btn->setFont(font(12));
    btn->setPopupMode(QToolButton::InstantPopup);
    btn->setAutoRaise(false);
    btn->setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto* menu = new QMenu(btn);
    menu->setObjectName(QStringLiteral("menu_parametres_entries"));
    menu->setTearOffEnabled(false);
    auto entry = [&](const QString& text, const char* action) {
        QAction* a = menu->addAction(text);
        a->setObjectName(QString::fromLatin1(action));
        const QString name = QString::fromLatin1(action);
        QObject::connect(a, &QAction::triggered, menu, [name] { core::actions().trigger(name); });
        a->setEnabled(core::actions().has(name));
    };
    entry(QStringLiteral("Connexion rapide"), core::action::assistant_connexion_rapide);
    menu->addSeparator();
    entry(QStringLiteral("Configurer Gmail"), core::action::assistant_gmail);
    entry(QStringLiteral("Configurer Proton"), core::action::assistant_proton);
    entry(QStringLiteral("Configurer IMAP (Autre)"), core::action::assistant_imap);
    entry(QStringLiteral("Configurer Microsoft"), core::action::connecter_microsoft_ui);
    menu->addSeparator();
    entry(QStringLiteral("Cachet du cabinet"), core::action::cachet_cabinet);
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] {
        for (QAction* a : menu->actions())
            if (!a->isSeparator())
                a->setEnabled(core::actions().has(a->objectName()));
    });
    btn->setMenu(menu);
    addShortcut(parts().root, QKeySequence(QStringLiteral("Ctrl+,")), [btn] { btn->showMenu(); });
    info->insertSpacing(0, 12);
    info->insertWidget(1, btn, 0, Qt::AlignVCenter);
    info->insertSpacing(2, 6);
}

void buildStatus(QHBoxLayout* info, QWidget* bar)
{
    auto* status = new QLabel(core::appState().var_statut.get(), bar);
    status->setObjectName(QStringLiteral("var_statut"));
    status->setFont(font(12));
    status->setTextFormat(Qt::PlainText);
    status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QObject::connect(&core::appState().var_statut, &core::TextVar::changed, status, &QLabel::setText);
    info->addSpacing(6);
    info->addWidget(status, 1);
}

// text carries its mnemonic ("&Ranger PJ": Alt+R).
QPushButton* addNav(QHBoxLayout* row, QWidget* bar, const QString& text, const char* action)
{
    QPushButton* b = nav_btn(bar, text, trigger(action));
    const QString spoken = core::spoken_text(text);
    QString description = spoken;
    if (const Shortcut* sc = shortcutFor(action)) {
        b->setToolTip(QStringLiteral("%1 (%2)").arg(spoken, QLatin1String(sc->keys)));
        description += QStringLiteral(". Raccourci : %1").arg(QLatin1String(sc->spoken));
        addShortcut(parts().root, QKeySequence(QLatin1String(sc->keys)), trigger(action));
    }
    core::set_accessible(b, spoken, description);
    b->setEnabled(core::actions().has(QString::fromLatin1(action)));
    row->addWidget(b);
    row->addSpacing(12);   // 6 on each side of every button
    parts().buttons.push_back(b);
    parts().actionWidgets.emplace_back(b, QString::fromLatin1(action));
    return b;
}

QWidget* buildBottomBar(QWidget* root)
{
    auto* bar = new QWidget(root);
    bar->setObjectName(QStringLiteral("bottom_bar"));
    bar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* outer = new QVBoxLayout(bar);
    outer->setContentsMargins(0, 4, 0, 2);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(6, 0, 0, 0);
    row->setSpacing(0);
    outer->addLayout(row);
    parts().buttons.clear();

    addNav(row, bar, QStringLiteral("&Actualiser les mails"), core::action::lire_mails);
    addNav(row, bar, QStringLiteral("&Dossier principal cabinet"), core::action::choisir_dossier_racine_pj);
    if (core::is_debug_enabled())
        addNav(row, bar, QStringLiteral("&Test IMAP MS"), core::action::test_imap_microsoft_ui);
    QPushButton* ranger = addNav(row, bar, QStringLiteral("&Ranger PJ"), core::action::ranger_pieces_jointes);
    QFont rf(QStringLiteral("Helvetica"));
    rf.setPointSize(12);
    rf.setBold(true);
    ranger->setFont(rf);
    QPushButton* outils = addNav(row, bar, QStringLiteral("🧰 &Boîte à outils"), core::action::ouvrir_boite_outils);
    outils->setFont(font(11));
    row->addStretch(1);

    // The page buttons exist, disabled, without a place in the window.
    parts().pagePrev = nav_btn(bar, QStringLiteral("Page précédente"), [] { maillist::page_precedente(); },
                               QStringLiteral("disabled"));
    parts().pageNext = nav_btn(bar, QStringLiteral("Page suivante"), [] { maillist::page_suivante(); },
                               QStringLiteral("disabled"));
    parts().pagePrev->hide();
    parts().pageNext->hide();
    maillist::set_pages_changed_handler([] {
        if (parts().pageNext)
            parts().pageNext->setEnabled(maillist::listState().next_page_token.has_value());
        if (parts().pagePrev)
            parts().pagePrev->setEnabled(!maillist::listState().history_tokens.empty());
        screenshotAfterFirstLoad();
    });
    return bar;
}

// The panel frame draws its ring in its foreground colour; its content keeps TEXT.
QWidget* withTextColour(QWidget* content)
{
    QPalette p = content->palette();
    p.setColor(QPalette::WindowText, QColor(TEXT));
    content->setPalette(p);
    return content;
}

QWidget* buildMainArea(QWidget* root)
{
    auto* area = new QWidget(root);
    area->setObjectName(QStringLiteral("main_area"));
    core::set_background(area, QColor(BG));
    auto* row = new QHBoxLayout(area);
    row->setContentsMargins(14, 0, 14, 12);
    row->setSpacing(0);

    QFrame* left = core::panel_frame(area, "left_panel");
    left->setFixedWidth(980);
    left->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    auto* lcol = new QVBoxLayout(left);
    lcol->setContentsMargins(1, 1, 1, 1);
    lcol->addWidget(withTextColour(maillist::build_cards_panel(left)));
    row->addWidget(left, 0);

    row->addSpacing(18);

    QFrame* right = core::panel_frame(area, "reading_panel");
    right->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* rcol = new QVBoxLayout(right);
    rcol->setContentsMargins(1, 1, 1, 1);
    rcol->addWidget(withTextColour(maillist::build_reading_pane(right)));
    right->setMinimumWidth(120);
    row->addWidget(right, 1);
    return area;
}

}  // namespace

void build_main_window_before_config(QWidget* root)
{
    WindowParts& p = parts();
    p = WindowParts{};
    p.root = root;
    apply_theme(root);
    root->setWindowTitle(QStringLiteral("Assistant PJ TAVEL-Raderi — Brievon ") + core::brievon_version());
    apply_main_window_geometry(root);

    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    p.rootLayout = layout;

    auto* heading = new QLabel(QStringLiteral("TAVEL Raderi"), root);
    heading->setObjectName(QStringLiteral("heading"));
    heading->setFont(font(20, true));
    heading->setAlignment(Qt::AlignCenter);
    QPalette hp = heading->palette();
    hp.setColor(QPalette::WindowText, QColor(core::ACCENT));
    heading->setPalette(hp);
    heading->setContentsMargins(0, 12, 0, 6);
    layout->addWidget(heading);

    auto* info = new QWidget(root);
    info->setObjectName(QStringLiteral("info_bar"));
    auto* il = new QHBoxLayout(info);
    il->setContentsMargins(12, 0, 12, 8);
    il->setSpacing(0);
    layout->addWidget(info);
    p.infoBar = info;
    p.infoLayout = il;
}

void build_main_window_after_config(QWidget* root)
{
    WindowParts& p = parts();
    if (p.root != root || !p.rootLayout) {
        // Built without step 12 (tests of the window alone).
        build_main_window_before_config(root);
    }
    // Handlers first, so that entries and buttons know which actions exist.
    register_actions(root);
    maillist::resetListState();
    maillist::resetListUi();

    buildMenu(p.infoLayout, p.infoBar);
    buildStatus(p.infoLayout, p.infoBar);

    QWidget* main = buildMainArea(root);
    QWidget* bottom = buildBottomBar(root);
    p.rootLayout->addWidget(main, 1);
    p.rootLayout->addWidget(bottom, 0);
    p.bottomBar = bottom;
    bottom->setContentsMargins(0, 6, 0, 10);

    // Search: the card list's search entry.
    addShortcut(root, QKeySequence::Find, [] { maillist::focus_search_entry(); });

    maillist::start_scroll_poll();
    root->installEventFilter(new RootFilter(root));
    core::appState().rootWindow = root;
}

QStringList bottom_bar_texts()
{
    QStringList out;
    for (const auto& b : parts().buttons)
        if (b)
            out << QString(b->text()).remove(QLatin1Char('&'));
    return out;
}

QPushButton* bottom_bar_button(const QString& text)
{
    for (const auto& b : parts().buttons)
        if (b && QString(b->text()).remove(QLatin1Char('&')) == text)
            return b;
    return nullptr;
}

}  // namespace brv::app
