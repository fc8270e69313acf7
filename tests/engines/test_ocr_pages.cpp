#include <QDir>
#include <QDeadlineTimer>
#include <QThread>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

#include "core/errors.h"
#include "engines/ocr_pages.h"
#include "engines/tesseract_ocr.h"
#include "filing/test_step5_pages.h"
#include "support/fixtures.h"

using namespace brv;

namespace {

class OcrPagesTest : public test::PrivateHomeTest {};

// The test scans of the OCR and the page-marked text they gave with the earlier reading
// (pdftoppm page files, RGB through JPEG quality 70): the faster reading must not change it.
TEST_F(OcrPagesTest, TextsOfTheTestScansAreUnchanged)
{
    struct Case {
        std::vector<QStringList> pages;
        double size;
        QString expected;
    };
    const std::vector<Case> cases{
        {{{QStringLiteral("Première page ALPHA"), QStringLiteral("Réclamation déposée à Besançon")},
          {QStringLiteral("Deuxième page OMEGA"), QStringLiteral("Décision du tribunal")}},
         22,
         QStringLiteral("\n--- PAGE 1 ---\nPremière page ALPHA\n\nRéclamation déposée à Besançon\n\n"
                        "--- PAGE 2 ---\nDeuxième page OMEGA\n\nDécision du tribunal")},
        {{{QStringLiteral("Courrier TANGO reçu")}}, 22, QStringLiteral("\n--- PAGE 1 ---\nCourrier TANGO reçu")},
        {{{QStringLiteral("Première page ALPHA")}, {QStringLiteral("Deuxième page BRAVO")}, {QStringLiteral("Troisième page CHARLIE")}},
         22,
         QStringLiteral("\n--- PAGE 1 ---\nPremière page ALPHA\n\n--- PAGE 2 ---\nDeuxième page BRAVO\n\n"
                        "--- PAGE 3 ---\nTroisième page CHARLIE")},
        {{{QStringLiteral("Le café de Noël était déjà prêt."), QStringLiteral("Une élève très âgée à Besançon."),
           QStringLiteral("Maître Dupont, avocat au barreau de Lyon,"), QStringLiteral("12 rue de la République, 69002 Lyon."),
           QStringLiteral("Objet : mise en demeure du 3 mars 2026."), QStringLiteral("Nous accusons réception de votre lettre.")}},
         12,
         QStringLiteral("\n--- PAGE 1 ---\nLe café de Noël était déjà prêt.\n\nUne élève très âgée à Besançon.\n\n"
                        "Maître Dupont, avocat au barreau de Lyon,\n12 rue de la République, 69002 Lyon.\n"
                        "Objet : mise en demeure du 3 mars 2026.\n\nNous accusons réception de votre lettre.")},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString pdf = writeFile(tmp() + QStringLiteral("/scan%1.pdf").arg(++n), test::scanPdf(c.pages, tmp(), c.size));
        const QStringList parallel = engines::ocr_pdf_page_texts(pdf);
        // Step 5 trims the page-marked text it writes.
        EXPECT_EQ(engines::ocr_page_marked_text(parallel).trimmed(), c.expected.trimmed()) << "scan " << n;
        // The same, page by page on this thread.
        QStringList sequential;
        for (int i = 0; i < parallel.size(); ++i)
            sequential << engines::ocr_pdf_page_text(pdf, i);
        EXPECT_EQ(parallel, sequential) << "scan " << n;
    }
}

// Pages of interactive work are taken before the background pages already waiting.
TEST_F(OcrPagesTest, InteractiveWorkGoesAheadOfQueuedBackgroundPages)
{
    const int threads = engines::ocr_pool_threads();
    const int backgroundPages = threads * 3;
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    int started = 0;
    QStringList order;
    auto background = std::async(std::launch::async, [&] {
        engines::ocr_pool_run(backgroundPages, [&](int) {
            std::unique_lock<std::mutex> lock(m);
            order << QStringLiteral("B");
            ++started;
            cv.notify_all();
            cv.wait(lock, [&] { return open; });
        });
    });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return started == threads; });  // every pool thread busy
    }
    auto interactive = std::async(std::launch::async, [&] {
        engines::ocr_pool_run(
            1,
            [&](int) {
                std::lock_guard<std::mutex> lock(m);
                order << QStringLiteral("I");
            },
            nullptr, {}, engines::OcrPriority::Interactive);
    });
    QThread::msleep(300);  // lets the interactive page reach the queue
    {
        std::lock_guard<std::mutex> lock(m);
        open = true;
    }
    cv.notify_all();
    interactive.get();
    background.get();
    ASSERT_EQ(order.size(), backgroundPages + 1);
    // In arrival order it would come last; ahead of the queue it starts among the first
    // pages taken once the pool threads come free.
    EXPECT_LT(order.indexOf(QStringLiteral("I")), 2 * threads) << order.join(QString()).toStdString();
}

// Idle pool threads end with their engines, and the engines started for a run go with them.
TEST_F(OcrPagesTest, IdleEnginesAreHandedBack)
{
    engines::release_ocr_pool();  // earlier tests' threads wait on the longer timeout
    EXPECT_EQ(engines::live_tesseract_engines(), 0);
    engines::set_ocr_idle_timeout_for_testing(200);
    const QString pdf = writeFile(tmp() + QStringLiteral("/page.pdf"), test::scanPdf({{QStringLiteral("Page JULIETT")}}, tmp()));
    EXPECT_TRUE(engines::ocr_pdf_text(pdf).contains(QStringLiteral("JULIETT")));
    EXPECT_GE(engines::live_tesseract_engines(), 1);
    QDeadlineTimer deadline(20000);
    while (engines::live_tesseract_engines() > 0 && !deadline.hasExpired())
        QThread::msleep(50);
    EXPECT_EQ(engines::live_tesseract_engines(), 0);
    engines::set_ocr_idle_timeout_for_testing(60 * 1000);
}

TEST_F(OcrPagesTest, DamagedAndEmptyDocumentsGiveFrenchErrors)
{
    const QString bad = writeFile(tmp() + QStringLiteral("/abime.pdf"), "%PDF-1.4\nceci n'est pas un PDF\n");
    try {
        engines::ocr_pdf_page_texts(bad);
        FAIL() << "no error";
    } catch (const core::UserError& e) {
        EXPECT_EQ(e.text(), QStringLiteral("Le PDF « abime.pdf » est endommagé ou n'est pas un PDF valide."));
    }
}

}  // namespace
