#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QPointer>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <vips/vips8>

#include "core/app_state.h"
#include "engines/ocr_pages.h"
#include "engines/pdf_pages.h"
#include "engines/pdf_writer.h"
#include "engines/poppler.h"
#include "engines/rgb_image.h"
#include "filing/step5.h"
#include "filing/test_step5_pages.h"
#include "support/fixtures.h"
#include "support/scripted_dialogs.h"
#include "toolbox/ocr_tools.h"

using namespace brv;
using toolbox::OcrResultWindow;

namespace {

const QString kRule80 = QString(80, u'=');

class OcrToolsTest : public test::PrivateHomeTest {
protected:
    void SetUp() override
    {
        test::PrivateHomeTest::SetUp();
        root_ = std::make_unique<QWidget>();
        core::appState().rootWindow = root_.get();
    }
    void TearDown() override
    {
        EXPECT_TRUE(filing::etape5::wait_idle(120000));
        for (OcrResultWindow* w : resultWindows())
            delete w;
        root_.reset();
        test::PrivateHomeTest::TearDown();
    }
    static std::vector<OcrResultWindow*> resultWindows()
    {
        std::vector<OcrResultWindow*> out;
        for (QWidget* w : QApplication::allWidgets())
            if (auto* r = qobject_cast<OcrResultWindow*>(w))
                out.push_back(r);
        return out;
    }
    QString mkdir(const QString& rel)
    {
        const QString p = QDir(tmp()).filePath(rel);
        QDir().mkpath(p);
        return p;
    }
    // A small PNG image of one line of text (rendered at 200 dpi), or a blank one.
    QString textImage(const QString& path, const QString& line)
    {
        engines::PdfWriter pdf;
        pdf.setFont(QStringLiteral("Helvetica"), 20);
        pdf.addPage(420, 90);
        if (!line.isEmpty())
            pdf.drawText(20, 40, line);
        const QString src = writeFile(tmp() + QStringLiteral("/image_source.pdf"), pdf.toBytes());
        const auto images = engines::pdf_to_images_poppler(src, 200);
        return writeFile(path, engines::encode_png(images.at(0)));
    }
    // A TIFF of several pages, one line of text each.
    QString multiPageTiff(const QString& path, const QStringList& lines)
    {
        std::vector<vips::VImage> pages;
        for (const QString& l : lines)
            pages.push_back(vips::VImage::new_from_file(QFile::encodeName(textImage(tmp() + QStringLiteral("/p.png"), l)).constData())
                                .copy_memory());
        vips::VImage all = vips::VImage::arrayjoin(pages, vips::VImage::option()->set("across", 1));
        all.set("page-height", pages.front().height());
        all.tiffsave(QFile::encodeName(path).constData());
        return path;
    }
    static QString header(const QString& folderName, const QString& rel)
    {
        return QStringLiteral("\n") + kRule80 + QStringLiteral("\nDOSSIER: ") + folderName + QStringLiteral(" | FICHIER: ") + rel
               + QStringLiteral("\n") + kRule80 + QStringLiteral("\n");
    }
    std::unique_ptr<QWidget> root_;
};

TEST_F(OcrToolsTest, FolderTextWithADamagedFile)
{
    const QString dir = mkdir(QStringLiteral("Pièces"));
    textImage(dir + QStringLiteral("/b.png"), QStringLiteral("Courrier BRAVO"));
    writeFile(dir + QStringLiteral("/A_photo.JPG"), "pas une image");
    writeFile(dir + QStringLiteral("/notes.txt"), "ignoré");
    textImage(dir + QStringLiteral("/sous/c.png"), QStringLiteral("Facture CHARLIE"));

    const auto [text, failures] = toolbox::_ocr_collect_text_for_folder(dir);
    EXPECT_EQ(failures, 1);
    const qsizetype h1 = text.indexOf(header(QStringLiteral("Pièces"), QStringLiteral("A_photo.JPG")));
    const qsizetype err = text.indexOf(QStringLiteral("\n[ERREUR OCR] "));
    const qsizetype h2 = text.indexOf(header(QStringLiteral("Pièces"), QStringLiteral("b.png")));
    const qsizetype bravo = text.indexOf(QStringLiteral("BRAVO"));
    const qsizetype h3 = text.indexOf(header(QStringLiteral("Pièces"), QStringLiteral("sous/c.png")));
    const qsizetype charlie = text.indexOf(QStringLiteral("CHARLIE"));
    EXPECT_EQ(h1, 0) << text.toStdString();
    EXPECT_TRUE(err > h1 && h2 > err && bravo > h2 && h3 > bravo && charlie > h3) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("notes.txt")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("\n")));

    // Through the tool, on a folder without subfolders: the result window and the warning
    // with the count.
    const QString flat = mkdir(QStringLiteral("Plat"));
    QFile::copy(dir + QStringLiteral("/b.png"), flat + QStringLiteral("/b.png"));
    QFile::copy(dir + QStringLiteral("/A_photo.JPG"), flat + QStringLiteral("/A_photo.JPG"));
    test::ScriptedDialogs d;
    d.answerFolder(flat);
    toolbox::ocr_dossier_s();
    const auto windows = resultWindows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0]->windowTitle(), QStringLiteral("🗂️ OCR dossier(s) — Plat"));
    EXPECT_EQ(windows[0]->baseName(), QStringLiteral("OCR_Plat"));
    const QString shown = windows[0]->textArea()->toPlainText();
    EXPECT_TRUE(shown.startsWith(header(QStringLiteral("Plat"), QStringLiteral("A_photo.JPG")) + QStringLiteral("\n[ERREUR OCR] ")))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("BRAVO")));
    EXPECT_EQ(windows[0]->parentWidget(), root_.get());
    const auto warnings = d.callsOf(QStringLiteral("warning"));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].title, QStringLiteral("OCR"));
    EXPECT_EQ(warnings[0].text, QStringLiteral("OCR terminé avec 1 erreur(s). Voir le texte pour les détails."));
}

