#pragma once
#include <QDialog>

class QLineEdit;

namespace brv::mail::setup {

// "Configuration Proton Bridge": Bridge user ("proton_user") and password ("proton_pass"),
// "Enregistrer" ("btn_enregistrer").
class ProtonBridgeDialog : public QDialog {
    Q_OBJECT
public:
    explicit ProtonBridgeDialog(QWidget* parent = nullptr);

public Q_SLOTS:
    // Stores the password, writes the settings, sets the reader's environment and closes;
    // on failure shows "Configuration Proton" and stays open.
    void enregistrer();

private:
    QLineEdit* user_ = nullptr;
    QLineEdit* pass_ = nullptr;
};

}  // namespace brv::mail::setup
