// The keyboard and screen readers: the window's shortcuts and mnemonics, a default and a
// cancel button in every dialog, Escape on the toolbox, a visible focus ring, accessible
// names on pictograph buttons, on the cards and on the reading pane; pictographs that the
// theme's fonts can draw.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPointer>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

#include "core/accessibility.h"
#include "core/actions.h"
#include "core/app_state.h"
#include "core/dialogs.h"
#include "core/theme.h"
#include "app/main_window.h"
#include "filing/attachment_selection_dialog.h"
#include "filing/classification_dialog.h"
#include "mail/mail_source.h"
#include "mail/setup/gmail_dialog.h"
#include "mail/setup/imap_other_dialog.h"
#include "mail/setup/proton_bridge_dialog.h"
#include "mail/setup/provider_choice_dialog.h"
#include "mail/setup/quick_connect_dialog.h"
#include "maillist/list_view.h"
#include "maillist/mail_list.h"
#include "support/fixtures.h"
#include "support/scripted_dialogs.h"
#include "toolbox/compile.h"
#include "toolbox/compress.h"
#include "toolbox/ocr_tools.h"
#include "toolbox/toolbox_window.h"

using namespace brv;

namespace {

using test::spinEvents;

bool activate(QWidget* w) { return test::activateWindowFor(w); }
void spin(int ms) { spinEvents(ms); }

class KeyboardTest : public test::PrivateHomeTest {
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
    std::unique_ptr<QWidget> root;
};

TEST_F(KeyboardTest, ShortcutsAndMnemonicsOfTheWindow)
{
    build();
    std::map<QString, int> fired;
    for (const char* a : {core::action::lire_mails, core::action::ranger_pieces_jointes, core::action::ouvrir_boite_outils,
                          core::action::choisir_dossier_racine_pj}) {
        const QString name = QString::fromLatin1(a);
        core::actions().add(name, [&fired, name] { ++fired[name]; });
    }
    root->show();   // the window re-checks its actions
    ASSERT_TRUE(activate(root.get()));
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        const char* action;
    } cases[] = {
        {Qt::Key_F5, Qt::NoModifier, core::action::lire_mails},
        {Qt::Key_R, Qt::ControlModifier, core::action::ranger_pieces_jointes},
        {Qt::Key_T, Qt::ControlModifier, core::action::ouvrir_boite_outils},
        // The bottom buttons' mnemonics.
        {Qt::Key_A, Qt::AltModifier, core::action::lire_mails},
        {Qt::Key_D, Qt::AltModifier, core::action::choisir_dossier_racine_pj},
        {Qt::Key_R, Qt::AltModifier, core::action::ranger_pieces_jointes},
        {Qt::Key_B, Qt::AltModifier, core::action::ouvrir_boite_outils},
    };
    for (const Case& c : cases) {
        const QString name = QString::fromLatin1(c.action);
        const int before = fired[name];
        QTest::keyClick(root.get(), c.key, c.mods);
        spin(c.mods == Qt::AltModifier ? 250 : 20);   // a mnemonic clicks the button after 100 ms
        EXPECT_EQ(fired[name], before + 1) << c.action << " " << QKeySequence(int(c.mods) | c.key).toString().toStdString();
    }
    // Search: the keyboard lands in the search entry.
    QTest::keyClick(root.get(), Qt::Key_F, Qt::ControlModifier);
    spin(20);
    auto* search = root->findChild<QLineEdit*>("search_entry");
    ASSERT_NE(search, nullptr);
    EXPECT_TRUE(search->hasFocus());
    // Settings: Ctrl+, opens the menu.
    auto* menuBtn = root->findChild<QToolButton*>("menu_parametres");
    QTimer::singleShot(100, [menuBtn] {
        QMenu* m = menuBtn->menu();
        EXPECT_TRUE(m->isVisible());
        m->close();
    });
    QTest::keyClick(root.get(), Qt::Key_Comma, Qt::ControlModifier);
    spin(200);
    EXPECT_FALSE(menuBtn->menu()->isVisible());
    // The shortcut is said in the tooltip and to screen readers.
    QPushButton* refresh = app::bottom_bar_button("Actualiser les mails");
    EXPECT_EQ(refresh->toolTip(), "Actualiser les mails (F5)");
    EXPECT_EQ(refresh->accessibleName(), "Actualiser les mails");
    EXPECT_EQ(refresh->accessibleDescription(), "Actualiser les mails. Raccourci : F5");
}