TEST_F(OcrToolsTest, PdfFolderShortcut)
{
    const QString withPdf = mkdir(QStringLiteral("AvecPdf"));
    writeFile(withPdf + QStringLiteral("/a.pdf"), "x");
    writeFile(withPdf + QStringLiteral("/img.png"), "x");
    const QString caseDir = mkdir(QStringLiteral("Affaire"));
    writeFile(caseDir + QStringLiteral("/PDF/b.PDF"), "x");
    writeFile(caseDir + QStringLiteral("/c.pdf"), "x");
    const QString onlyOcr = mkdir(QStringLiteral("DejaFait"));
    writeFile(onlyOcr + QStringLiteral("/PDF/a_OCR.pdf"), "x");
    const QString none = mkdir(QStringLiteral("Rien"));
    writeFile(none + QStringLiteral("/x.txt"), "x");
    writeFile(none + QStringLiteral("/y.docx"), "x");

    EXPECT_EQ(toolbox::_ocr_pdf_folder_shortcut(withPdf), withPdf);
    EXPECT_EQ(toolbox::_ocr_pdf_folder_shortcut(caseDir), caseDir + QStringLiteral("/PDF"));
    EXPECT_EQ(toolbox::_ocr_pdf_folder_shortcut(onlyOcr), std::nullopt);
    EXPECT_EQ(toolbox::_ocr_pdf_folder_shortcut(none), std::nullopt);

    test::ScriptedDialogs d;
    // A folder holding a.pdf goes to step 5 (in the background) and opens no result window.
    d.answerFolder(withPdf);
    toolbox::ocr_dossier_s();
    ASSERT_EQ(d.calls().size(), 2u);
    EXPECT_EQ(d.calls()[1].title, QStringLiteral("Étape 5 (OCR)"));
    EXPECT_TRUE(d.calls()[1].text.startsWith(QStringLiteral("OCR lancé ✅")));
    ASSERT_TRUE(filing::etape5::wait_idle(60000));
    EXPECT_TRUE(d.calls().back().text.endsWith(QStringLiteral("\n\nDossier :\n") + QDir::cleanPath(tmp() + QStringLiteral("/OCR"))))
        << d.calls().back().text.toStdString();
    EXPECT_TRUE(resultWindows().empty());

    // Only .txt and .docx files: nothing to read.
    d.clear();
    d.answerFolder(none);
    toolbox::ocr_dossier_s();
    ASSERT_EQ(d.calls().size(), 2u);
    EXPECT_EQ(d.calls()[1].kind, QStringLiteral("info"));
    EXPECT_EQ(d.calls()[1].title, QStringLiteral("OCR"));
    EXPECT_EQ(d.calls()[1].text, QStringLiteral("Aucun fichier (png/jpg/jpeg/pdf) trouvé dans ce dossier."));

    // A "PDF" subfolder holding only an OCR output: the selection window, cancelled.
    d.clear();
    d.answerFolder(onlyOcr).answerExec([](QDialog* dlg) {
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("🗂️ OCR dossier(s) — choisir 1 ou plusieurs dossiers"));
        auto* sel = qobject_cast<toolbox::OcrFolderSelection*>(dlg);
        EXPECT_NE(sel, nullptr);
        if (sel) {
            EXPECT_EQ(sel->list()->count(), 2);
            EXPECT_EQ(sel->list()->item(0)->text(), QStringLiteral("[RACINE] DejaFait"));
            EXPECT_EQ(sel->list()->item(1)->text(), QStringLiteral("PDF"));
        }
        dlg->reject();
        return int(QDialog::Rejected);
    });
    toolbox::ocr_dossier_s();
    EXPECT_TRUE(resultWindows().empty());
}

