#pragma once
#include <QMutex>
#include <QString>

namespace brv::core {

// What the running session holds in memory and never writes anywhere: the Proton Bridge
// user and its password (read from the keychain at start-up or entered in the Bridge
// dialog), and the generic IMAP password a caller handed over in the environment. Safe
// from any thread: the mail readers run off the UI thread.
class SessionState {
public:
    QString bridgeUser() const;
    QString bridgePass() const;
    void setBridgeUser(const QString& user);
    // The passwords are also handed to the log, which masks them wherever they show up.
    void setBridgePass(const QString& pass);
    // The IMAP password of BRIEVON_IMAP_PASSWORD: the generic IMAP reader's last resort,
    // after the keychain.
    QString imapPassword() const;
    void setImapPassword(const QString& pass);
    void clear();

private:
    mutable QMutex mutex_;
    QString bridgeUser_;
    QString bridgePass_;
    QString imapPassword_;
};

// The credentials a caller without a keychain hands over in the environment (a scheduled
// brievon-cli run): PROTON_BRIDGE_USER, PROTON_BRIDGE_PASS and BRIEVON_IMAP_PASSWORD. Read
// once, at the start of the program, into the session (a blank value is ignored), then
// removed from the process environment so that no child process inherits them. The
// configuration and the keychain come first: these are used when they give nothing.
void adopt_environment_credentials();

// The one session of the process (cleared by resetAppState()).
SessionState& session();

}  // namespace brv::core