// Every dialog: one default button (Enter), a cancel button, and Escape closes it rejected.
void expectDefaultAndCancel(QDialog* d, const std::string& what)
{
    d->show();
    spin(10);
    QList<QPushButton*> defaults, cancels;
    for (QPushButton* b : d->findChildren<QPushButton*>()) {
        if (b->isDefault())
            defaults << b;
        if (b->property("cancel_button").toBool())
            cancels << b;
    }
    EXPECT_EQ(defaults.size(), 1) << what;
    EXPECT_EQ(cancels.size(), 1) << what;
    if (!cancels.isEmpty()) {
        EXPECT_TRUE(cancels.first()->isVisible()) << what;
    }
    d->setResult(-1);
    QTest::keyClick(d, Qt::Key_Escape);
    spin(10);
    EXPECT_FALSE(d->isVisible()) << what << ": Escape closes it";
    EXPECT_EQ(d->result(), int(QDialog::Rejected)) << what;
}

TEST_F(KeyboardTest, EveryDialogHasADefaultAndACancelButton)
{
    QWidget parent;
    core::appState().rootWindow = &parent;
    mail::AttachmentRecord att;
    att.filename = QStringLiteral("acte.pdf");
    att.data = QByteArray("%PDF");
    const std::vector<std::pair<std::string, std::function<QDialog*()>>> dialogs{
        {"attachment selection", [&] { return new filing::AttachmentSelectionDialog(&parent, {att}, "id"); }},
        {"classification", [&] { return new filing::ClassificationDialog(&parent, "a@b.fr", "A <a@b.fr>", "", ""); }},
        {"OCR folders", [&] { return new toolbox::OcrFolderSelection(tmp(), {tmp() + "/x"}, &parent); }},
        {"OCR result", [&] { return new toolbox::OcrResultWindow("Résultat", "texte", "base", &parent); }},
        {"compilation", [&] { return qobject_cast<QDialog*>(toolbox::ouvrir_compilation_pdf()); }},
        {"provider choice", [&] { return new mail::setup::ProviderChoiceDialog(&parent); }},
        {"Proton Bridge", [&] { return new mail::setup::ProtonBridgeDialog(&parent); }},
        {"IMAP", [&] { return new mail::setup::ImapOtherDialog(&parent); }},
        {"quick connect", [&] { return new mail::setup::QuickConnectDialog(&parent); }},
        {"Gmail", [&] { return new mail::setup::GmailDialog(&parent); }},
    };
    for (const auto& [what, make] : dialogs) {
        QDialog* d = make();
        ASSERT_NE(d, nullptr) << what;
        QPointer<QDialog> guard(d);
        expectDefaultAndCancel(d, what);
        delete guard.data();
    }
    // Dialogs run through the dialog interface.
    test::ScriptedDialogs scripted;
    for (int i = 0; i < 2; ++i)
        scripted.answerExec([](QDialog* d) {
            expectDefaultAndCancel(d, d->objectName().toStdString());
            return d->result();
        });
    EXPECT_FALSE(toolbox::_ask_pdf_compression_level(&parent).has_value());
    EXPECT_FALSE(toolbox::_show_ghostscript_install_popup_windows(&parent));
    core::appState().rootWindow = nullptr;
}

