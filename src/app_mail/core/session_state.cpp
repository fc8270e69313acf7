#include "app_mail/core/session_state.h"

#include "app_mail/core/log_file.h"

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

void SessionState::clear()
{
    QMutexLocker lock(&mutex_);
    bridgeUser_.clear();
    bridgePass_.clear();
}

SessionState& session()
{
    static SessionState s;
    return s;
}

}  // namespace brv::core
