#pragma once
#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QProgressDialog>
#include <QString>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "app_mail/core/dialogs.h"

namespace brv::core {

// Runs job on a worker thread while a small busy dialog keeps the window painting.
// Returns the job's result, or rethrows its exception, on the calling (UI) thread.
// The job must not touch widgets. Without a widget application it simply waits.
template <class F>
auto runWithProgress(QWidget* parent, const QString& title, const QString& label, F&& job)
    -> std::invoke_result_t<F>
{
    using R = std::invoke_result_t<F>;
    auto eptr = std::make_shared<std::exception_ptr>();
    auto fn = [job = std::forward<F>(job), eptr]() mutable -> std::conditional_t<std::is_void_v<R>, void, std::optional<R>> {
        try {
            if constexpr (std::is_void_v<R>) {
                job();
            } else {
                return std::optional<R>(job());
            }
        } catch (...) {
            *eptr = std::current_exception();
        }
        if constexpr (!std::is_void_v<R>)
            return std::nullopt;
    };
    auto future = QtConcurrent::run(std::move(fn));
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        QEventLoop loop;
        QFutureWatcher<void> watcher;
        QObject::connect(&watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(QFuture<void>(future));
        std::unique_ptr<QProgressDialog> dlg;
        if (!future.isFinished()) {
            dlg = std::make_unique<QProgressDialog>(label, QString(), 0, 0, _ui_dialog_parent(parent));
            dlg->setWindowTitle(title);
            dlg->setWindowModality(Qt::ApplicationModal);
            dlg->setMinimumDuration(300);
            dlg->setCancelButton(nullptr);
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        }
        future.waitForFinished();
    } else {
        future.waitForFinished();
    }
    if (*eptr)
        std::rethrow_exception(*eptr);
    if constexpr (!std::is_void_v<R>)
        return std::move(*future.takeResult());
}

}  // namespace brv::core
