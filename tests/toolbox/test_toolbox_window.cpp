#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <gtest/gtest.h>

#include "core/actions.h"
#include "core/app_state.h"
#include "core/dialogs.h"
#include "app/wiring.h"
#include "filing/step5.h"
#include "support/fixtures.h"
#include "support/scripted_dialogs.h"
#include "toolbox/toolbox_window.h"

using namespace brv;

namespace {

class ToolboxWindowTest : public test::PrivateHomeTest {
protected:
    void SetUp() override
    {
        test::PrivateHomeTest::SetUp();
        root_ = std::make_unique<QWidget>();
        root_->show();
        core::appState().rootWindow = root_.get();
        app::register_toolbox_actions(root_.get());
    }
    void TearDown() override
    {
        if (QWidget* w = toolbox::_boite_outils_win())
            w->close();
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        root_.reset();
        test::PrivateHomeTest::TearDown();
    }
    void open() { ASSERT_TRUE(core::actions().trigger(QString::fromLatin1(core::action::ouvrir_boite_outils))); }
    static int toolboxCount()
    {
        int n = 0;
        for (QWidget* w : QApplication::allWidgets())
            if (w->objectName() == QLatin1String("boite_outils"))
                ++n;
        return n;
    }
    static QPushButton* button(QWidget* win, const QString& text)
    {
        for (QPushButton* b : win->findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    std::unique_ptr<QWidget> root_;
};

TEST_F(ToolboxWindowTest, OneWindowAtATime)
{
    open();
    QWidget* win = toolbox::_boite_outils_win();
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(core::appState().toolboxWindow, win);
    EXPECT_EQ(win->windowTitle(), QStringLiteral("🧰 Boîte à outils — Documents"));
    EXPECT_EQ(win->size(), QSize(900, 650));
    EXPECT_EQ(win->minimumSize(), win->maximumSize());
    EXPECT_EQ(win->parentWidget(), root_.get());
    EXPECT_EQ(core::_ui_dialog_parent(), win);
    EXPECT_FALSE(win->isModal() || win->windowModality() != Qt::NonModal);

    win->showMinimized();
    open();
    EXPECT_EQ(toolbox::_boite_outils_win(), win);
    EXPECT_FALSE(win->isMinimized());
    EXPECT_EQ(toolboxCount(), 1);

    // "Fermer" clears the window; the next call makes a new one.
    QPointer<QWidget> first(win);
    button(win, QStringLiteral("Fermer"))->click();
    EXPECT_EQ(core::appState().toolboxWindow, nullptr);
    EXPECT_EQ(core::_ui_dialog_parent(), root_.get());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    open();
    ASSERT_NE(toolbox::_boite_outils_win(), nullptr);
    EXPECT_EQ(toolboxCount(), 1);

    // Closing by the window manager does the same.
    toolbox::_boite_outils_win()->close();
    EXPECT_EQ(core::appState().toolboxWindow, nullptr);
}

TEST_F(ToolboxWindowTest, CompressionNoteShowsAllItsLines)
{
    open();
    QWidget* win = toolbox::_boite_outils_win();
    ASSERT_NE(win, nullptr);
    QApplication::processEvents();
    auto* note = win->findChild<QLabel*>(QStringLiteral("note_compression"));
    ASSERT_NE(note, nullptr);
    EXPECT_LE(note->width(), 520);
    EXPECT_GE(note->height(), note->heightForWidth(note->width()));
    win->close();
}

TEST_F(ToolboxWindowTest, ToolButtonsInOrderAndRegisteredTools)
{
    open();
    QWidget* win = toolbox::_boite_outils_win();
    QStringList texts;
    for (QPushButton* b : win->findChildren<QPushButton*>())
        texts << b->text();
    EXPECT_EQ(texts, (QStringList{QStringLiteral("🧾 OCR fichier"), QStringLiteral("🗂️ OCR dossier(s)"),
                                  QStringLiteral("🔍 PDF cherchable"), QStringLiteral("🧾 Créer PDF"),
                                  QStringLiteral("📎 Compilation PDF"), QStringLiteral("🗜️ Compresser PDF"),
                                  QStringLiteral("📄 Décompiler un PDF"), QStringLiteral("📑 Pièces et bordereau"),
                                  QStringLiteral("Fermer")}));
    QStringList labels;
    for (QLabel* l : win->findChildren<QLabel*>())
        if (!l->text().isEmpty())
            labels << l->text();
    EXPECT_EQ(labels, (QStringList{QStringLiteral("📁 Traitement documents"), QStringLiteral("📄 PDF"),
                                   QStringLiteral("Compression locale sécurisée — Aucun document n'est envoyé en ligne.")}));
    // Without their handlers the three PDF tools are disabled.
    for (const char* t : {"🧾 Créer PDF", "📎 Compilation PDF", "🗜️ Compresser PDF"})
        EXPECT_FALSE(button(win, QString::fromUtf8(t))->isEnabled()) << t;
    button(win, QStringLiteral("Fermer"))->click();

    QStringList ran;
    for (const char* name : {core::action::toolbox_create_pdf, core::action::toolbox_compile, core::action::toolbox_compress})
        core::actions().add(QString::fromLatin1(name), [&ran, name] { ran << QString::fromLatin1(name); });
    open();
    win = toolbox::_boite_outils_win();
    for (const char* t : {"🧾 Créer PDF", "📎 Compilation PDF", "🗜️ Compresser PDF"}) {
        QPushButton* b = button(win, QString::fromUtf8(t));
        EXPECT_TRUE(b->isEnabled()) << t;
        b->click();
    }
    EXPECT_EQ(ran, (QStringList{QStringLiteral("toolbox_create_pdf"), QStringLiteral("toolbox_compile"),
                                QStringLiteral("toolbox_compress")}));
}

TEST_F(ToolboxWindowTest, ToolDialogsOpenOverTheToolbox)
{
    open();
    QWidget* win = toolbox::_boite_outils_win();
    test::ScriptedDialogs d;
    d.answerFile(std::nullopt).answerFile(std::nullopt).answerFolder(std::nullopt).answerFolder(std::nullopt);
    button(win, QStringLiteral("📄 Décompiler un PDF"))->click();
    button(win, QStringLiteral("🧾 OCR fichier"))->click();
    button(win, QStringLiteral("🗂️ OCR dossier(s)"))->click();
    button(win, QStringLiteral("📑 Pièces et bordereau"))->click();
    ASSERT_EQ(d.calls().size(), 4u);
    EXPECT_EQ(d.calls()[0].title, QStringLiteral("Choisir le PDF à décompiler"));
    EXPECT_EQ(d.calls()[1].title, QStringLiteral("Choisir un fichier pour OCR"));
    EXPECT_EQ(d.calls()[2].title, QStringLiteral("Choisir un dossier (racine) pour OCR dossier(s)"));
    EXPECT_EQ(d.calls()[3].title, QStringLiteral("Choisir le dossier de l'affaire"));
    for (const auto& c : d.calls())
        EXPECT_EQ(c.parent, win);
}

TEST_F(ToolboxWindowTest, ShowsBackgroundOcrProgress)
{
    open();
    QLabel* progress = toolbox::_boite_outils_win()->findChild<QLabel*>(QStringLiteral("ocr_progress"));
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(progress->isHidden());
    filing::etape5::progress_text().set(QStringLiteral("🔎 OCR : PDF 2 / 5 — b.pdf"));
    EXPECT_EQ(progress->text(), QStringLiteral("🔎 OCR : PDF 2 / 5 — b.pdf"));
    EXPECT_FALSE(progress->isHidden());
    filing::etape5::progress_text().set(QString());
    EXPECT_TRUE(progress->isHidden());
}

}  // namespace
