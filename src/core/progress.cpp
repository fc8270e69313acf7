#include "core/progress.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QSet>
#include <QKeyEvent>
#include <QMutex>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>

#include "core/dialogs.h"
#include "core/log.h"

namespace brv::core {

// ---- progress of one job ------------------------------------------------------------

struct JobProgress::Shared {
    QMutex mutex;
    QString text;
    int done = 0;
    int total = 0;
    bool changed = false;
};

JobProgress::JobProgress() : d_(std::make_unique<Shared>()) {}
JobProgress::~JobProgress() = default;

void JobProgress::setSteps(int done, int total)
{
    QMutexLocker lock(&d_->mutex);
    d_->done = done;
    d_->total = total;
    d_->changed = true;
}

void JobProgress::setText(const QString& text)
{
    QMutexLocker lock(&d_->mutex);
    d_->text = text;
    d_->changed = true;
}

JobProgress::Snapshot JobProgress::take()
{
    QMutexLocker lock(&d_->mutex);
    Snapshot s{d_->text, d_->done, d_->total, d_->changed};
    d_->changed = false;
    return s;
}

// ---- the runner ---------------------------------------------------------------------

namespace {

struct Registry {
    std::mutex mutex;
    std::set<std::shared_ptr<JobProgress>> live;   // background jobs running
    bool uiAlive = true;                           // false once the application is going away
    bool hooksInstalled = false;
};

Registry& registry()
{
    static auto* r = new Registry;
    return *r;
}

// Worker threads of the runner. Jobs may block for long (a browser sign-in waits up to
// minutes), so there are more threads than cores; the application end waits for them.
QThreadPool* pool()
{
    static QThreadPool* p = [] {
        auto* tp = new QThreadPool;
        tp->setMaxThreadCount(std::max(8, QThread::idealThreadCount() * 2));
        return tp;
    }();
    return p;
}

void cancelAll()
{
    std::lock_guard<std::mutex> lock(registry().mutex);
    for (const auto& p : registry().live)
        p->requestCancel();
}

void installHooks()
{
    QCoreApplication* app = QCoreApplication::instance();
    {
        std::lock_guard<std::mutex> lock(registry().mutex);
        if (registry().hooksInstalled || !app)
            return;
        registry().hooksInstalled = true;
    }
    QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { cancelAll(); });
    qAddPostRoutine(&finishBackgroundWork);
}

bool isUserInput(QEvent::Type t)
{
    switch (t) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::ContextMenu:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
        return true;
    default:
        return false;
    }
}

// While a blocking job runs, user input to the windows that were open when it started
// is dropped (not queued: nothing is replayed once the job has ended), and so is a close
// request from the window manager. Windows opened since (the progress dialog, a message
// box shown meanwhile, a nested job's dialog) take input as usual. Escape and the
// progress dialog's own close ask to cancel, or do nothing when the job cannot stop.
class InputSwallower : public QObject {
public:
    InputSwallower(QProgressDialog* dlg, std::function<void()> cancel) : dlg_(dlg), cancel_(std::move(cancel))
    {
        for (QWindow* w : QGuiApplication::topLevelWindows())
            if (w->isVisible())
                blocked_.insert(w);
    }

protected:
    bool eventFilter(QObject* obj, QEvent* e) override
    {
        const bool input = isUserInput(e->type());
        const bool closing = e->type() == QEvent::Close && e->spontaneous();
        if (!input && !closing)
            return false;
        if (inDialog(obj)) {
            const bool escape = e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape;
            if (closing || escape) {
                if (cancel_)
                    cancel_();
                return true;
            }
            return false;
        }
        QWindow* win = windowOf(obj);
        return win && blocked_.contains(win);
    }

private:
    static QWindow* windowOf(QObject* obj)
    {
        QWindow* win = nullptr;
        if (auto* w = qobject_cast<QWidget*>(obj))
            win = w->window()->windowHandle();
        else
            win = qobject_cast<QWindow*>(obj);
        while (win && win->parent())
            win = win->parent();
        return win;
    }
    bool inDialog(QObject* obj) const
    {
        if (!dlg_)
            return false;
        if (auto* w = qobject_cast<QWidget*>(obj))
            return w == dlg_ || dlg_->isAncestorOf(w);
        if (auto* win = qobject_cast<QWindow*>(obj))
            return dlg_->windowHandle() == win;
        return false;
    }
    QPointer<QProgressDialog> dlg_;
    std::function<void()> cancel_;
    QSet<QWindow*> blocked_;
};

thread_local const std::atomic_bool* t_cancelFlag = nullptr;

// Runs the job with its cancel flag published to currentJobCancelFlag().
void runJob(const std::function<void(JobProgress&)>& job, JobProgress& progress)
{
    struct Publish {
        explicit Publish(const std::atomic_bool* f) { t_cancelFlag = f; }
        ~Publish() { t_cancelFlag = nullptr; }
    } publish(&progress.cancelFlag());
    job(progress);
}

struct Waiter {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr error;
};

}  // namespace

const std::atomic_bool* currentJobCancelFlag() { return t_cancelFlag; }

bool onUiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void assertUiThread(const char* where)
{
    if (QCoreApplication::instance() && !onUiThread()) {
        qCCritical(lcCore) << where << "called off the UI thread";
        Q_ASSERT_X(false, where, "UI thread only");
    }
}

