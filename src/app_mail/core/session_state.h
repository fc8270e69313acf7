#pragma once
#include <QMutex>
#include <QString>

namespace brv::core {

// What the running session holds in memory and never writes anywhere: the Proton Bridge
// user and its password (read from the keychain at start-up or entered in the Bridge
// dialog). Safe from any thread: the mail readers run off the UI thread.
class SessionState {
public:
    QString bridgeUser() const;
    QString bridgePass() const;
    void setBridgeUser(const QString& user);
    // The password is also handed to the log, which masks it wherever it shows up.
    void setBridgePass(const QString& pass);
    void clear();

private:
    mutable QMutex mutex_;
    QString bridgeUser_;
    QString bridgePass_;
};

// The one session of the process (cleared by resetAppState()).
SessionState& session();

}  // namespace brv::core
