#pragma once
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace brv::mail::setup {

// The provider setup dialogs. Each is a modal window run through core::dialogs().exec,
// writes the configuration by read, merge and write, and keeps passwords in the secret
// store only. A null parent means core::_ui_dialog_parent().

// First-launch provider choice: "Valider" writes a new file holding only mail_provider
// (escaped form); closing the window otherwise writes nothing. Returns the value written.
std::optional<QString> choisir_fournisseur_mail(QWidget* root);

// Proton Mail Bridge user and password; saving sets mail_provider "proton", removes any
// proton_bridge_pass left in the file, stores the password under "proton:<user>" and
// hands both values to the reader (the session).
void config_proton_bridge(QWidget* root);

// Settings shown instead of the configured ones (the quick connect's guess). Nothing of
// it is written before "Enregistrer".
struct ImapPrefill {
    QString host;
    int port = 993;
    bool ssl = true;
    QString user;
    QString password;   // typed in the quick connect; stored only when the IMAP dialog saves
};

// Other IMAP server: connection test and save (mail_provider "imap").
void config_imap_other(QWidget* root, const std::optional<ImapPrefill>& prefill = std::nullopt);

// Quick connect: guesses the IMAP server from the address, then opens the IMAP dialog,
// the Gmail dialog (action assistant_gmail) or the Proton dialog.
void assistant_connexion_rapide(QWidget* parent = nullptr);

// Settings menu entries: open the dialog; a failure shows "Proton Bridge" / "IMAP".
void assistant_proton(QWidget* parent = nullptr);
void assistant_imap(QWidget* parent = nullptr);

// The IMAP connection test without the dialog: connect (TLS from the first byte when
// tls, else STARTTLS when offered; LOGIN in clear to a remote server only when
// allowUnencrypted), LOGIN, read-only SELECT of INBOX, LOGOUT. Throws imap::ImapError on
// failure (a mailbox that cannot be opened included): the test says OK only when the list
// would load. Blocking; the dialog runs it off the UI thread.
void test_imap_connection(const QString& host, int port, bool tls, const QString& user, const QString& password,
                          bool allowUnencrypted = false);

// Called after a dialog saved a mailbox (provider or account) and after a Microsoft
// sign-in: the main window reloads its list from the first page. Installed by the window.
void set_mailbox_saved_hook(std::function<void()> hook);
void mailbox_saved();

// The line under the IMAP grid that names the system's secret store.
QString keychain_notice_text();

}  // namespace brv::mail::setup
