#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPointer>
#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <gtest/gtest.h>
#include <memory>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/progress.h"
#include "engines/pdf_pages.h"
#include "support/fixtures.h"
#include "support/pdf_fixtures.h"
#include "support/scripted_dialogs.h"
#include "toolbox/compile.h"

using namespace brv;
using brv::test::PrivateHomeTest;
using brv::test::ScriptedDialogs;

namespace {

class CompileTest : public PrivateHomeTest {
protected:
    QString pdf(const QString& name, const QString& label, int pages)
    {
        return writeFile(tmp() + "/" + name, test::makeTextPdf(label, pages));
    }
};

TEST_F(CompileTest, MergesAllPagesInOrderWithAFileTwice)
{
    const QString a = pdf("a.pdf", "A", 2), b = pdf("b.pdf", "B", 3);
    const QString dest = tmp() + "/out.pdf";
    toolbox::compile_pdfs({a, b, a}, dest);
    EXPECT_EQ(test::pdfPageTexts(dest), (QStringList{"A1", "A2", "B1", "B2", "B3", "A1", "A2"}));
}

TEST_F(CompileTest, DestinationThatIsASourceIsRebuiltNotLost)
{
    const QString a = pdf("a.pdf", "A", 1), b = pdf("b.pdf", "B", 1);
    toolbox::compile_pdfs({a, b}, a);
    EXPECT_EQ(test::pdfPageTexts(a), (QStringList{"A1", "B1"}));
}

TEST_F(CompileTest, MissingOrDamagedSourceWritesNothing)
{
    const QString a = pdf("a.pdf", "A", 1);
    const QString gone = pdf("gone.pdf", "G", 1);
    QFile::remove(gone);
    const QString bad = writeFile(tmp() + "/bad.pdf", "%PDF-1.4 not really");
    const QString keep = pdf("keep.pdf", "K", 1);
    const QByteArray before = readFile(keep);
    for (const QString& broken : {gone, bad}) {
        EXPECT_THROW(toolbox::compile_pdfs({a, broken}, tmp() + "/new.pdf"), std::exception);
        EXPECT_FALSE(QFileInfo::exists(tmp() + "/new.pdf"));
        EXPECT_THROW(toolbox::compile_pdfs({a, broken}, keep), std::exception);
        EXPECT_EQ(readFile(keep), before);
    }
}

TEST_F(CompileTest, SourcesAreCountedAndACancelWritesNothing)
{
    const QString a = pdf("a.pdf", "A", 2), b = pdf("b.pdf", "B", 1);
    // The merge counts each source joined, the last one once the document is written.
    std::vector<std::pair<int, int>> steps;
    engines::merge_pdfs({a, b, a}, [&](int done, int total) { steps.emplace_back(done, total); });
    EXPECT_EQ(steps, (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));
    // An exception from the count ends the merge.
    EXPECT_THROW(engines::merge_pdfs({a, b, a}, [](int done, int) {
                     if (done == 1)
                         throw toolbox::CompilationCancelled();
                 }),
                 toolbox::CompilationCancelled);

    core::JobProgress progress;
    toolbox::compile_pdfs({a, b, a}, tmp() + "/out.pdf", toolbox::ExistingDestination::Replace, &progress);
    const core::JobProgress::Snapshot s = progress.take();
    EXPECT_EQ(s.done, 3);
    EXPECT_EQ(s.total, 3);
    EXPECT_EQ(test::pdfPageTexts(tmp() + "/out.pdf"), (QStringList{"A1", "A2", "B1", "A1", "A2"}));

    // "Annuler": neither a new file nor a replaced one, and nothing left beside them.
    const QString keep = pdf("keep.pdf", "K", 1);
    const QByteArray before = readFile(keep);
    const QStringList entries = QDir(tmp()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    core::JobProgress cancelled;
    cancelled.requestCancel();
    EXPECT_THROW(toolbox::compile_pdfs({a, b}, tmp() + "/annule.pdf", toolbox::ExistingDestination::Replace, &cancelled),
                 toolbox::CompilationCancelled);
    EXPECT_THROW(toolbox::compile_pdfs({a, b}, keep, toolbox::ExistingDestination::Replace, &cancelled),
                 toolbox::CompilationCancelled);
    EXPECT_EQ(readFile(keep), before);
    EXPECT_EQ(QDir(tmp()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), entries);
}

TEST_F(CompileTest, EmptyOrFakeSourcesAreNamedInFrenchAndWriteNothing)
{
    const QString a = pdf("a.pdf", "A", 1);
    const struct {
        const char* name;
        QByteArray content;
        QString error;
    } cases[] = {
        {"vide.pdf", {}, "Le fichier « vide.pdf » est vide ou n'est pas un PDF."},
        {"texte.pdf", "bonjour", "Le fichier « texte.pdf » est vide ou n'est pas un PDF."},
        {"abime.pdf", "%PDF-1.4 rien", "Le PDF « abime.pdf » est endommagé ou n'est pas un PDF valide."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString src = writeFile(tmp() + "/" + c.name, c.content);
        try {
            toolbox::compile_pdfs({a, src}, tmp() + "/sortie.pdf");
            ADD_FAILURE() << "no error";
        } catch (const core::UserError& e) {
            EXPECT_EQ(e.text(), c.error);  // the library's own words only in the details
        }
        EXPECT_FALSE(QFileInfo::exists(tmp() + "/sortie.pdf"));
    }
}

struct Window {
    std::unique_ptr<QWidget> w{toolbox::ouvrir_compilation_pdf()};
    QListWidget* list() { return w->findChild<QListWidget*>("liste"); }
    void click(const char* name) { w->findChild<QPushButton*>(name)->click(); }
    QStringList rows()
    {
        QStringList r;
        for (int i = 0; i < list()->count(); ++i)
            r << QFileInfo(list()->item(i)->text()).fileName();
        return r;
    }
};

TEST_F(CompileTest, WindowOrdersRowsAndCompiles)
{
    const QString a = pdf("a.pdf", "A", 1), b = pdf("b.pdf", "B", 1), c = pdf("c.pdf", "C", 1);
    ScriptedDialogs dlg;
    Window win;
    EXPECT_EQ(win.w->windowTitle(), "📎 Compilation PDF — Sélection & ordre");

    dlg.expectBox("info");
    win.click("compiler");
    ASSERT_EQ(dlg.callsOf("info").size(), 1u);
    EXPECT_EQ(dlg.callsOf("info")[0].text, "Aucun PDF sélectionné.");

    dlg.answerFiles({a, b, c});
    win.click("ajouter");
    EXPECT_EQ(win.rows(), (QStringList{"a.pdf", "b.pdf", "c.pdf"}));
    win.click("monter");  // no selection: nothing
    EXPECT_EQ(win.rows(), (QStringList{"a.pdf", "b.pdf", "c.pdf"}));
    win.list()->setCurrentRow(0);
    win.click("monter");  // first row: nothing
    EXPECT_EQ(win.rows(), (QStringList{"a.pdf", "b.pdf", "c.pdf"}));
    win.click("descendre");
    EXPECT_EQ(win.rows(), (QStringList{"b.pdf", "a.pdf", "c.pdf"}));
    EXPECT_EQ(win.list()->currentRow(), 1);
    win.list()->setCurrentRow(2);
    win.click("descendre");  // last row: nothing
    win.click("supprimer");  // removing the last selects the new last
    EXPECT_EQ(win.rows(), (QStringList{"b.pdf", "a.pdf"}));
    EXPECT_EQ(win.list()->currentRow(), 1);

    dlg.answerSave(tmp() + "/COMPILATION");
    win.click("compiler");
    ASSERT_EQ(dlg.callsOf("info").size(), 2u);
    EXPECT_EQ(dlg.callsOf("info")[1].title, "Compilation PDF");
    EXPECT_EQ(dlg.callsOf("info")[1].text, "PDF généré ✅\n\n" + tmp() + "/COMPILATION.pdf");
    EXPECT_EQ(test::pdfPageTexts(tmp() + "/COMPILATION.pdf"), (QStringList{"B1", "A1"}));
    EXPECT_EQ(win.rows().size(), 2);  // the list stays

    QFile::remove(a);
    dlg.answerSave(tmp() + "/x.pdf");
    win.click("compiler");
    ASSERT_EQ(dlg.callsOf("error").size(), 1u);
    EXPECT_EQ(dlg.callsOf("error")[0].title, "Compilation PDF");
    EXPECT_FALSE(QFileInfo::exists(tmp() + "/x.pdf"));

    Q_EMIT win.list()->itemDoubleClicked(win.list()->item(1));
    ASSERT_EQ(dlg.callsOf("error").size(), 2u);
    EXPECT_EQ(dlg.callsOf("error")[1].text, "Fichier introuvable :\n" + QFileInfo(a).absoluteFilePath());
    Q_EMIT win.list()->itemDoubleClicked(win.list()->item(0));
    ASSERT_EQ(dlg.callsOf("open").size(), 1u);
}

}  // namespace

TEST_F(CompileTest, EscapeAsksBeforeForgettingTheList)
{
    const QString a = pdf("a.pdf", "A", 1);
    ScriptedDialogs dlg;
    auto escape = [](QWidget* w) {
        QKeyEvent ev(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(w, &ev);
    };
    // An empty list: Escape closes at once.
    QPointer<QWidget> empty = toolbox::ouvrir_compilation_pdf();
    escape(empty);
    QApplication::processEvents();
    EXPECT_TRUE(!empty || !empty->isVisible());
    EXPECT_TRUE(dlg.callsOf("yesno").empty());
    delete empty.data();

    QPointer<QWidget> w = toolbox::ouvrir_compilation_pdf();
    dlg.answerFiles({a});
    w->findChild<QPushButton*>("ajouter")->click();
    dlg.answerYesNo(false);
    escape(w);
    ASSERT_EQ(dlg.callsOf("yesno").size(), 1u);
    EXPECT_EQ(dlg.callsOf("yesno")[0].title, "Fermer");
    EXPECT_EQ(dlg.callsOf("yesno")[0].text, "Fermer la compilation ?\n\nLa liste des PDF et leur ordre seront perdus.");
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->findChild<QListWidget*>("liste")->count(), 1);
    dlg.answerYesNo(true);
    escape(w);
    QApplication::processEvents();
    EXPECT_TRUE(!w || !w->isVisible());
    delete w.data();
}

