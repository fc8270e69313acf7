#include "mail/secrets_store.h"

#include <QEventLoop>
#include <qt6keychain/keychain.h>

#include "app_mail/core/errors.h"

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

}  // namespace

void set_password(const QString& account, const QString& password, const QString& service)
{
    const QString acc = account.trimmed();
    if (acc.isEmpty())
        throw core::UserError(QStringLiteral("account vide (Keychain)"));
    QKeychain::WritePasswordJob job(service);
    job.setKey(acc);
    job.setTextData(password);
    runJob(job);
    if (job.error() != QKeychain::NoError)
        throw core::UserError(QStringLiteral("Keychain set_password failed: ") + job.errorString().trimmed());
}

std::optional<QString> get_password(const QString& account, const QString& service)
{
    const QString acc = account.trimmed();
    if (acc.isEmpty())
        return std::nullopt;
    QKeychain::ReadPasswordJob job(service);
    job.setKey(acc);
    runJob(job);
    if (job.error() != QKeychain::NoError)
        return std::nullopt;
    const QString secret = job.textData().trimmed();
    if (secret.isEmpty())
        return std::nullopt;
    return secret;
}

void delete_password(const QString& account, const QString& service)
{
    const QString acc = account.trimmed();
    if (acc.isEmpty())
        return;
    QKeychain::DeletePasswordJob job(service);
    job.setKey(acc);
    runJob(job);
}

}  // namespace brv::mail
