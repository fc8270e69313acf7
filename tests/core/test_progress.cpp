// The background runner: prompt progress with steps and "Annuler", input to the blocked
// windows dropped, results and failures back on the UI thread.
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

#include "core/errors.h"
#include "core/progress.h"

using namespace brv;

namespace {

QProgressDialog* shownProgressDialog(const QString& name = QStringLiteral("progress_dialog"))
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QProgressDialog*>(w); d && d->objectName() == name && d->isVisible())
            return d;
    return nullptr;
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void waitFor(const std::function<bool()>& cond, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!cond() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace

TEST(Progress, DialogShowsWithinHalfASecondWithItsStepsAndNoCancelWhenStoppingIsUnsafe)
{
    bool seen = false, withoutCancel = false, offUiThread = false;
    QString steps, title;
    QTimer::singleShot(500, [&] {
        QProgressDialog* d = shownProgressDialog();
        seen = d != nullptr;
        if (d) {
            title = d->windowTitle();
            withoutCancel = d->findChildren<QPushButton*>().isEmpty();
            if (auto* bar = d->findChild<QProgressBar*>(QStringLiteral("progress_bar")))
                steps = bar->text();
        }
    });
    const int result = core::runWithProgress(nullptr, core::JobOptions{QStringLiteral("Travail"), QStringLiteral("En cours…")},
                                             [&](core::JobProgress& p) {
                                                 offUiThread = QThread::currentThread() != qApp->thread();
                                                 for (int i = 1; i <= 8; ++i) {
                                                     p.setSteps(i >= 3 ? 3 : i, 10);
                                                     sleepMs(100);
                                                 }
                                                 return 42;
                                             });
    EXPECT_EQ(result, 42);
    EXPECT_TRUE(offUiThread);
    EXPECT_TRUE(seen);
    EXPECT_EQ(title, QStringLiteral("Travail"));
    EXPECT_TRUE(withoutCancel);
    EXPECT_EQ(steps, QStringLiteral("3 / 10"));
    EXPECT_EQ(shownProgressDialog(), nullptr);   // gone with the job
}

TEST(Progress, QuickWorkShowsNoDialogAndFailuresComeBackToTheCaller)
{
    bool seen = false;
    QTimer::singleShot(0, [&] { seen = shownProgressDialog() != nullptr; });
    EXPECT_EQ(core::runWithProgress(nullptr, QStringLiteral("T"), QStringLiteral("L"), [] { return QStringLiteral("ok"); }),
              QStringLiteral("ok"));
    EXPECT_FALSE(seen);
    try {
        core::runWithProgress(nullptr, QStringLiteral("T"), QStringLiteral("L"),
                              [] { throw core::UserError(QStringLiteral("Disque plein")); });
        ADD_FAILURE() << "no exception";
    } catch (const core::UserError& e) {
        EXPECT_EQ(e.text(), QStringLiteral("Disque plein"));
    }
}

TEST(Progress, InputToTheBlockedWindowIsDroppedNotReplayed)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* close = new QPushButton(QStringLiteral("Fermer"), &window);
    auto* edit = new QLineEdit(&window);
    layout->addWidget(close);
    layout->addWidget(edit);
    window.show();
    QApplication::processEvents();
    int clicks = 0;
    QObject::connect(close, &QPushButton::clicked, [&] { ++clicks; });

    auto clickAt = [](QWidget* w) {
        const QPointF c(w->width() / 2.0, w->height() / 2.0);
        QCoreApplication::postEvent(w, new QMouseEvent(QEvent::MouseButtonPress, c, w->mapToGlobal(c), Qt::LeftButton,
                                                       Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(w, new QMouseEvent(QEvent::MouseButtonRelease, c, w->mapToGlobal(c), Qt::LeftButton,
                                                       Qt::NoButton, Qt::NoModifier));
    };
    auto typeIn = [](QWidget* w) {
        QCoreApplication::postEvent(w, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a")));
        QCoreApplication::postEvent(w, new QKeyEvent(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a")));
    };
    // Before the dialog shows (the first instants) and while it shows.
    QTimer::singleShot(50, [&] {
        clickAt(close);
        typeIn(edit);
    });
    QTimer::singleShot(450, [&] { clickAt(close); });
    // A window opened meanwhile (a message box handed back by other work) takes input.
    std::unique_ptr<QPushButton> later;
    int laterClicks = 0;
    QTimer::singleShot(300, [&] {
        later = std::make_unique<QPushButton>(QStringLiteral("OK"));
        QObject::connect(later.get(), &QPushButton::clicked, [&] { ++laterClicks; });
        later->show();
        QTimer::singleShot(100, [&] { clickAt(later.get()); });
    });
    core::runWithProgress(nullptr, QStringLiteral("OCR"), QStringLiteral("OCR en cours…"), [] { sleepMs(700); });
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(clicks, 0);
    EXPECT_TRUE(edit->text().isEmpty());
    EXPECT_EQ(laterClicks, 1);

    // Afterwards the window takes input again.
    clickAt(close);
    QApplication::processEvents();
    EXPECT_EQ(clicks, 1);
}

TEST(Progress, AnnulerAsksTheJobToStopAndTheDialogWaitsForIt)
{
    bool clicked = false;
    QString labelAfter;
    QTimer::singleShot(450, [&] {
        if (QProgressDialog* d = shownProgressDialog(QStringLiteral("cancellable"))) {
            for (QPushButton* b : d->findChildren<QPushButton*>())
                if (b->text() == QLatin1String("Annuler")) {
                    b->click();
                    clicked = true;
                }
            labelAfter = d->labelText();
        }
    });
    core::JobOptions o{QStringLiteral("OCR"), QStringLiteral("OCR en cours…"), true, QStringLiteral("cancellable")};
    QElapsedTimer clock;
    clock.start();
    const int pagesDone = core::runWithProgress(nullptr, o, [](core::JobProgress& p) {
        int pages = 0;
        while (!p.cancelRequested() && pages < 200) {
            sleepMs(20);
            ++pages;
        }
        return pages;
    });
    EXPECT_TRUE(clicked);
    EXPECT_LT(pagesDone, 200);
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_EQ(labelAfter, QStringLiteral("OCR en cours…\n\nAnnulation…"));
}

TEST(Progress, BackgroundResultComesBackOnTheUiThreadUnlessItsOwnerIsGone)
{
    std::atomic_bool jobOffUi{false};
    bool doneOnUi = false;
    std::optional<int> got;
    core::runInBackground(
        nullptr,
        [&] {
            jobOffUi = QThread::currentThread() != qApp->thread();
            sleepMs(50);
            return 7;
        },
        [&](std::optional<int> r, std::exception_ptr) {
            doneOnUi = QThread::currentThread() == qApp->thread();
            got = r;
        });
    EXPECT_FALSE(got.has_value());   // not waited for
    waitFor([&] { return got.has_value(); });
    EXPECT_EQ(got, std::optional<int>(7));
    EXPECT_TRUE(jobOffUi);
    EXPECT_TRUE(doneOnUi);
    waitFor([] { return core::backgroundJobsRunning() == 0; });
    EXPECT_EQ(core::backgroundJobsRunning(), 0);

    // A failure reaches done; an owner deleted meanwhile gets nothing.
    std::exception_ptr error;
    bool failedDone = false;
    core::runInBackground(nullptr, [] { throw core::UserError(QStringLiteral("x")); },
                          [&](std::exception_ptr e) {
                              error = e;
                              failedDone = true;
                          });
    auto owner = std::make_unique<QObject>();
    bool ownerDone = false;
    auto progress = core::runInBackground(owner.get(), [] { sleepMs(100); }, [&](std::exception_ptr) { ownerDone = true; });
    owner.reset();
    waitFor([&] { return failedDone && core::backgroundJobsRunning() == 0; });
    QApplication::processEvents();
    EXPECT_TRUE(failedDone);
    EXPECT_TRUE(error != nullptr);
    EXPECT_FALSE(ownerDone);
    EXPECT_FALSE(progress->cancelRequested());
}

// In a child process: the end of the application asks running background jobs to stop,
// waits for them, and hands nothing back to the UI afterwards.
TEST(ProgressDeathTest, TheEndOfTheApplicationCancelsBackgroundJobsAndWaitsForThem)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atomic_bool stopped{false};
            core::runInBackground(
                nullptr,
                [&](core::JobProgress& job) {
                    while (!job.cancelRequested())
                        sleepMs(10);
                    sleepMs(200);   // the page in progress ends
                    stopped = true;
                },
                [](std::exception_ptr) {});
            sleepMs(50);
            core::finishBackgroundWork();
            const bool refused = !core::postToUi([] {});
            std::_Exit(stopped && refused ? 3 : 4);
        },
        testing::ExitedWithCode(3), "");
}