TEST_F(OcrToolsTest, SelectionOfSeveralFolders)
{
    const QString root = mkdir(QStringLiteral("Racine"));
    textImage(root + QStringLiteral("/b/scan.png"), QStringLiteral("Lettre DELTA"));
    mkdir(QStringLiteral("Racine/Alpha"));
    writeFile(root + QStringLiteral("/Alpha/lisez.txt"), "x");

    test::ScriptedDialogs d;
    std::vector<test::ScriptedDialogs::Call> during;
    d.answerFolder(root).answerExec([&](QDialog* dlg) {
        auto* sel = qobject_cast<toolbox::OcrFolderSelection*>(dlg);
        EXPECT_NE(sel, nullptr);
        if (!sel)
            return int(QDialog::Rejected);
        QListWidget* list = sel->list();
        EXPECT_EQ(list->count(), 3);
        EXPECT_EQ(list->item(0)->text(), QStringLiteral("[RACINE] Racine"));
        EXPECT_EQ(list->item(1)->text(), QStringLiteral("Alpha"));
        EXPECT_EQ(list->item(2)->text(), QStringLiteral("b"));
        EXPECT_TRUE(list->item(0)->isSelected());
        // Nothing selected, then a folder without images: the window stays.
        list->clearSelection();
        sel->lancerOcr();
        list->item(1)->setSelected(true);
        sel->lancerOcr();
        EXPECT_EQ(sel->result(), int(QDialog::Rejected));
        during = d.calls();
        // The root together with its subfolder "b": b's image is read twice.
        list->clearSelection();
        list->item(0)->setSelected(true);
        list->item(2)->setSelected(true);
        sel->lancerOcr();
        return sel->result();
    });
    toolbox::ocr_dossier_s();
    ASSERT_EQ(during.size(), 4u);
    EXPECT_EQ(during[2].text, QStringLiteral("Aucun dossier sélectionné."));
    EXPECT_EQ(during[3].text, QStringLiteral("Aucun fichier (png/jpg/jpeg/pdf) trouvé dans la sélection."));
    const auto windows = resultWindows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0]->windowTitle(), QStringLiteral("🗂️ OCR dossier(s) — Racine"));
    EXPECT_EQ(windows[0]->baseName(), QStringLiteral("OCR_MULTI_Racine"));
    const QString text = windows[0]->textArea()->toPlainText();
    const QString banner = QString(100, u'#');
    EXPECT_TRUE(text.startsWith(QStringLiteral("\n") + banner + QStringLiteral("\nDOSSIER OCR : ") + root + QStringLiteral("\n") + banner
                                + QStringLiteral("\n") + header(QStringLiteral("Racine"), QStringLiteral("b/scan.png"))))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nDOSSIER OCR : ") + root + QStringLiteral("/b\n") + banner + QStringLiteral("\n")
                              + header(QStringLiteral("b"), QStringLiteral("scan.png"))));
    EXPECT_EQ(text.count(QStringLiteral("DELTA")), 2) << text.toStdString();
    EXPECT_TRUE(d.callsOf(QStringLiteral("warning")).empty());
}

