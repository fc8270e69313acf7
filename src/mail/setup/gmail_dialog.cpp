#include "mail/setup/gmail_dialog.h"
#include "mail/setup/provider_setup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "core/actions.h"
#include "core/app_state.h"
#include "core/config.h"
#include "core/dialogs.h"
#include "core/errors.h"
#include "core/paths.h"
#include "core/progress.h"
#include "mail/gmail_oauth.h"
#include "mail/log.h"
#include "mail/mail_backend.h"
#include "mail/setup/setup_config.h"

namespace brv::mail::setup {

namespace {

const QString kTitle = QStringLiteral("Gmail");

QString redactTokens(QString text)
{
    static const QRegularExpression patterns(
        QStringLiteral(R"((ya29\.[A-Za-z0-9._\-]+)|(1//[A-Za-z0-9._\-]+)|(Bearer\s+\S+)|(GOCSPX-[A-Za-z0-9._\-]+))"));
    return text.replace(patterns, QStringLiteral("***"));
}

void setStaysOnTop(QWidget* w, bool on)
{
    if (QWindow* win = w->windowHandle())
        win->setFlag(Qt::WindowStaysOnTopHint, on);
}

// The main window comes back step by step once the browser has had the focus.
void ramenerFenetrePrincipale()
{
    QPointer<QWidget> root = core::appState().rootWindow;
    if (!root)
        return;
    QTimer::singleShot(GmailDialog::kShowMs, root, [root] { if (root) root->show(); });
    QTimer::singleShot(GmailDialog::kRaiseMs, root, [root] { if (root) root->raise(); });
    QTimer::singleShot(GmailDialog::kFocusMs, root, [root] { if (root) root->activateWindow(); });
    QTimer::singleShot(GmailDialog::kTopMs, root, [root] { if (root) setStaysOnTop(root, true); });
    QTimer::singleShot(GmailDialog::kReleaseMs, root, [root] { if (root) setStaysOnTop(root, false); });
}

void setProviderGmail()
{
    try {
        QJsonObject cfg = core::_load_user_config();
        cfg.insert(QStringLiteral("mail_provider"), QStringLiteral("gmail"));
        write_config_or_throw(cfg, false);
        _gmail_log(QStringLiteral("SET provider=gmail in CONFIG_PATH"));
    } catch (const std::exception& e) {
        _gmail_log(QStringLiteral("SET provider=gmail FAIL: ") + core::errorText(e));
    }
}

void reloadMainWindow()
{
    try {
        core::appState().var_statut.set(QStringLiteral("✅ Gmail connecté"));
    } catch (...) {
        core::log_current_failure(lcMail(), "Gmail status line");
    }
    try {
        mailbox_saved();
    } catch (...) {
        core::log_current_failure(lcMail(), "mail reload after Gmail connection");
    }
}

QPointer<GmailDialog>& openDialog()
{
    static QPointer<GmailDialog> d;
    return d;
}

}  // namespace

// ---------------------------------------------------------------- log and client file

void _gmail_log(const QString& text)
{
    try {
        if (!core::is_debug_enabled())
            return;
        QFile f(QDir(core::desktop_dir()).filePath(QStringLiteral("LOG_GMAIL_APP.txt")));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
            return;
        f.write((redactTokens(text) + QLatin1Char('\n')).toUtf8());
    } catch (...) {
        core::log_current_failure(lcMail(), "Gmail debug log");
    }
}

QString gmail_assets_dir()
{
    const QString setting = core::env("BRIEVON_ASSETS_DIR").trimmed();
    if (!setting.isEmpty())
        return setting;
    const QString resources = core::packaged_resources_dir();
    if (!resources.isEmpty())
        return QDir(resources).filePath(QStringLiteral("assets"));
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("assets"));
    if (!QCoreApplication::applicationDirPath().isEmpty() && QFileInfo(beside).isDir())
        return beside;
    return QStringLiteral(BRIEVON_SOURCE_DIR "/assets");
}

bool installer_credentials_gmail(QWidget* parent)
{
    const QString target = QDir(gmail::gmail_config_dir()).filePath(QStringLiteral("credentials.json"));
    if (QFileInfo::exists(target))
        return true;

    const QString source = QDir(gmail_assets_dir()).filePath(QStringLiteral("google_credentials_editor.json"));
    if (!QFileInfo::exists(source) || !gmail::try_load_client_file(source)) {
        core::dialogs().error(parent, kTitle, QStringLiteral("Fichier credentials éditeur introuvable.\nContacte le support."));
        return false;
    }
    QFile in(source);
    if (!in.copy(target)) {
        const QString err = in.errorString();
        _gmail_log(QStringLiteral("AUTO COPY FAIL: ") + err);
        core::dialogs().error(parent, kTitle, QStringLiteral("Erreur credentials : ") + err);
        return false;
    }
    const QFileInfo src(source);
    QFile out(target);
    if (out.open(QIODevice::ReadWrite)) {
        out.setFileTime(src.lastModified(), QFileDevice::FileModificationTime);
        out.setFileTime(src.lastRead(), QFileDevice::FileAccessTime);
    }
    _gmail_log(QStringLiteral("AUTO COPY credentials -> ") + target);
    return true;
}

// ---------------------------------------------------------------- dialog

