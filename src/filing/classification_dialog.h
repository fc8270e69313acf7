#pragma once
#include <QDialog>
#include <QString>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace brv::filing {

struct ClassificationResult {
    QString client;
    QString dossier;
    bool remember = false;
    bool confirmed = false;
};

// The classification window "📁 Classement cabinet": client menu, case list, the two
// "new" buttons, the remember box, OK / Annuler.
class ClassificationDialog : public QDialog {
    Q_OBJECT
public:
    ClassificationDialog(QWidget* parent, const QString& email, const QString& fromText,
                         const QString& client, const QString& dossier);

    QString clientValue() const { return client_; }
    QString dossierValue() const { return dossier_; }
    bool rememberChecked() const;
    QStringList clientEntries() const;
    QStringList dossierEntries() const;
    // The confirmed choice (cleaned client and case, remember flag).
    ClassificationResult classification() const;

    // Derived values (exposed for tests).
    static QString senderName(const QString& fromText);
    static QString clientSuggestion(const QString& fromText);

    QComboBox* clientMenu() const { return clientMenu_; }
    QComboBox* dossierBox() const { return dossierBox_; }
    QCheckBox* rememberBox() const { return remember_; }
    QPushButton* newClientButton() const { return newClient_; }
    QPushButton* newDossierButton() const { return newDossier_; }
    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancel_; }

public Q_SLOTS:
    void chooseClient(const QString& name);
    void chooseDossier(const QString& name);
    void newClient();
    void newDossier();
    void confirm();

private:
    void rebuildClients();
    void rebuildDossiers();

    QString fromText_;
    QString suggestion_;   // the client suggestion (none when the name poses as another address)
    QString client_;
    QString dossier_;
    bool updating_ = false;
    QComboBox* clientMenu_ = nullptr;
    QComboBox* dossierBox_ = nullptr;
    QCheckBox* remember_ = nullptr;
    QPushButton* newClient_ = nullptr;
    QPushButton* newDossier_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

// Shows the dialog through core::dialogs().exec (parent: the main window when null).
// Confirmed: (cleaned client, cleaned case, remember flag, confirmed); cancelled: empty
// texts, false.
ClassificationResult popup_classement_cabinet(QWidget* parent, const QString& email, const QString& fromText,
                                              const QString& client = {}, const QString& dossier = {});

}  // namespace brv::filing
