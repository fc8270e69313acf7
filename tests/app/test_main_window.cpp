// The main window: theme, font family, heading, settings menu, status line, bottom bar,
// panels, dialog parent and bringing a dialog to the front, close handling.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>
#include <memory>

#include "core/actions.h"
#include "core/app_state.h"
#include "core/dialogs.h"
#include "core/paths.h"
#include "core/version.h"
#include "app/geometry.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "mail/mail_source.h"
#include "maillist/list_view.h"
#include "core/theme.h"
#include "maillist/mail_list.h"
#include "support/fixtures.h"
#include "support/scripted_dialogs.h"

using namespace brv;
using brv::test::PrivateHomeTest;

namespace {

class MainWindowTest : public PrivateHomeTest {
protected:
    void build()
    {
        root = std::make_unique<QWidget>();
        core::appState().rootWindow = root.get();
        app::build_main_window_before_config(root.get());
        app::build_main_window_after_config(root.get());
    }
    void TearDown() override
    {
        root.reset();
        mail::set_mail_source({});
        PrivateHomeTest::TearDown();
    }
    void spin(int ms)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    std::unique_ptr<QWidget> root;
};

TEST(UiFamily, Table)
{
    EXPECT_EQ(core::_pick_ui_family(QStringList{"DejaVu Sans", "Liberation Serif"}), "Arial");
    EXPECT_EQ(core::_pick_ui_family(std::nullopt), "Helvetica");
    EXPECT_EQ(core::_pick_ui_family(QStringList{"Helvetica", "Arial", "DejaVu Sans"}), "Arial");
    EXPECT_EQ(core::_pick_ui_family(QStringList{"Helvetica", "SF Pro Text"}), "SF Pro Text");
    EXPECT_EQ(core::_pick_ui_family(QStringList{"Segoe UI Variable", "Segoe UI"}), "Segoe UI");
}

TEST_F(MainWindowTest, BottomBarWithAndWithoutDebug)
{
    build();
    EXPECT_EQ(app::bottom_bar_texts(),
              QStringList({"Actualiser les mails", "Dossier principal cabinet", "Ranger PJ", "🧰 Boîte à outils"}));
    QPushButton* ranger = app::bottom_bar_button("Ranger PJ");
    ASSERT_NE(ranger, nullptr);
    EXPECT_EQ(ranger->font().family(), "Helvetica");
    EXPECT_EQ(ranger->font().pointSize(), 12);
    EXPECT_TRUE(ranger->font().bold());
    EXPECT_EQ(app::bottom_bar_button("🧰 Boîte à outils")->font().pointSize(), 11);
    // The page buttons exist but have no place in the window.
    for (auto* b : root->findChildren<QPushButton*>()) {
        if (b->text().startsWith("Page ")) {
            EXPECT_TRUE(b->isHidden() && !b->isEnabled());
        }
    }

    root.reset();
    env_.set("TAVEL_DEBUG", " Yes ");
    build();
    EXPECT_EQ(app::bottom_bar_texts(), QStringList({"Actualiser les mails", "Dossier principal cabinet", "Test IMAP MS",
                                                    "Ranger PJ", "🧰 Boîte à outils"}));
}

TEST_F(MainWindowTest, EntriesAreEnabledByTheirRegisteredActions)
{
    build();
    auto* menuBtn = root->findChild<QToolButton*>("menu_parametres");
    ASSERT_NE(menuBtn, nullptr);
    EXPECT_EQ(menuBtn->text(), "&Paramètres");   // Alt+P
    QMenu* menu = menuBtn->menu();
    ASSERT_NE(menu, nullptr);
    EXPECT_FALSE(menu->isTearOffEnabled());
    QStringList texts;
    for (QAction* a : menu->actions())
        texts << (a->isSeparator() ? QStringLiteral("---") : a->text());
    EXPECT_EQ(texts, QStringList({"Connexion rapide", "---", "Configurer Gmail", "Configurer Proton",
                                  "Configurer IMAP (Autre)", "Configurer Microsoft", "---", "Cachet du cabinet"}));
    for (QAction* a : menu->actions()) {
        if (!a->isSeparator()) {
            EXPECT_EQ(a->isEnabled(), core::actions().has(a->objectName())) << a->text().toStdString();
        }
    }

    // lire_mails is registered by the mail list: the refresh button loads.
    QPushButton* refresh = app::bottom_bar_button("Actualiser les mails");
    ASSERT_TRUE(refresh->isEnabled());
    int fetches = 0;
    mail::set_mail_source({.fetchPage = [&fetches](const QString&, int, const std::optional<QString>&) {
        ++fetches;
        return mail::MailPage{};
    }});
    refresh->click();
    for (int i = 0; i < 200 && maillist::loading_in_progress(); ++i)
        spin(5);
    EXPECT_EQ(fetches, 1);

    // An entry whose action is gone is disabled when the menu opens or the window shows.
    core::actions().clear();
    Q_EMIT menu->aboutToShow();
    for (QAction* a : menu->actions()) {
        if (!a->isSeparator()) {
            EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
        }
    }
    core::actions().add(core::action::ranger_pieces_jointes, [] {});
    root->show();
    EXPECT_TRUE(app::bottom_bar_button("Ranger PJ")->isEnabled());
    EXPECT_FALSE(refresh->isEnabled());
}

TEST_F(MainWindowTest, LayoutThemeAndStatusLine)
{
    build();
    EXPECT_EQ(root->windowTitle(), "Assistant PJ TAVEL-Raderi — Brievon " + core::brievon_version());
    EXPECT_EQ(root->palette().color(QPalette::Window), QColor("#eef3f8"));
    EXPECT_EQ(QApplication::palette().color(QPalette::Highlight), QColor("#2563eb"));
    EXPECT_EQ(QApplication::palette().color(QPalette::Base), QColor("#ffffff"));
    EXPECT_EQ(QApplication::font().family(), core::UI_FAMILY());
    auto* heading = root->findChild<QLabel*>("heading");
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->text(), "TAVEL Raderi");
    EXPECT_EQ(heading->font().pointSize(), 20);
    EXPECT_EQ(heading->palette().color(QPalette::WindowText), QColor("#2563eb"));