TEST_F(OcrToolsTest, OneFileTool)
{
    const QString pdf = writeFile(tmp() + QStringLiteral("/trois.pdf"),
                                  test::scanPdf({{QStringLiteral("Page ECHO")}, {QStringLiteral("Page FOXTROT")},
                                                 {QStringLiteral("Page GOLF")}},
                                                tmp()));
    const QString blank = textImage(tmp() + QStringLiteral("/blanc.png"), QString());
    const QString broken = writeFile(tmp() + QStringLiteral("/casse.png"), "pas une image");
    const QString fax = multiPageTiff(tmp() + QStringLiteral("/fax.tif"), {QStringLiteral("Page HOTEL"), QStringLiteral("Page INDIA")});
    test::ScriptedDialogs d;
    d.answerFile(pdf).answerFile(blank).answerFile(broken).answerFile(fax).answerFile(std::nullopt);
    toolbox::ocr_fichier();
    toolbox::ocr_fichier();
    toolbox::ocr_fichier();
    toolbox::ocr_fichier();
    toolbox::ocr_fichier();
    EXPECT_EQ(d.callsOf(QStringLiteral("file")).at(0).title, QStringLiteral("Choisir un fichier pour OCR"));
    const auto errors = d.callsOf(QStringLiteral("error"));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].title, QStringLiteral("OCR"));
    EXPECT_TRUE(errors[0].text.startsWith(QStringLiteral("Erreur OCR : "))) << errors[0].text.toStdString();

    auto windows = resultWindows();
    ASSERT_EQ(windows.size(), 3u);
    // Every page of a multi-page image is read, each under its page mark.
    const auto ofFax = std::find_if(windows.begin(), windows.end(),
                                    [](OcrResultWindow* w) { return w->textArea()->toPlainText().contains(QStringLiteral("HOTEL")); });
    ASSERT_NE(ofFax, windows.end());
    const QString ft = (*ofFax)->textArea()->toPlainText();
    EXPECT_TRUE(ft.startsWith(QStringLiteral("\n--- PAGE 1 ---\n"))) << ft.toStdString();
    EXPECT_GT(ft.indexOf(QStringLiteral("INDIA")), ft.indexOf(QStringLiteral("\n--- PAGE 2 ---\n"))) << ft.toStdString();
    windows.erase(ofFax);
    OcrResultWindow* ofPdf = windows[0]->textArea()->toPlainText().contains(QStringLiteral("PAGE")) ? windows[0] : windows[1];
    OcrResultWindow* ofBlank = ofPdf == windows[0] ? windows[1] : windows[0];
    EXPECT_EQ(ofPdf->windowTitle(), QStringLiteral("🧾 Résultat OCR"));
    EXPECT_TRUE(ofPdf->baseName().isEmpty());
    const QString t = ofPdf->textArea()->toPlainText();
    const qsizetype p1 = t.indexOf(QStringLiteral("\n--- PAGE 1 ---\n")), p2 = t.indexOf(QStringLiteral("\n--- PAGE 2 ---\n")),
                    p3 = t.indexOf(QStringLiteral("\n--- PAGE 3 ---\n"));
    EXPECT_EQ(p1, 0);
    EXPECT_TRUE(p2 > t.indexOf(QStringLiteral("ECHO")) && t.indexOf(QStringLiteral("FOXTROT")) > p2 && p3 > p2
                && t.indexOf(QStringLiteral("GOLF")) > p3)
        << t.toStdString();
    EXPECT_EQ(ofBlank->textArea()->toPlainText(), QStringLiteral("[Aucun texte détecté]"));

    // Saving what the text area holds; no name proposed for this tool.
    const QString txt = tmp() + QStringLiteral("/sans_extension");
    d.answerSave(txt);
    ofBlank->enregistrerTxt();
    EXPECT_EQ(d.callsOf(QStringLiteral("save")).back().title, QStringLiteral("Enregistrer le résultat OCR (TXT)"));
    EXPECT_TRUE(d.callsOf(QStringLiteral("save")).back().text.isEmpty());
    EXPECT_EQ(readFile(txt + QStringLiteral(".txt")), QByteArray("[Aucun texte détecté]"));
    EXPECT_EQ(d.calls().back().title, QStringLiteral("Enregistrer"));
    EXPECT_EQ(d.calls().back().text, QStringLiteral("TXT enregistré ✅\n") + txt + QStringLiteral(".txt"));
}