bool postToUi(std::function<void()> fn)
{
    std::lock_guard<std::mutex> lock(registry().mutex);
    QCoreApplication* app = QCoreApplication::instance();
    if (!registry().uiAlive || !app)
        return false;
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
    return true;
}

int backgroundJobsRunning()
{
    std::lock_guard<std::mutex> lock(registry().mutex);
    return int(registry().live.size());
}

void finishBackgroundWork()
{
    int running = 0;
    {
        std::lock_guard<std::mutex> lock(registry().mutex);
        registry().uiAlive = false;
        for (const auto& p : registry().live)
            p->requestCancel();
        running = int(registry().live.size());
    }
    if (running > 0)
        qCInfo(lcCore) << "waiting for" << running << "background job(s) to stop";
    // A job may be waiting for the UI thread (a blocking call handed to it): the UI
    // thread keeps serving those calls while it waits. Results handed back meanwhile are
    // dropped (see runDetached).
    if (onUiThread()) {
        while (!pool()->waitForDone(50))
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
    } else {
        pool()->waitForDone();
    }
}

namespace detail {

void runBlocking(QWidget* parent, const JobOptions& options, std::function<void(JobProgress&)> job)
{
    auto progress = std::make_shared<JobProgress>();
    auto waiter = std::make_shared<Waiter>();
    pool()->start([job = std::move(job), progress, waiter] {
        std::exception_ptr error;
        try {
            runJob(job, *progress);
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> lock(waiter->mutex);
            waiter->error = error;
            waiter->done = true;
        }
        waiter->cv.notify_all();
    });

    auto isDone = [waiter] {
        std::lock_guard<std::mutex> lock(waiter->mutex);
        return waiter->done;
    };

    if (qobject_cast<QApplication*>(QCoreApplication::instance()) && onUiThread()) {
        auto* dlg = new QProgressDialog(options.label, QString(), 0, 0, _ui_dialog_parent(parent));
        dlg->setObjectName(options.objectName);
        dlg->setWindowTitle(options.title);
        dlg->setWindowModality(Qt::ApplicationModal);
        dlg->setAutoClose(false);
        dlg->setAutoReset(false);
        dlg->setMinimumDuration(kProgressShowMs);
        auto* bar = new QProgressBar(dlg);
        bar->setObjectName(QStringLiteral("progress_bar"));
        bar->setRange(0, 0);
        bar->setFormat(QStringLiteral("%v / %m"));
        dlg->setBar(bar);
        QPointer<QPushButton> cancelButton;
        if (options.cancellable) {
            cancelButton = new QPushButton(QStringLiteral("Annuler"), dlg);
            dlg->setCancelButton(cancelButton);
        } else {
            dlg->setCancelButton(nullptr);
        }
        // "Annuler" only raises the flag: the dialog stays until the job has stopped.
        QObject::disconnect(dlg, &QProgressDialog::canceled, dlg, &QProgressDialog::cancel);
        std::function<void()> cancel;
        if (options.cancellable) {
            cancel = [progress, dlg, cancelButton, label = options.label] {
                if (progress->cancelRequested())
                    return;
                progress->requestCancel();
                if (cancelButton)
                    cancelButton->setEnabled(false);
                dlg->setLabelText(label + QStringLiteral("\n\nAnnulation…"));
            };
            QObject::connect(dlg, &QProgressDialog::canceled, dlg, cancel);
        }
        InputSwallower swallower(dlg, cancel);
        qApp->installEventFilter(&swallower);

        QEventLoop loop;
        QElapsedTimer clock;
        clock.start();
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (isDone()) {
                loop.quit();
                return;
            }
            const JobProgress::Snapshot s = progress->take();
            if (s.changed) {
                if (!s.text.isEmpty() && !progress->cancelRequested())
                    dlg->setLabelText(s.text);
                if (s.total > 0) {
                    bar->setRange(0, s.total);
                    bar->setValue(std::clamp(s.done, 0, s.total));
                }
            }
            if (!dlg->isVisible() && clock.elapsed() >= kProgressShowMs)
                dlg->show();
        });
        poll.start();
        if (!isDone())
            loop.exec();
        poll.stop();
        qApp->removeEventFilter(&swallower);
        delete dlg;
    }
    {
        std::unique_lock<std::mutex> lock(waiter->mutex);
        waiter->cv.wait(lock, [&] { return waiter->done; });
    }
    if (waiter->error)
        std::rethrow_exception(waiter->error);
}

void runDetached(QObject* context, std::function<void(JobProgress&)> job, std::function<void(std::exception_ptr)> done,
                 std::shared_ptr<JobProgress> progress)
{
    assertUiThread("runInBackground");
    installHooks();
    {
        std::lock_guard<std::mutex> lock(registry().mutex);
        registry().live.insert(progress);
    }
    QPointer<QObject> ctx(context);
    const bool hadContext = context != nullptr;
    pool()->start([job = std::move(job), done = std::move(done), progress, ctx, hadContext]() mutable {
        std::exception_ptr error;
        try {
            runJob(job, *progress);
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> lock(registry().mutex);
            registry().live.erase(progress);
        }
        postToUi([done = std::move(done), error, ctx, hadContext]() mutable {
            if (hadContext && !ctx)
                return;
            {
                // The application is ending: no summary box, no window work any more.
                std::lock_guard<std::mutex> lock(registry().mutex);
                if (!registry().uiAlive)
                    return;
            }
            done(error);
        });
    });
}

}  // namespace detail

}  // namespace brv::core
