#pragma once
// The program's one background runner. Long work runs on its worker threads, never on
// the UI thread, in one of two forms:
//   - runWithProgress: the UI thread waits for the result while a modal progress dialog
//     (shown within kProgressShowMs) keeps the windows painting; input given meanwhile to
//     the blocked windows is swallowed, never replayed afterwards;
//   - runInBackground: the UI goes on; the result comes back on the UI thread.
// Jobs must not touch widgets; postToUi hands a piece of work to the UI thread.
#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

class QWidget;

namespace brv::core {

// How long a blocking job runs before its progress dialog shows.
inline constexpr int kProgressShowMs = 300;

// What a running job reports and reads (any thread).
class JobProgress {
public:
    JobProgress();
    ~JobProgress();
    JobProgress(const JobProgress&) = delete;
    JobProgress& operator=(const JobProgress&) = delete;

    // Work with steps: the dialog shows "done / total".
    void setSteps(int done, int total);
    // Replaces the dialog's label.
    void setText(const QString& text);
    // Set by "Annuler" (or the end of the application): the job stops where it is safe.
    bool cancelRequested() const { return cancel_.load(); }
    const std::atomic_bool& cancelFlag() const { return cancel_; }
    void requestCancel() { cancel_.store(true); }

    struct Snapshot {
        QString text;
        int done = 0;
        int total = 0;
        bool changed = false;
    };
    Snapshot take();   // the reported state, and whether it changed since the last take

private:
    std::atomic_bool cancel_{false};
    struct Shared;
    std::unique_ptr<Shared> d_;
};

struct JobOptions {
    QString title;
    QString label;
    bool cancellable = false;   // offers "Annuler"; only for jobs that check cancelRequested()
    QString objectName = QStringLiteral("progress_dialog");
};

// Logs and asserts when called off the UI thread (UI-only entry points call it first).
void assertUiThread(const char* where);
bool onUiThread();

// Hands fn to the UI thread; false (fn dropped) once the application is going away.
bool postToUi(std::function<void()> fn);

// The cancel flag of the job running on the calling thread (a runner's worker), else
// nullptr: a long wait deep inside a job (a browser sign-in) honours "Annuler" with it.
const std::atomic_bool* currentJobCancelFlag();

// Background jobs still running.
int backgroundJobsRunning();
// Asks every running job to cancel and waits for them (end of the application; also
// installed as a post routine of the application object).
void finishBackgroundWork();

namespace detail {
// Runs job on the runner and waits as described above; rethrows the job's exception.
void runBlocking(QWidget* parent, const JobOptions& options, std::function<void(JobProgress&)> job);
void runDetached(QObject* context, std::function<void(JobProgress&)> job,
                 std::function<void(std::exception_ptr)> done, std::shared_ptr<JobProgress> progress);

template <class F>
auto callJob(F& job, JobProgress& p)
{
    if constexpr (std::is_invocable_v<F&, JobProgress&>)
        return job(p);
    else
        return job();
}
template <class F>
using JobResult = decltype(callJob(std::declval<F&>(), std::declval<JobProgress&>()));
}  // namespace detail

// Runs job (taking a JobProgress& or nothing) and returns its result on the calling UI
// thread, or rethrows its exception. Without a widget application it simply waits.
template <class F>
auto runWithProgress(QWidget* parent, const JobOptions& options, F&& job) -> detail::JobResult<std::decay_t<F>>
{
    using R = detail::JobResult<std::decay_t<F>>;
    std::decay_t<F> fn(std::forward<F>(job));
    if constexpr (std::is_void_v<R>) {
        detail::runBlocking(parent, options, [&fn](JobProgress& p) { detail::callJob(fn, p); });
    } else {
        std::optional<R> result;
        detail::runBlocking(parent, options, [&fn, &result](JobProgress& p) { result.emplace(detail::callJob(fn, p)); });
        return std::move(*result);
    }
}

// The short form: a title and a label, no "Annuler".
template <class F>
auto runWithProgress(QWidget* parent, const QString& title, const QString& label, F&& job)
{
    return runWithProgress(parent, JobOptions{title, label}, std::forward<F>(job));
}

// Runs job on the runner without waiting; done(result, error) runs afterwards on the UI
// thread unless context is gone. Returns the job's progress (its cancel flag).
template <class F, class Done>
std::shared_ptr<JobProgress> runInBackground(QObject* context, F&& job, Done&& done)
{
    using R = detail::JobResult<std::decay_t<F>>;
    auto progress = std::make_shared<JobProgress>();
    if constexpr (std::is_void_v<R>) {
        detail::runDetached(
            context, [fn = std::decay_t<F>(std::forward<F>(job))](JobProgress& p) mutable { detail::callJob(fn, p); },
            [d = std::decay_t<Done>(std::forward<Done>(done))](std::exception_ptr e) mutable { d(e); }, progress);
    } else {
        auto result = std::make_shared<std::optional<R>>();
        detail::runDetached(
            context,
            [fn = std::decay_t<F>(std::forward<F>(job)), result](JobProgress& p) mutable {
                result->emplace(detail::callJob(fn, p));
            },
            [d = std::decay_t<Done>(std::forward<Done>(done)), result](std::exception_ptr e) mutable {
                d(std::move(*result), e);
            },
            progress);
    }
    return progress;
}

}  // namespace brv::core