TEST_F(OcrToolsTest, ResultWindowSaveAndExport)
{
    test::ScriptedDialogs d;
    OcrResultWindow* w = toolbox::_show_ocr_result_window(QStringLiteral("Titre"), QStringLiteral("brut"));
    EXPECT_EQ(w->baseName(), QStringLiteral("OCR_RESULT"));
    EXPECT_EQ(w->size(), QSize(900, 650));
    EXPECT_EQ(w->minimumSize(), QSize(800, 550));
    EXPECT_FALSE(w->isModal());

    // Empty content: nothing asked.
    w->textArea()->setPlainText(QStringLiteral("  \n "));
    w->enregistrerTxt();
    w->exporterPdf();
    ASSERT_EQ(d.calls().size(), 2u);
    EXPECT_EQ(d.calls()[0].title, QStringLiteral("Enregistrer"));
    EXPECT_EQ(d.calls()[0].text, QStringLiteral("Aucun texte à enregistrer."));
    EXPECT_EQ(d.calls()[1].title, QStringLiteral("Export PDF"));
    EXPECT_EQ(d.calls()[1].text, QStringLiteral("Aucun texte à exporter."));

    // An edited text of 54 lines, one of 300 characters: saved and exported as edited.
    QStringList lines;
    lines << QString(120, u'i') + QString(180, u'j');
    for (int i = 2; i <= 54; ++i)
        lines << QStringLiteral("ligne %1 éditée").arg(i);
    const QString content = lines.join(QLatin1Char('\n'));
    w->textArea()->setPlainText(QStringLiteral("\n\n") + content + QStringLiteral("\n  "));
    const QString txt = tmp() + QStringLiteral("/r.txt"), pdf = tmp() + QStringLiteral("/r.pdf");
    writeFile(txt, "ancien");
    d.clear();
    d.answerSave(txt).answerSave(pdf);
    w->enregistrerTxt();
    w->exporterPdf();
    EXPECT_EQ(d.callsOf(QStringLiteral("save")).at(0).text, QStringLiteral("OCR_RESULT.txt"));
    EXPECT_EQ(d.callsOf(QStringLiteral("save")).at(1).text, QStringLiteral("OCR_RESULT.pdf"));
    EXPECT_EQ(d.callsOf(QStringLiteral("save")).at(1).title, QStringLiteral("Exporter le résultat OCR (PDF)"));
    EXPECT_EQ(QString::fromUtf8(readFile(txt)), content);
    EXPECT_EQ(d.calls().back().title, QStringLiteral("Export PDF"));
    EXPECT_EQ(d.calls().back().text, QStringLiteral("PDF exporté ✅\n") + pdf);
    EXPECT_EQ(engines::pdf_page_count(pdf), 2);
    // The 300 characters wrap over three lines of at most 120: none is lost.
    const QString page1 = test::pdfText(pdf, 1);
    EXPECT_TRUE(page1.contains(QString(120, u'i') + QStringLiteral("\n") + QString(120, u'j') + QStringLiteral("\n") +
                               QString(60, u'j') + QStringLiteral("\nligne 2 éditée")))
        << page1.toStdString();
    EXPECT_TRUE(page1.contains(QStringLiteral("ligne 51 éditée")));
    EXPECT_FALSE(page1.contains(QStringLiteral("ligne 52 éditée")));
    EXPECT_TRUE(test::pdfText(pdf, 2).contains(QStringLiteral("ligne 54 éditée")));

    // A destination that cannot be written.
    const QString blocker = writeFile(tmp() + QStringLiteral("/fichier"), "x");
    d.clear();
    d.answerSave(blocker + QStringLiteral("/sous/r.pdf"));
    w->exporterPdf();
    ASSERT_EQ(d.callsOf(QStringLiteral("error")).size(), 1u);
    EXPECT_EQ(d.callsOf(QStringLiteral("error"))[0].title, QStringLiteral("Export PDF"));
    EXPECT_TRUE(d.callsOf(QStringLiteral("error"))[0].text.startsWith(QStringLiteral("Erreur export PDF : ")));
}

}  // namespace

