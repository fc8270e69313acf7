#include "core/session_state.h"

#include "core/log_file.h"

namespace brv::core {

QString SessionState::bridgeUser() const
{
    QMutexLocker lock(&mutex_);
    return bridgeUser_;
}

QString SessionState::bridgePass() const
{
    QMutexLocker lock(&mutex_);
    return bridgePass_;
}

void SessionState::setBridgeUser(const QString& user)
{
    QMutexLocker lock(&mutex_);
    bridgeUser_ = user;
}

void SessionState::setBridgePass(const QString& pass)
{
    remember_secret(pass);
    QMutexLocker lock(&mutex_);
    bridgePass_ = pass;
}

QString SessionState::imapPassword() const
{
    QMutexLocker lock(&mutex_);
    return imapPassword_;
}

void SessionState::setImapPassword(const QString& pass)
{
    remember_secret(pass);
    QMutexLocker lock(&mutex_);
    imapPassword_ = pass;
}

void SessionState::clear()
{
    QMutexLocker lock(&mutex_);
    bridgeUser_.clear();
    bridgePass_.clear();
    imapPassword_.clear();
}

void adopt_environment_credentials()
{
    // Taken and removed at once, whatever happens next.
    auto take = [](const char* name) {
        const QString v = qEnvironmentVariable(name).trimmed();
        qunsetenv(name);
        return v;
    };
    const QString user = take("PROTON_BRIDGE_USER");
    const QString pass = take("PROTON_BRIDGE_PASS");
    const QString imap = take("BRIEVON_IMAP_PASSWORD");
    SessionState& s = session();
    if (!user.isEmpty())
        s.setBridgeUser(user);
    if (!pass.isEmpty())
        s.setBridgePass(pass);
    if (!imap.isEmpty())
        s.setImapPassword(imap);
}

SessionState& session()
{
    static SessionState s;
    return s;
}

}  // namespace brv::core
