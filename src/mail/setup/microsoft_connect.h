#pragma once
#include <QString>

#include "mail/microsoft_oauth.h"

class QWidget;

namespace brv::mail::setup {

// Settings of one Microsoft sign-in (tests use a free port and short waits).
struct MicrosoftSignInOptions {
    QString redirect_uri = DEFAULT_REDIRECT_URI;
    double wait_sec = MS_SIGNIN_WAIT_SEC;
};

// "Configurer Microsoft": opens the authorisation page in the browser,
// waits for the loopback callback (off the UI thread, with a waiting dialog offering
// "Annuler"), exchanges the code, keeps the tokens (memory and secret store) and reports
// the outcome in a message box; only a successful sign-in makes "microsoft" the provider
// and writes the client id. Never throws. A call while a sign-in waits does nothing.
void connecter_microsoft_ui(QWidget* parent = nullptr, const MicrosoftSignInOptions& options = {});

// True while a sign-in runs.
bool microsoft_signin_running();

// A sign-in scheduled at start-up that has not run yet; the first load of the mails
// waits for it (and for a running one). UI thread only.
bool microsoft_signin_due();
void set_microsoft_signin_due(bool due);

// "Test IMAP MS" (debug): AUTHENTICATE XOAUTH2 (initial response) and EXAMINE INBOX with
// the tokens in memory; reports in a message box. Never throws.
void test_imap_microsoft_ui(QWidget* parent = nullptr);

// Texts of the waiting dialog.
inline const QString MS_WAIT_TITLE = QStringLiteral("🟦 Microsoft");
inline const QString MS_WAIT_LABEL =
    QStringLiteral("Connexion Microsoft en cours dans le navigateur…\nTermine la connexion puis reviens ici.");

}  // namespace brv::mail::setup
