// The production dialogs (not the scripted ones): French buttons and labels on Qt's own
// prompt and chooser, and choosers that open in the user's home folder rather than in
// the process's working folder.
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

#include "core/app_state.h"
#include "core/dialogs.h"
#include "support/fixtures.h"

using namespace brv;
using brv::test::PrivateHomeTest;

namespace {

class StockDialogsTest : public PrivateHomeTest {
protected:
    void SetUp() override
    {
        PrivateHomeTest::SetUp();
        core::setDialogs(nullptr);   // the production dialogs
        ASSERT_NE(QDir::currentPath(), QDir(home()).absolutePath());
    }

    // Runs `check` on the next modal window that shows; a timer keeps looking meanwhile.
    void onModal(std::function<void(QWidget*)> check)
    {
        auto* t = new QTimer;
        t->setInterval(20);
        QObject::connect(t, &QTimer::timeout, t, [t, check] {
            if (QWidget* w = QApplication::activeModalWidget(); w && w->isVisible()) {
                t->stop();
                t->deleteLater();
                check(w);
            }
        });
        t->start();
    }
};

QStringList buttonTexts(QWidget* w)
{
    QStringList out;
    for (QPushButton* b : w->findChildren<QPushButton*>())
        if (b->isVisible())
            out << b->text().remove(QLatin1Char('&'));
    return out;
}

TEST_F(StockDialogsTest, TextPromptHasFrenchButtons)
{
    QStringList texts;
    QString title;
    onModal([&](QWidget* w) {
        title = w->windowTitle();
        texts = buttonTexts(w);
        qobject_cast<QDialog*>(w)->reject();
    });
    EXPECT_FALSE(core::dialogs().askText(nullptr, "Renommer", "Nouveau nom :", "a.pdf").has_value());
    EXPECT_EQ(title, "Renommer");
    EXPECT_TRUE(texts.contains("Annuler")) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains("OK")) << texts.join('|').toStdString();
    EXPECT_FALSE(texts.contains("Cancel"));
}

TEST_F(StockDialogsTest, TextPromptReturnsTheTypedText)
{
    onModal([](QWidget* w) {
        auto* dlg = qobject_cast<QInputDialog*>(w);
        ASSERT_NE(dlg, nullptr);
        EXPECT_EQ(dlg->textValue(), "a.pdf");
        dlg->setTextValue("contrat");
        dlg->accept();
    });
    EXPECT_EQ(core::dialogs().askText(nullptr, "Renommer", "Nouveau nom :", "a.pdf"), std::optional<QString>("contrat"));
}

TEST_F(StockDialogsTest, FolderChooserOpensInHomeWithFrenchLabels)
{
    QString dir, reject, accept;
    onModal([&](QWidget* w) {
        auto* fd = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(fd, nullptr);
        dir = fd->directory().absolutePath();
        reject = fd->labelText(QFileDialog::Reject);
        accept = fd->labelText(QFileDialog::Accept);
        fd->reject();
    });
    EXPECT_EQ(core::dialogs().chooseFolder(nullptr, "Choisir le dossier principal du cabinet"), QString());
    EXPECT_EQ(dir, QDir(home()).absolutePath());
    EXPECT_EQ(reject, "Annuler");
    EXPECT_EQ(accept, "Choisir");
}

TEST_F(StockDialogsTest, FileChoosersKeepAGivenFolder)
{
    const QString given = QDir(tmp()).absolutePath();
    QString dir;
    onModal([&](QWidget* w) {
        auto* fd = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(fd, nullptr);
        dir = fd->directory().absolutePath();
        fd->reject();
    });
    EXPECT_TRUE(core::dialogs().chooseFiles(nullptr, "Choisir des fichiers PDF", given, "PDF (*.pdf)").isEmpty());
    EXPECT_EQ(dir, given);
}

TEST_F(StockDialogsTest, ProposedSaveNameLandsInHomeNotInTheWorkingFolder)
{
    onModal([](QWidget* w) {
        auto* fd = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(fd, nullptr);
        EXPECT_EQ(fd->labelText(QFileDialog::Accept), "Enregistrer");
        QMetaObject::invokeMethod(fd, "accept");
    });
    const QString out = core::dialogs().saveFile(nullptr, "Enregistrer le PDF compilé", "COMPILATION.pdf", "PDF (*.pdf)");
    EXPECT_EQ(out, QDir(home()).absoluteFilePath("COMPILATION.pdf"));
}

TEST_F(StockDialogsTest, ChoosersOpenInTheFirmsMainFolderWhenOneIsSet)
{
    const QString main = QDir(home()).filePath(QStringLiteral("Desktop/Cabinet"));
    ASSERT_TRUE(QDir().mkpath(main));
    core::appState().dossier_racine_pj = main;
    QString dir;
    onModal([&](QWidget* w) {
        auto* fd = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(fd, nullptr);
        dir = fd->directory().absolutePath();
        fd->reject();
    });
    EXPECT_EQ(core::dialogs().chooseFile(nullptr, "Choisir un PDF à OCRiser", QString(), "PDF (*.pdf)"), QString());
    EXPECT_EQ(dir, QDir(main).absolutePath());

    onModal([](QWidget* w) { QMetaObject::invokeMethod(qobject_cast<QFileDialog*>(w), "accept"); });
    EXPECT_EQ(core::dialogs().saveFile(nullptr, "Enregistrer le PDF compilé", "COMPILATION.pdf", "PDF (*.pdf)"),
              QDir(main).absoluteFilePath("COMPILATION.pdf"));

    // A main folder that has gone away: the home folder again.
    core::appState().dossier_racine_pj = QDir(home()).filePath(QStringLiteral("Desktop/Parti"));
    onModal([&](QWidget* w) {
        dir = qobject_cast<QFileDialog*>(w)->directory().absolutePath();
        qobject_cast<QFileDialog*>(w)->reject();
    });
    core::dialogs().chooseFolder(nullptr, "Choisir le dossier principal du cabinet");
    EXPECT_EQ(dir, QDir(home()).absolutePath());
    core::appState().dossier_racine_pj.clear();
}

// A tool window (not a dialog) is placed over the middle of its parent, inside the screen,
// instead of wherever the window manager puts it; dialogs keep centring themselves.
TEST_F(StockDialogsTest, NewToolWindowIsCentredOverItsParentAndStaysOnScreen)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget root;
    root.setGeometry(screen.left() + 40, screen.top() + 40, 400, 300);
    root.show();
    core::appState().rootWindow = &root;

    auto* tool = new QWidget;
    tool->setFixedSize(200, 100);
    core::_modal_focus(tool, &root, /*grab=*/false);
    EXPECT_EQ(tool->parentWidget(), &root);
    EXPECT_LE((tool->frameGeometry().center() - root.frameGeometry().center()).manhattanLength(), 4);

    root.move(screen.right() - 150, screen.bottom() - 150);
    auto* big = new QWidget;
    big->setFixedSize(300, 250);
    core::_modal_focus(big, &root, /*grab=*/false);
    EXPECT_TRUE(screen.contains(QRect(big->pos(), big->size()))) << big->pos().x() << "," << big->pos().y();

    QDialog dlg;
    core::_modal_focus(&dlg, &root, /*grab=*/false);
    EXPECT_FALSE(dlg.testAttribute(Qt::WA_Moved));
    core::appState().rootWindow = nullptr;
}

}  // namespace