TEST_F(OcrToolsTest, EscapeAsksBeforeLosingEditedText)
{
    test::ScriptedDialogs d;
    auto escape = [](QWidget* w) {
        QKeyEvent ev(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(w, &ev);
    };
    // Not edited: Escape closes without a question.
    QPointer<OcrResultWindow> w = toolbox::_show_ocr_result_window(QStringLiteral("Titre"), QStringLiteral("texte OCR"));
    escape(w);
    QApplication::processEvents();
    EXPECT_TRUE(!w || !w->isVisible());
    EXPECT_TRUE(d.callsOf("yesno").empty());
    delete w.data();

    // Edited: Escape asks; "Non" keeps the window and the text, "Oui" closes.
    w = toolbox::_show_ocr_result_window(QStringLiteral("Titre"), QStringLiteral("texte OCR"));
    w->textArea()->textCursor().insertText(QStringLiteral("corrigé "));
    d.answerYesNo(false);
    escape(w);
    ASSERT_EQ(d.callsOf("yesno").size(), 1u);
    EXPECT_EQ(d.callsOf("yesno")[0].title, QStringLiteral("Fermer"));
    EXPECT_EQ(d.callsOf("yesno")[0].text,
              QStringLiteral("Fermer le résultat OCR ?\n\nLe texte modifié sera perdu (il n'a pas été enregistré)."));
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->textArea()->toPlainText().startsWith(QStringLiteral("corrigé ")));
    d.answerYesNo(true);
    escape(w);
    QApplication::processEvents();
    EXPECT_TRUE(!w || !w->isVisible());
    delete w.data();
}


TEST_F(OcrToolsTest, FolderOcrCountsFilesAndStopsBetweenTwoOnCancel)
{
    const QString root = mkdir(QStringLiteral("Compte"));
    textImage(root + QStringLiteral("/a.png"), QStringLiteral("Lettre ALPHA"));
    textImage(root + QStringLiteral("/sous/b.png"), QStringLiteral("Lettre BRAVO"));
    const QString other = mkdir(QStringLiteral("Autre"));
    textImage(other + QStringLiteral("/c.png"), QStringLiteral("Lettre CHARLIE"));

    core::JobProgress p;
    const auto [text, failures] = toolbox::_ocr_collect_text_for_folders({root, other}, &p);
    EXPECT_EQ(failures, 0);
    const core::JobProgress::Snapshot s = p.take();
    EXPECT_EQ(s.done, 3);
    EXPECT_EQ(s.total, 3);   // counted over every folder of the run
    EXPECT_TRUE(text.contains(QStringLiteral("CHARLIE")));

    core::JobProgress cancelled;
    cancelled.requestCancel();
    EXPECT_THROW(toolbox::_ocr_collect_text_for_folder(root, &cancelled), toolbox::OcrCancelled);
    EXPECT_EQ(cancelled.take().done, 0);
}

