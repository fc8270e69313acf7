#pragma once
#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

namespace brv::mail::setup {

// "Configurer Gmail": the Gmail connection window (not modal). One window at a time:
// a second call brings the open one back. A failure while building it is logged and shown.
void assistant_gmail(QWidget* parent = nullptr);

// Appends text and a newline to "LOG_GMAIL_APP.txt" on the Desktop, in debug mode only.
// Anything that looks like an OAuth token is masked. Every failure is ignored.
void _gmail_log(const QString& text);

// The assets folder of the application: the setting BRIEVON_ASSETS_DIR, else the packaged
// application's Resources/assets, else "assets" beside the executable, else the source
// tree's assets folder.
QString gmail_assets_dir();

// Before an authorisation: copies "google_credentials_editor.json" of the assets folder to
// "credentials.json" of the configuration folder when that file is missing (timestamps
// kept). A source without a client id (the placeholder of a development tree) counts as
// missing. Shows the Gmail boxes on failure and returns false.
bool installer_credentials_gmail(QWidget* parent);

class GmailDialog : public QDialog {
    Q_OBJECT
public:
    explicit GmailDialog(QWidget* parent = nullptr);

    QString statusText() const;
    QPushButton* authorizeButton() const { return authorize_; }
    QPushButton* testButton() const { return test_; }
    QPushButton* closeButton() const { return close_; }

    // Delays of the main window's return after an authorisation (ms from its end).
    static constexpr int kShowMs = 150, kRaiseMs = 200, kFocusMs = 250, kTopMs = 300, kReleaseMs = 400;

public Q_SLOTS:
    void autoriser();   // "🌐 Autoriser Gmail"
    void tester();      // "✅ Tester"

private:
    void setStatus(const QString& text);
    void afterSuccess();
    QLabel* status_ = nullptr;
    QPushButton* authorize_ = nullptr;
    QPushButton* test_ = nullptr;
    QPushButton* close_ = nullptr;
};

}  // namespace brv::mail::setup
