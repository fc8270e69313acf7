#include "mail/setup/imap_other_dialog.h"

#include <QCheckBox>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/actions.h"
#include "core/config.h"
#include "core/dialogs.h"
#include "core/errors.h"
#include "core/progress.h"
#include "mail/imap/imap_client.h"
#include "mail/imap/imap_errors.h"
#include "mail/secrets_store.h"
#include "mail/setup/setup_config.h"
#include "mail/setup/setup_widgets.h"

namespace brv::mail::setup {

namespace {

const QString kImap = QStringLiteral("IMAP");
std::function<void()> g_mailboxSaved;

}  // namespace

void set_mailbox_saved_hook(std::function<void()> hook) { g_mailboxSaved = std::move(hook); }

void mailbox_saved()
{
    // Without the main window's hook (a dialog on its own), the plain refresh action.
    if (g_mailboxSaved)
        g_mailboxSaved();
    else
        core::actions().trigger(QString::fromLatin1(core::action::lire_mails));
}

QString keychain_notice_text()
{
#if defined(Q_OS_MACOS)
    return QStringLiteral("✅ Le mot de passe est stocké dans le Trousseau macOS (Keychain).\n"
                          "Il n'est jamais écrit dans le fichier de configuration.");
#elif defined(Q_OS_WIN)
    return QStringLiteral("✅ Le mot de passe est stocké dans le Gestionnaire d'identification Windows.\n"
                          "Il n'est jamais écrit dans le fichier de configuration.");
#else
    return QStringLiteral("✅ Le mot de passe est stocké dans le trousseau du système (Secret Service).\n"
                          "Il n'est jamais écrit dans le fichier de configuration.");
#endif
}

namespace {

// Where the dialog's own failures are mended: its fields.
const QString kHere = QStringLiteral("les réglages de cette fenêtre");

}  // namespace

void test_imap_connection(const QString& host, int port, bool tls, const QString& user, const QString& password,
                          bool allowUnencrypted)
{
    imap::ImapClient client;
    try {
        client.connect(host, port, tls, {}, imap::PlainTransport{true, allowUnencrypted});
        client.login(user, password);
    } catch (const imap::ImapError& e) {
        client.logout();
        throw core::UserError(imap::failure_text(e, host, port, kHere), e.text());
    }
    // The list reads INBOX: the test says OK only when it opens.
    try {
        client.examine(QStringLiteral("INBOX"));
    } catch (const imap::ImapError& e) {
        client.logout();
        if (e.kind() != imap::ImapError::Kind::Command)
            throw core::UserError(imap::failure_text(e, host, port, kHere), e.text());
        throw core::UserError(QStringLiteral("Identification réussie, mais la boîte de réception (INBOX) ne s'ouvre pas "
                                             "sur %1:%2 : l'accès IMAP est peut-être limité pour ce compte chez le "
                                             "fournisseur.")
                                  .arg(host)
                                  .arg(port),
                              e.text());
    }
    client.logout();
}

ImapOtherDialog::ImapOtherDialog(QWidget* parent, const std::optional<ImapPrefill>& prefill) : QDialog(parent)
{
    setObjectName(QStringLiteral("config_imap_other"));
    setWindowTitle(QStringLiteral("Configuration IMAP (Autre)"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    auto* heading = new QLabel(QStringLiteral("Connexion IMAP (Autre)"), this);
    QFont hf = heading->font();
    hf.setBold(true);
    heading->setFont(hf);
    layout->addWidget(heading);

    auto* grid = new QGridLayout;
    host_ = makeEntry(this, QStringLiteral("imap_host"), 30);
    port_ = makeEntry(this, QStringLiteral("imap_port"), 10);
    ssl_ = new QCheckBox(this);
    ssl_->setObjectName(QStringLiteral("imap_ssl"));
    // Without TLS, STARTTLS is used when the server offers it; a password in clear to a
    // remote server only with this explicit choice.
    plain_ = new QCheckBox(QStringLiteral("Autoriser la connexion non chiffrée"), this);
    plain_->setObjectName(QStringLiteral("imap_allow_unencrypted"));
    plain_->setToolTip(QStringLiteral("Sans SSL/TLS ni STARTTLS, le mot de passe circule en clair sur le réseau."));
    user_ = makeEntry(this, QStringLiteral("imap_user"), 30);
    pass_ = makeEntry(this, QStringLiteral("imap_pass"), 30, true);
    const std::pair<QString, QWidget*> rows[] = {
        {QStringLiteral("Serveur IMAP :"), host_},        {QStringLiteral("Port :"), port_},
        {QStringLiteral("SSL/TLS :"), ssl_},              {QString(), plain_},
        {QStringLiteral("Utilisateur (email) :"), user_},
        {QStringLiteral("Mot de passe :"), pass_},
    };
    int r = 0;
    for (const auto& [label, w] : rows) {
        grid->addWidget(new QLabel(label, this), r, 0);
        grid->addWidget(w, r, 1, Qt::AlignLeft);
        ++r;
    }
    grid->setColumnStretch(2, 1);
    layout->addLayout(grid);

    auto* notice = new QLabel(keychain_notice_text(), this);
    notice->setObjectName(QStringLiteral("keychain_notice"));
    notice->setStyleSheet(QStringLiteral("color: gray;"));
    layout->addWidget(notice);

    auto* help = new QLabel(QStringLiteral("📌 Avant de tester :\n"
                                           "1. Activer IMAP chez le fournisseur (GMX, Gmail, etc.)\n"
                                           "2. Créer un mot de passe applicatif si nécessaire\n"
                                           "3. Utiliser ce mot de passe ici (ou l'enregistrer dans le Trousseau)"),
                            this);
    help->setObjectName(QStringLiteral("imap_help"));
    help->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    help->setWordWrap(true);
    help->setMaximumWidth(430);
    layout->addWidget(help);

    auto* row = new QHBoxLayout;
    auto* test = new QPushButton(QStringLiteral("Tester la connexion IMAP"), this);
    test->setObjectName(QStringLiteral("btn_tester"));
    test->setAutoDefault(false);
    auto* save = new QPushButton(QStringLiteral("Enregistrer"), this);
    save->setObjectName(QStringLiteral("btn_enregistrer"));
    save->setAutoDefault(false);
    auto* cancel = new QPushButton(QStringLiteral("Annuler"), this);
    cancel->setObjectName(QStringLiteral("btn_annuler"));
    cancel->setAutoDefault(false);
    connect(test, &QPushButton::clicked, this, &ImapOtherDialog::tester);
    connect(save, &QPushButton::clicked, this, &ImapOtherDialog::enregistrer);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    core::set_dialog_buttons(this, save, cancel);
    row->addWidget(test);
    row->addWidget(save);
    row->addStretch(1);
    row->addWidget(cancel);
    layout->addLayout(row);
    // As large as its content, and no smaller.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    resize(sizeHint().expandedTo(QSize(core::width_for_title(this, windowTitle()), 0)));

    // Pre-fill from the configuration (the password field then starts empty), or from the
    // quick connect's guess with the password typed there.
    if (prefill) {
        host_->setText(prefill->host);
        port_->setText(QString::number(prefill->port));
        ssl_->setChecked(prefill->ssl);
        plain_->setChecked(false);
        user_->setText(prefill->user);
        pass_->setText(prefill->password);
    } else {
        const QJsonObject cfg = core::_load_user_config();
        host_->setText(cfg.value(QStringLiteral("imap_host")).toString());
        const QJsonValue port = cfg.value(QStringLiteral("imap_port"));
        if (port.isDouble())
            port_->setText(QString::number(port.toInteger()));
        else if (port.isString())
            port_->setText(port.toString());
        else
            port_->setText(QStringLiteral("993"));
        const QJsonValue ssl = cfg.value(QStringLiteral("imap_ssl"));
        ssl_->setChecked(ssl.isBool() ? ssl.toBool() : true);
        plain_->setChecked(cfg.value(QStringLiteral("imap_allow_unencrypted")).toBool(false));
        user_->setText(cfg.value(QStringLiteral("imap_user")).toString());
    }

    bringToFrontOnShow(this);
}

std::optional<ImapOtherDialog::Fields> ImapOtherDialog::checkedFields()
{
    Fields f;
    f.host = host_->text().trimmed();
    f.user = user_->text().trimmed();
    QString port = port_->text().trimmed();
    if (port.isEmpty())
        port = QStringLiteral("993");
    f.ssl = ssl_->isChecked();
    f.allowUnencrypted = plain_->isChecked();
    f.password = pass_->text();
    if (f.host.isEmpty() || f.user.isEmpty()) {
        core::dialogs().warning(this, kImap, QStringLiteral("Serveur et utilisateur sont obligatoires."));
        return std::nullopt;
    }
    bool ok = false;
    f.port = port.toInt(&ok);
    // A TCP port is 1 to 65535; any other number names no server.
    if (!ok || f.port < 1 || f.port > 65535) {
        core::dialogs().warning(this, kImap, QStringLiteral("Port invalide (ex: 993)."));
        return std::nullopt;
    }
    return f;
}

void ImapOtherDialog::tester()
{
    const auto f = checkedFields();
    if (!f)
        return;
    QString password = f->password;
    if (password.isEmpty()) {
        try {
            password = read_account_password(imap_secret_account(f->user, f->host, f->port), f->user).value_or(QString());
        } catch (const KeychainUnavailable& e) {
            core::dialogs().warning(this, kImap, e.text());
            return;
        }
    }
    if (password.isEmpty()) {
        core::dialogs().warning(this, kImap,
                                QStringLiteral("Mot de passe manquant.\n\n"
                                               "➡️ Saisis un mot de passe (idéalement un mot de passe applicatif),\n"
                                               "ou enregistre-le d'abord via 'Enregistrer'."));
        return;
    }
    try {
        const Fields target = *f;
        core::runWithProgress(this, QStringLiteral("Test IMAP"), QStringLiteral("Connexion au serveur IMAP…"),
                              [target, password] {
                                  test_imap_connection(target.host, target.port, target.ssl, target.user, password,
                                                       target.allowUnencrypted);
                              });
        core::dialogs().info(this, QStringLiteral("Test IMAP"), QStringLiteral("Connexion IMAP OK ✅"));
    } catch (const std::exception& e) {
        core::dialogs().error(this, QStringLiteral("Test IMAP"),
                              QStringLiteral("Impossible de se connecter en IMAP.\n\n"
                                             "À vérifier :\n"
                                             "1) IMAP bien activé chez le fournisseur\n"
                                             "2) Mot de passe applicatif (souvent obligatoire)\n"
                                             "3) Serveur/port/SSL corrects\n\n"
                                             "Détail : ")
                                  + core::errorText(e));
    }
}

void ImapOtherDialog::enregistrer()
{
    const auto f = checkedFields();
    if (!f)
        return;
    // An empty field keeps the password already stored.
    if (!f->password.isEmpty()) {
        try {
            set_password(imap_secret_account(f->user, f->host, f->port), f->password);
        } catch (const std::exception& e) {
            core::dialogs().error(this, QStringLiteral("Keychain"),
                                  QStringLiteral("Impossible d'enregistrer le mot de passe :\n") + core::errorText(e));
            return;
        }
    }
    try {
        QJsonObject cfg = core::_load_user_config();
        cfg.insert(QStringLiteral("imap_host"), f->host);
        cfg.insert(QStringLiteral("imap_port"), f->port);
        cfg.insert(QStringLiteral("imap_ssl"), f->ssl);
        cfg.insert(QStringLiteral("imap_allow_unencrypted"), f->allowUnencrypted);
        cfg.insert(QStringLiteral("imap_user"), f->user);
        cfg.insert(QStringLiteral("mail_provider"), QStringLiteral("imap"));
        write_config_or_throw(cfg, false);
        accept();
        mailbox_saved();
    } catch (const std::exception& e) {
        core::dialogs().error(this, QStringLiteral("Configuration IMAP"), core::errorText(e));
    }
}

void config_imap_other(QWidget* root, const std::optional<ImapPrefill>& prefill)
{
    ImapOtherDialog dlg(core::_ui_dialog_parent(root), prefill);
    core::dialogs().exec(&dlg);
}

void assistant_imap(QWidget* parent)
{
    try {
        config_imap_other(parent);
    } catch (const std::exception& e) {
        core::dialogs().error(parent, kImap, core::errorText(e));
    }
}

}  // namespace brv::mail::setup
