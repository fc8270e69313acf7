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

#include "app_mail/core/config.h"
#include "app_mail/core/dialogs.h"
#include "app_mail/core/errors.h"
#include "app_mail/core/progress.h"
#include "mail/imap/imap_client.h"
#include "mail/secrets_store.h"
#include "mail/setup/setup_config.h"
#include "mail/setup/setup_widgets.h"

namespace brv::mail::setup {

namespace {

const QString kImap = QStringLiteral("IMAP");

}  // namespace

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

void test_imap_connection(const QString& host, int port, bool tls, const QString& user, const QString& password)
{
    imap::ImapClient client;
    client.connect(host, port, tls);
    client.login(user, password);
    try {
        client.examine(QStringLiteral("INBOX"));
    } catch (const std::exception&) {
        // a mailbox that cannot be opened does not fail the test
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
    user_ = makeEntry(this, QStringLiteral("imap_user"), 30);
    pass_ = makeEntry(this, QStringLiteral("imap_pass"), 30, true);
    const std::pair<QString, QWidget*> rows[] = {
        {QStringLiteral("Serveur IMAP :"), host_},        {QStringLiteral("Port :"), port_},
        {QStringLiteral("SSL/TLS :"), ssl_},              {QStringLiteral("Utilisateur (email) :"), user_},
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
    if (password.isEmpty())
        password = get_password(f->user).value_or(QString());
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
                                  test_imap_connection(target.host, target.port, target.ssl, target.user, password);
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
            set_password(f->user, f->password);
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
        cfg.insert(QStringLiteral("imap_user"), f->user);
        cfg.insert(QStringLiteral("mail_provider"), QStringLiteral("imap"));
        write_config_or_throw(cfg, false);
        accept();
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
