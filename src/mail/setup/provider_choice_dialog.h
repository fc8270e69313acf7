#pragma once
#include <QDialog>
#include <QString>

class QButtonGroup;

namespace brv::mail::setup {

// "Configuration initiale": the four providers as radio buttons (object names
// "provider_gmail", "provider_microsoft", "provider_proton", "provider_imap") and
// "Valider", which writes the new configuration file and closes the window.
class ProviderChoiceDialog : public QDialog {
    Q_OBJECT
public:
    explicit ProviderChoiceDialog(QWidget* parent = nullptr);
    QString selectedProvider() const;
    // The value written by "Valider"; empty when the window closed otherwise.
    QString written() const { return written_; }

public Q_SLOTS:
    void valider();

private:
    QButtonGroup* group_ = nullptr;
    QString written_;
};

}  // namespace brv::mail::setup
