#pragma once
#include <QDialog>
#include <optional>

#include "mail/setup/provider_setup.h"

class QComboBox;
class QLabel;
class QLineEdit;

namespace brv::mail::setup {

// "⚡ Connexion rapide": entries "qc_email", "qc_password", combo box "qc_hebergeur",
// status line "qc_status", buttons "btn_continuer", "btn_proton", "btn_annuler".
class QuickConnectDialog : public QDialog {
    Q_OBJECT
public:
    enum class Next { None, Gmail, Imap, Proton };

    explicit QuickConnectDialog(QWidget* parent = nullptr);

    // Where the flow goes once the window has closed.
    Next next() const { return next_; }
    // The guessed settings (Next::Imap).
    const std::optional<ImapPrefill>& guess() const { return guess_; }

public Q_SLOTS:
    void _continue();
    void useProton();

private:
    QLineEdit* email_ = nullptr;
    QLineEdit* password_ = nullptr;
    QComboBox* hebergeur_ = nullptr;
    QLabel* status_ = nullptr;
    Next next_ = Next::None;
    std::optional<ImapPrefill> guess_;
};

}  // namespace brv::mail::setup
