#include "mail/secrets_store.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <qt6keychain/keychain.h>

#include "app_mail/core/errors.h"
#include "app_mail/core/log_file.h"

namespace brv::mail {

namespace {

// Runs a keychain job to its end with a private event loop (the job reports through a signal).
void runJob(QKeychain::Job& job)
{
    job.setAutoDelete(false);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
}

// Every keychain operation runs on one private thread with its own event loop: the
// keychain library queues its jobs on an executor bound to the thread that used it
// first, and its replies arrive as events. Callers on any thread (the UI thread, the
// mail readers' worker threads) block until their operation is done.
QObject* keychainContext()
{
    static QObject* ctx = [] {
        auto* thread = new QThread;
        thread->setObjectName(QStringLiteral("brievon-keychain"));
        thread->start();
        auto* o = new QObject;
        o->moveToThread(thread);
        qAddPostRoutine([] {
            QThread* t = keychainContext()->thread();
            t->quit();
            t->wait(5000);
        });
        return o;
    }();
    return ctx;
}

template <typename F>
auto onKeychainThread(F f) -> decltype(f())
{
    QObject* ctx = keychainContext();
    if (QThread::currentThread() == ctx->thread())
        return f();
    decltype(f()) result{};
    QMetaObject::invokeMethod(ctx, [&] { result = f(); }, Qt::BlockingQueuedConnection);
    return result;
}

struct JobResult {
    QKeychain::Error error = QKeychain::NoError;
    QString errorString;
    QString text;
};

}  // namespace

void set_password(const QString& account, const QString& password, const QString& service)
{
    const QString acc = account.trimmed();
    if (acc.isEmpty())
        throw core::UserError(QStringLiteral("account vide (Keychain)"));
    core::remember_secret(password);
    const JobResult r = onKeychainThread([&] {
        QKeychain::WritePasswordJob job(service);
        job.setKey(acc);
        job.setTextData(password);
        runJob(job);
        return JobResult{job.error(), job.errorString(), QString()};
    });
    if (r.error != QKeychain::NoError)
        throw core::UserError(QStringLiteral("Keychain set_password failed: ") + r.errorString.trimmed());
}

std::optional<QString> get_password(const QString& account, const QString& service)
{
    const QString acc = account.trimmed();
    if (acc.isEmpty())
        return std::nullopt;
    const JobResult r = onKeychainThread([&] {
        QKeychain::ReadPasswordJob job(service);
        job.setKey(acc);
        runJob(job);
        return JobResult{job.error(), job.errorString(), job.textData()};
    });
    if (r.error != QKeychain::NoError)
        return std::nullopt;
    const QString secret = r.text.trimmed();
    if (secret.isEmpty())
        return std::nullopt;
    core::remember_secret(secret);
    return secret;
}

void delete_password(const QString& account, const QString& service)
{
    const QString acc = account.trimmed();
    if (acc.isEmpty())
        return;
    onKeychainThread([&] {
        QKeychain::DeletePasswordJob job(service);
        job.setKey(acc);
        runJob(job);
        return true;
    });
}

}  // namespace brv::mail