namespace {

// Keeps every OCR pool thread busy until released: an OCR started meanwhile waits, with
// its progress dialog showing, where the test can look at it.
class PoolHold {
public:
    PoolHold() : threads_(engines::ocr_pool_threads())
    {
        thread_ = std::thread([this] {
            engines::ocr_pool_run(
                threads_,
                [this](int) {
                    ++started_;
                    while (!released_)
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                },
                nullptr, {}, engines::OcrPriority::Interactive);
        });
        while (started_ < threads_)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~PoolHold() { release(); }
    void release()
    {
        released_ = true;
        if (thread_.joinable())
            thread_.join();
    }

private:
    const int threads_;
    std::atomic_int started_{0};
    std::atomic_bool released_{false};
    std::thread thread_;
};

// What the "OCR fichier" progress dialog showed; act runs once it was seen.
struct SeenProgress {
    QString title, steps;
    bool cancelOffered = false;
};
void watchOcrProgress(QTimer& timer, SeenProgress& seen, const std::function<void(QProgressDialog*)>& act)
{
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&timer, &seen, act] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* d = qobject_cast<QProgressDialog*>(w);
            if (!d || d->objectName() != QStringLiteral("ocr_progress") || !d->isVisible())
                continue;
            seen.title = d->windowTitle();
            if (auto* bar = d->findChild<QProgressBar*>())
                seen.steps = bar->text();
            for (QPushButton* b : d->findChildren<QPushButton*>())
                seen.cancelOffered = seen.cancelOffered || b->text() == QStringLiteral("Annuler");
            timer.stop();
            act(d);
            return;
        }
    });
    timer.start();
}

}  // namespace

TEST_F(OcrToolsTest, OneFilePdfCountsItsPagesAndAnnulerKeepsNothing)
{
    const QString pdf = writeFile(tmp() + QStringLiteral("/trois.pdf"),
                                  test::scanPdf({{QStringLiteral("Page ECHO")}, {QStringLiteral("Page FOXTROT")},
                                                 {QStringLiteral("Page GOLF")}},
                                                tmp()));
    test::ScriptedDialogs d;
    d.answerFile(pdf).answerFile(pdf);
    {
        // The pages wait: the dialog shows the page count and "Annuler"; then they go on.
        PoolHold hold;
        SeenProgress seen;
        QTimer timer;
        watchOcrProgress(timer, seen, [&hold](QProgressDialog*) { hold.release(); });
        toolbox::ocr_fichier();
        EXPECT_EQ(seen.title, QStringLiteral("OCR"));
        EXPECT_EQ(seen.steps, QStringLiteral("0 / 3"));
        EXPECT_TRUE(seen.cancelOffered);
    }
    ASSERT_EQ(resultWindows().size(), 1u);
    EXPECT_TRUE(resultWindows()[0]->textArea()->toPlainText().contains(QStringLiteral("--- PAGE 3 ---")));
    {
        // "Annuler" while the pages wait: no result window, the user is told.
        PoolHold hold;
        SeenProgress seen;
        QTimer timer;
        watchOcrProgress(timer, seen, [&hold](QProgressDialog* dlg) {
            for (QPushButton* b : dlg->findChildren<QPushButton*>())
                if (b->text() == QStringLiteral("Annuler"))
                    b->click();
            hold.release();
        });
        toolbox::ocr_fichier();
        EXPECT_TRUE(seen.cancelOffered);
    }
    EXPECT_EQ(resultWindows().size(), 1u);
    EXPECT_TRUE(d.callsOf(QStringLiteral("error")).empty());
    const auto infos = d.callsOf(QStringLiteral("info"));
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].title, QStringLiteral("OCR"));
    EXPECT_EQ(infos[0].text, QStringLiteral("OCR annulé : aucun texte n'a été gardé."));

    // The job-side form: a cancel asked for before the pages stops with nothing read.
    core::JobProgress cancelled;
    cancelled.requestCancel();
    EXPECT_THROW(toolbox::_ocr_pdf_text_counted(pdf, cancelled), toolbox::OcrCancelled);
}