TEST_F(KeyboardTest, MessageBoxesAndPromptsKeepWhatIsThereOnEscapeAndShowTheirTitles)
{
    QWidget parent;
    core::appState().rootWindow = &parent;
    // "Lose it?": Enter answers No.
    QTimer::singleShot(50, [] {
        auto* mb = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(mb, nullptr);
        EXPECT_EQ(mb->defaultButton()->text(), "&Non");
        EXPECT_GE(mb->width(), core::width_for_title(mb, mb->windowTitle()) - 60);
        QTest::keyClick(mb, Qt::Key_Return);
    });
    EXPECT_FALSE(core::dialogs().askYesNo(&parent, "Fermer la compilation", "Fermer ?"));
    // A prompt is as wide as its title.
    const QString title = QStringLiteral("Renommer la pièce jointe sélectionnée avant le rangement");
    QTimer::singleShot(50, [title] {
        auto* in = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(in, nullptr);
        EXPECT_GE(in->width(), core::width_for_title(in, title));
        QTest::keyClick(in, Qt::Key_Escape);
    });
    EXPECT_FALSE(core::dialogs().askText(&parent, title, "Nom :", "x").has_value());
    core::appState().rootWindow = nullptr;
}

TEST_F(KeyboardTest, EscapeClosesTheToolboxAndTheFocusRingShows)
{
    build();
    root->show();
    toolbox::ouvrir_boite_outils();
    QWidget* tb = toolbox::_boite_outils_win();
    ASSERT_NE(tb, nullptr);
    ASSERT_TRUE(activate(tb));
    QTest::keyClick(tb, Qt::Key_Escape);
    spin(50);
    EXPECT_EQ(toolbox::_boite_outils_win(), nullptr);

    // A focused bottom button draws a ring in the accent colour; the others do not.
    ASSERT_TRUE(activate(root.get()));
    QPushButton* ranger = app::bottom_bar_button("Ranger PJ");
    QPushButton* refresh = app::bottom_bar_button("Actualiser les mails");
    const QSize before = ranger->size();
    ranger->setFocus(Qt::TabFocusReason);
    spin(20);
    ASSERT_TRUE(ranger->hasFocus());
    const QImage focused = ranger->grab().toImage();
    const QImage plain = refresh->grab().toImage();
    EXPECT_EQ(QColor(focused.pixel(0, focused.height() / 2)), QColor(core::ACCENT));
    EXPECT_EQ(QColor(focused.pixel(1, focused.height() / 2)), QColor(core::ACCENT));
    EXPECT_NE(QColor(plain.pixel(0, plain.height() / 2)), QColor(core::ACCENT));
    EXPECT_EQ(ranger->size(), before);
}

