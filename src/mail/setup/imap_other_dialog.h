#pragma once
#include <QDialog>
#include <QString>
#include <optional>

#include "mail/setup/provider_setup.h"

class QCheckBox;
class QLabel;
class QLineEdit;

namespace brv::mail::setup {

// "Configuration IMAP (Autre)": entries "imap_host", "imap_port", "imap_user", "imap_pass",
// check boxes "imap_ssl" and "imap_allow_unencrypted" ("Autoriser la connexion non
// chiffrée"), labels "keychain_notice" and "imap_help", buttons
// "btn_tester" ("Tester la connexion IMAP") and "btn_enregistrer" ("Enregistrer").
class ImapOtherDialog : public QDialog {
    Q_OBJECT
public:
    explicit ImapOtherDialog(QWidget* parent = nullptr, const std::optional<ImapPrefill>& prefill = std::nullopt);

public Q_SLOTS:
    // Connection test off the UI thread; the outcome in a message box.
    void tester();
    // Stores a typed password, writes the settings (mail_provider "imap") and closes.
    void enregistrer();

private:
    struct Fields {
        QString host;
        int port = 993;
        bool ssl = true;
        bool allowUnencrypted = false;
        QString user;
        QString password;   // as typed
    };
    // The checks shared by both buttons; nothing (after a warning) when they fail.
    std::optional<Fields> checkedFields();

    QLineEdit* host_ = nullptr;
    QLineEdit* port_ = nullptr;
    QCheckBox* ssl_ = nullptr;
    QCheckBox* plain_ = nullptr;
    QLineEdit* user_ = nullptr;
    QLineEdit* pass_ = nullptr;
};

}  // namespace brv::mail::setup
