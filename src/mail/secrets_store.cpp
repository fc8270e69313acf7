#include "mail/secrets_store.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <qt6keychain/keychain.h>

#include <QJsonObject>

#include "core/config.h"
#include "core/errors.h"
#include "core/log_file.h"
#include "mail/imap_generic.h"
#include "mail/log.h"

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

JobResult readJob(const QString& account, const QString& service)
{
    return onKeychainThread([&] {
        QKeychain::ReadPasswordJob job(service);
        job.setKey(account);
        runJob(job);
        return JobResult{job.error(), job.errorString(), job.textData()};
    });
}

QString unavailableReason(QKeychain::Error e)
{
    switch (e) {
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        return QStringLiteral("aucun trousseau n'est disponible dans cette session");
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        return QStringLiteral("accès refusé (trousseau verrouillé ou accès non autorisé)");
    default:
        return QStringLiteral("le service de trousseau ne répond pas");
    }
}

[[noreturn]] void throwUnavailable(const JobResult& r)
{
    qCWarning(lcMail) << "keychain unavailable:" << r.error << r.errorString;
    throw KeychainUnavailable(QStringLiteral("Trousseau du système indisponible : %1. Ouvrez une session de bureau ou "
                                             "déverrouillez le trousseau, puis actualisez.")
                                  .arg(unavailableReason(r.error)),
                              QStringLiteral("keychain: error %1: %2").arg(int(r.error)).arg(r.errorString));
}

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
    try {
        return read_password(account, service);
    } catch (const KeychainUnavailable&) {
        return std::nullopt;   // logged by read_password
    }
}

std::optional<QString> read_password(const QString& account, const QString& service)
{
    const QString acc = account.trimmed();
    if (acc.isEmpty())
        return std::nullopt;
    const JobResult r = readJob(acc, service);
    if (r.error == QKeychain::EntryNotFound)
        return std::nullopt;
    if (r.error != QKeychain::NoError)
        throwUnavailable(r);
    const QString secret = r.text.trimmed();
    if (secret.isEmpty())
        return std::nullopt;
    core::remember_secret(secret);
    return secret;
}

QString proton_secret_account(const QString& bridgeUser)
{
    return QStringLiteral("proton:") + bridgeUser.trimmed();
}

QString imap_secret_account(const QString& user, const QString& host, int port)
{
    return QStringLiteral("imap:%1@%2:%3").arg(user.trimmed(), host.trimmed().toLower()).arg(port);
}

std::optional<QString> read_account_password(const QString& account, const QString& bareUser)
{
    if (auto secret = read_password(account))
        return secret;
    const QString bare = bareUser.trimmed();
    if (bare.isEmpty() || bare == account.trimmed())
        return std::nullopt;
    const std::optional<QString> old = read_password(bare);
    if (!old)
        return std::nullopt;
    try {
        set_password(account, *old);
    } catch (const std::exception& e) {
        // Used all the same; the move is tried again at the next read.
        qCWarning(lcMail) << "keychain: password not moved to its own account:" << core::errorText(e);
        return old;
    }
    // Another mailbox of the configuration with the same user name may have shared that
    // entry: it keeps it until it has taken its own copy.
    QStringList claimants;
    const QJsonObject cfg = core::_load_user_config();
    if (cfg.value(QStringLiteral("proton_bridge_user")).toString().trimmed() == bare)
        claimants << proton_secret_account(bare);
    const imap_generic::Settings imap = imap_generic::load_settings();
    if (imap.user == bare && !imap.host.isEmpty())
        claimants << imap_secret_account(bare, imap.host, imap.port);
    claimants.removeAll(account.trimmed());
    bool shared = false;
    for (const QString& other : claimants) {
        try {
            shared = shared || !read_password(other).has_value();
        } catch (const KeychainUnavailable&) {
            shared = true;
        }
    }
    if (!shared)
        delete_password(bare);
    qCInfo(lcMail) << "keychain: a password of an earlier version moved to its provider's account"
                   << (shared ? "(kept under the bare name for another mailbox)" : "");
    return old;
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