TEST_F(KeyboardTest, ScreenReadersGetNamesWithoutPictographs)
{
    EXPECT_EQ(core::spoken_text("🧰 &Boîte à outils"), "Boîte à outils");
    EXPECT_EQ(core::spoken_text("🗂️ OCR dossier(s)"), "OCR dossier(s)");
    EXPECT_EQ(core::spoken_text("Ranger la sélection ✅"), "Ranger la sélection");
    EXPECT_EQ(core::spoken_text("Tom && Jerry → fin"), "Tom & Jerry → fin");

    build();
    mail::MailRecord m;
    m.id = "1";
    m.from = "Greffe du tribunal <greffe@tj-paris.fr>";
    m.subject = "Convocation";
    m.date = "Mon, 21 Dec 2026 03:10:00 +0100";
    mail::AttachmentRecord a;
    a.filename = "convocation.pdf";
    a.data = QByteArray("%PDF");
    m.attachments = {a, a};
    mail::set_mail_source({.fetchPage = [m](const QString&, int, const std::optional<QString>&) {
        return mail::MailPage{{m}, std::nullopt};
    }});
    root->show();
    core::actions().trigger(QString::fromLatin1(core::action::lire_mails));
    for (int i = 0; i < 300 && maillist::card_indexes().empty(); ++i)
        spin(10);
    toolbox::ouvrir_boite_outils();
    spin(20);

    // Every button whose text holds a pictograph, in the window and the toolbox, has a name
    // without it; one whose text is only a pictograph has a name of words.
    QList<QAbstractButton*> buttons = root->findChildren<QAbstractButton*>();
    buttons += toolbox::_boite_outils_win()->findChildren<QAbstractButton*>();
    int checked = 0;
    for (QAbstractButton* b : buttons) {
        if (!core::has_pictograph(b->text()))
            continue;
        ++checked;
        EXPECT_FALSE(b->accessibleName().isEmpty()) << b->text().toStdString();
        EXPECT_FALSE(core::has_pictograph(b->accessibleName())) << b->accessibleName().toStdString();
        EXPECT_TRUE(b->accessibleName().contains(QRegularExpression("\\w{3}"))) << b->text().toStdString();
    }
    EXPECT_GE(checked, 8);
    EXPECT_EQ(root->findChild<QPushButton*>("search_clear")->accessibleName(), "Effacer la recherche");

    // The card says what a sighted user sees.
    QWidget* card = maillist::card_widget(0);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->accessibleName(),
              "Mail de Greffe du tribunal <greffe@tj-paris.fr>, sujet Convocation, date 21 décembre 2026 à 03:10, "
              "2 pièces jointes");   // opened at load: read
    EXPECT_EQ(card->findChild<QCheckBox*>("card_chk")->accessibleName(),
              "Sélectionner le mail de Greffe du tribunal <greffe@tj-paris.fr>");
    // The reading pane's parts.
    EXPECT_EQ(root->findChild<QWidget*>("reading_pane")->accessibleName(), "Lecture du mail");
    EXPECT_EQ(root->findChild<QPlainTextEdit*>("text_box")->accessibleName(), "Texte du mail");
    EXPECT_EQ(root->findChild<QLabel*>("var_de")->accessibleName(), "De : Greffe du tribunal <greffe@tj-paris.fr>");
    auto* list = root->findChild<QListWidget*>("attachment_list");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->accessibleName(), "Pièces jointes (2)");
    EXPECT_EQ(list->item(0)->data(Qt::AccessibleTextRole).toString(), "convocation.pdf");
}

// Every pictograph of the interface texts is drawn by one of the theme's fonts, and no
// keycap sequence (1️⃣: a digit and a box) is used.
TEST(InterfaceTexts, PictographsAreDrawable)
{
    const QStringList families{"DejaVu Sans", "Liberation Sans", "Noto Color Emoji"};
    for (const QString& f : families)
        ASSERT_TRUE(QFontDatabase::hasFamily(f)) << f.toStdString() << " is missing (see scripts/lib.sh)";
    std::vector<QFontMetrics> metrics;
    for (const QString& f : families)
        metrics.emplace_back(QFont(f));
    const QString src = QStringLiteral(BRIEVON_SOURCE_DIR "/src/");
    static const QRegularExpression literal(QStringLiteral(R"RX(QStringLiteral\("((?:[^"\\]|\\.)*)"\))RX"));
    QStringList missing;
    QDirIterator it(src, {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        for (auto m = literal.globalMatch(text); m.hasNext();) {
            const QString s = m.next().captured(1);
            if (s.contains(QChar(0x20E3)))
                missing << file.fileName().mid(src.size()) + ": keycap in \"" + s + "\"";
            for (char32_t c : s.toUcs4()) {
                if (c < 0x2000 || !core::has_pictograph(QString::fromUcs4(&c, 1)) || c == 0xFE0F || c == 0x200D)
                    continue;
                bool drawn = false;
                for (const QFontMetrics& fm : metrics)
                    drawn = drawn || fm.inFontUcs4(c);
                if (!drawn)
                    missing << file.fileName().mid(src.size()) + ": U+" + QString::number(uint(c), 16).toUpper();
            }
        }
    }
    EXPECT_TRUE(missing.isEmpty()) << missing.join('\n').toStdString();
}

}  // namespace