    auto* status = root->findChild<QLabel*>("var_statut");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), "");
    core::appState().var_statut.set("📁 Dossier principal cabinet : Desktop/Cabinet | 0 mails affichés");
    EXPECT_EQ(status->text(), "📁 Dossier principal cabinet : Desktop/Cabinet | 0 mails affichés");
    EXPECT_EQ(root->findChild<QLabel*>("var_chk_count")->text(), "0 mail sélectionné");

    // Widening the window widens only the reading pane.
    root->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    root->setMinimumSize(0, 0);
    root->resize(1400, 900);
    root->show();
    QApplication::processEvents();
    auto* left = root->findChild<QFrame*>("left_panel");
    auto* right = root->findChild<QFrame*>("reading_panel");
    ASSERT_TRUE(left && right);
    const int rightBefore = right->width();
    EXPECT_EQ(left->width(), 980);
    root->resize(1800, 900);
    QApplication::processEvents();
    EXPECT_EQ(left->width(), 980);
    EXPECT_EQ(right->width(), rightBefore + 400);
}

TEST_F(MainWindowTest, CloseSavesTheGeometry)
{
    build();
    root->show();
    QApplication::processEvents();
    root->close();
    const auto g = app::_load_main_window_geometry();
    ASSERT_TRUE(g.has_value());
    EXPECT_TRUE(g->startsWith(QStringLiteral("%1x%2").arg(root->width()).arg(root->height()))) << g->toStdString();
}

TEST_F(MainWindowTest, DialogParentFollowsTheToolboxWindow)
{
    build();
    auto toolbox = std::make_unique<QWidget>();
    core::appState().toolboxWindow = toolbox.get();
    EXPECT_EQ(core::_ui_dialog_parent(), root.get());   // not open yet
    toolbox->show();
    EXPECT_EQ(core::_ui_dialog_parent(), toolbox.get());
    QWidget preferred;
    EXPECT_EQ(core::_ui_dialog_parent(&preferred), &preferred);
    toolbox->close();
    EXPECT_EQ(core::_ui_dialog_parent(), root.get());
    toolbox.reset();
    EXPECT_EQ(core::_ui_dialog_parent(), root.get());
}

TEST_F(MainWindowTest, ModalFocusStaysOnTopFor200Ms)
{
    build();
    root->show();
    // A dialog not shown yet: its widget takes parent, modality and the flag.
    auto* dlg = new QDialog;
    QWidget* parent = core::_modal_focus(dlg);
    EXPECT_EQ(parent, root.get());
    EXPECT_EQ(dlg->parentWidget(), root.get());
    EXPECT_TRUE(dlg->isWindow());
    EXPECT_EQ(dlg->windowModality(), Qt::ApplicationModal);
    EXPECT_TRUE(dlg->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    dlg->show();
    spin(100);
    EXPECT_TRUE(dlg->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
    spin(200);
    EXPECT_FALSE(dlg->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(dlg->isVisible());

    // A dialog already shown stays shown: its native window is changed.
    QDialog shown;
    shown.show();
    QApplication::processEvents();
    core::_modal_focus(&shown);
    EXPECT_TRUE(shown.isVisible());
    EXPECT_EQ(shown.windowHandle()->transientParent(), root->windowHandle());
    EXPECT_TRUE(shown.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
    spin(300);
    EXPECT_TRUE(shown.isVisible());
    EXPECT_FALSE(shown.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));

    // Without grab nor transient: no modality, no new parent.
    QDialog free;
    core::_modal_focus(&free, nullptr, false, false);
    EXPECT_EQ(free.parentWidget(), nullptr);
    EXPECT_EQ(free.windowModality(), Qt::NonModal);
}

TEST_F(MainWindowTest, StartUpLoadsTheFirstPage300MsAfterTheLoopStarts)
{
    env_.unset("BRIEVON_BASE");
    env_.unset("BRIEVON_CONFIG");
    writeFile(configPath(), R"({"mail_provider": "imap", "dossier_racine_pj": "/srv/Cabinet"})");
    int fetches = 0;
    mail::set_mail_source({.fetchPage = [&fetches](const QString& provider, int n, const std::optional<QString>& token) {
        ++fetches;
        EXPECT_EQ(provider, "imap");
        EXPECT_EQ(n, 20);
        EXPECT_FALSE(token.has_value());
        mail::MailRecord m;
        m.id = QStringLiteral("1");
        m.from = QStringLiteral("Greffe <greffe@tj.fr>");
        m.subject = QStringLiteral("Convocation");
        return mail::MailPage{{m}, std::nullopt};
    }});
    test::ScriptedDialogs dlg;
    auto r = app::run_startup_sequence("brievon");
    ASSERT_TRUE(r.ok);
    root.reset(r.root);
    root->show();
    app::schedule_first_load(root.get());
    spin(150);
    EXPECT_EQ(fetches, 0);
    spin(400);
    for (int i = 0; i < 200 && maillist::loading_in_progress(); ++i)
        spin(5);
    EXPECT_EQ(fetches, 1);
    EXPECT_EQ(maillist::card_indexes().size(), 1u);
    EXPECT_EQ(core::appState().var_statut.get(), "📁 Dossier principal cabinet : Desktop/Cabinet | 1 mails affichés");
    EXPECT_TRUE(dlg.calls().empty());
}

}  // namespace