GmailDialog::GmailDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("assistant_gmail"));
    setWindowTitle(QStringLiteral("🔐 Connexion Gmail"));
    setMinimumSize(950, 700);
    resize(1100, 820);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    auto* intro = new QLabel(QStringLiteral("Connexion Gmail :\n1) Autoriser Gmail\n2) Tester"), this);
    intro->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(intro);

    status_ = new QLabel(QStringLiteral("Statut : en attente…"), this);
    status_->setObjectName(QStringLiteral("gmail_status"));
    status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    status_->setWordWrap(true);
    layout->addWidget(status_);

    auto* row = new QHBoxLayout;
    authorize_ = new QPushButton(QStringLiteral("🌐 Autoriser Gmail"), this);
    authorize_->setObjectName(QStringLiteral("btn_autoriser_gmail"));
    test_ = new QPushButton(QStringLiteral("✅ Tester"), this);
    test_->setObjectName(QStringLiteral("btn_tester_gmail"));
    for (QPushButton* b : {authorize_, test_}) {
        b->setAutoDefault(false);
        row->addWidget(b);
    }
    row->addStretch(1);
    layout->addLayout(row);

    close_ = new QPushButton(QStringLiteral("Fermer"), this);
    close_->setObjectName(QStringLiteral("btn_fermer"));
    close_->setAutoDefault(false);
    auto* closeRow = new QHBoxLayout;
    closeRow->addWidget(close_);
    closeRow->addStretch(1);
    layout->addLayout(closeRow);
    layout->addStretch(1);

    connect(authorize_, &QPushButton::clicked, this, &GmailDialog::autoriser);
    connect(test_, &QPushButton::clicked, this, &GmailDialog::tester);
    connect(close_, &QPushButton::clicked, this, &QDialog::close);
    core::set_dialog_buttons(this, authorize_, close_);
}

QString GmailDialog::statusText() const { return status_->text(); }

void GmailDialog::setStatus(const QString& text)
{
    status_->setText(text);
    status_->repaint();
}

void GmailDialog::afterSuccess()
{
    setProviderGmail();
    reloadMainWindow();
}

void GmailDialog::autoriser()
{
    try {
        if (!installer_credentials_gmail(this))
            return;
        setStatus(QStringLiteral("⟳ Autorisation Gmail… (le navigateur va s’ouvrir)"));
        // "Annuler" ends the wait for the browser; nothing is stored then.
        core::runWithProgress(this,
                              core::JobOptions{kTitle, QStringLiteral("Autorisation Gmail dans le navigateur…"), true,
                                               QStringLiteral("gmail_wait_dialog")},
                              [] {
                                  try {
                                      mail::gmail_authenticate();
                                  } catch (const mail::gmail::GmailGrantRefused&) {
                                      // The refused grant is gone now: a fresh sign-in follows.
                                      mail::gmail_authenticate();
                                  }
                              });
        afterSuccess();
        raise();
        activateWindow();
        ramenerFenetrePrincipale();
        setStatus(QStringLiteral("✅ Autorisation OK. Gmail connecté."));
        _gmail_log(QStringLiteral("AUTH OK"));
    } catch (const std::exception& e) {
        const QString err = core::errorText(e);
        _gmail_log(QStringLiteral("AUTH FAIL: ") + err);
        core::dialogs().error(this, kTitle, QStringLiteral("Erreur autorisation : ") + err);
        setStatus(QStringLiteral("⛔ Autorisation KO."));
    }
}

void GmailDialog::tester()
{
    try {
        setStatus(QStringLiteral("⏳ Test Gmail (lecture 1 mail)…"));
        const auto [subject, sender] = core::runWithProgress(this, kTitle, QStringLiteral("Test Gmail (lecture 1 mail)…"),
                                                             [] { return mail::gmail_test_fetch_one(); });
        afterSuccess();
        setStatus(QStringLiteral("✅ Test OK\nDe : ") + sender + QStringLiteral("\nObjet : ") + subject);
        _gmail_log(QStringLiteral("TEST OK"));
    } catch (const std::exception& e) {
        const QString err = core::errorText(e);
        _gmail_log(QStringLiteral("TEST FAIL: ") + err);
        core::dialogs().error(this, kTitle, QStringLiteral("Test KO : ") + err);
        setStatus(QStringLiteral("❌ Test KO."));
    }
}

void assistant_gmail(QWidget* parent)
{
    core::assertUiThread("assistant_gmail");
    try {
        _gmail_log(QStringLiteral("=== assistant_gmail() OPEN ==="));
        _gmail_log(QStringLiteral("PACKAGED=%1 EXE=%2")
                       .arg(core::packaged_resources_dir().isEmpty() ? QStringLiteral("non") : QStringLiteral("oui"),
                            QCoreApplication::applicationFilePath()));
        _gmail_log(QStringLiteral("APP_SUPPORT_DIR=") + core::env("BRIEVON_BASE"));
        _gmail_log(QStringLiteral("APP_CONFIG_DIR=") + core::env("BRIEVON_CONFIG"));

        QPointer<GmailDialog>& open = openDialog();
        // A closed window is on its way out (deleted on close): make a new one.
        if (!open || !open->isVisible()) {
            open = new GmailDialog(core::_ui_dialog_parent(parent));
            open->setAttribute(Qt::WA_DeleteOnClose);
            open->setModal(false);
        }
        open->show();
        open->raise();
        open->activateWindow();
    } catch (const std::exception& e) {
        const QString err = core::errorText(e);
        _gmail_log(QStringLiteral("CRASH assistant_gmail: ") + err);
        core::dialogs().error(parent, kTitle, QStringLiteral("Erreur Gmail (voir LOG_GMAIL_APP.txt sur le Bureau)\n\n") + err);
    }
}

}  // namespace brv::mail::setup
