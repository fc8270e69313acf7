#include "mail/setup/proton_bridge_dialog.h"

#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/config.h"
#include "core/dialogs.h"
#include "core/errors.h"
#include "core/paths.h"
#include "core/session_state.h"
#include "mail/log.h"
#include "mail/secrets_store.h"
#include "mail/setup/provider_setup.h"
#include "mail/setup/setup_config.h"
#include "mail/setup/setup_widgets.h"

namespace brv::mail::setup {

ProtonBridgeDialog::ProtonBridgeDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("config_proton_bridge"));
    setWindowTitle(QStringLiteral("Configuration Proton Bridge"));
    setDialogGeometry(this, 900, 650, 800, 550, false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    auto* heading = new QLabel(QStringLiteral("Identifiants Proton Mail Bridge"), this);
    QFont hf = heading->font();
    hf.setBold(true);
    hf.setPointSize(12);
    heading->setFont(hf);
    layout->addWidget(heading);

    auto* grid = new QGridLayout;
    user_ = makeEntry(this, QStringLiteral("proton_user"), 30);
    pass_ = makeEntry(this, QStringLiteral("proton_pass"), 30, true);
    grid->addWidget(new QLabel(QStringLiteral("Utilisateur Bridge :"), this), 0, 0);
    grid->addWidget(user_, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Mot de passe Bridge :"), this), 1, 0);
    grid->addWidget(pass_, 1, 1);
    grid->setColumnStretch(2, 1);
    layout->addLayout(grid);

    auto* row = new QHBoxLayout;
    auto* save = new QPushButton(QStringLiteral("Enregistrer"), this);
    save->setObjectName(QStringLiteral("btn_enregistrer"));
    save->setAutoDefault(false);
    connect(save, &QPushButton::clicked, this, &ProtonBridgeDialog::enregistrer);
    auto* cancel = new QPushButton(QStringLiteral("Annuler"), this);
    cancel->setObjectName(QStringLiteral("btn_annuler"));
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    core::set_dialog_buttons(this, save, cancel);
    row->addWidget(save);
    row->addWidget(cancel);
    row->addStretch(1);
    layout->addLayout(row);
    layout->addStretch(1);

    // Pre-fill: the user from the file, the password from the secret store, else the
    // value an earlier version left in the file. Read failures leave the fields empty.
    try {
        const QJsonObject cfg = core::_load_user_config();
        const QString user = cfg.value(QStringLiteral("proton_bridge_user")).toString().trimmed();
        user_->setText(user);
        QString pass;
        if (!user.isEmpty()) {
            try {
                pass = read_account_password(proton_secret_account(user), user).value_or(QString());
            } catch (const KeychainUnavailable& e) {
                core::log_failure(lcMail(), "Bridge dialog prefill", e);
            }
        }
        if (pass.isEmpty())
            pass = cfg.value(QStringLiteral("proton_bridge_pass")).toString().trimmed();
        pass_->setText(pass);
    } catch (...) {
        core::log_current_failure(lcMail(), "Bridge dialog prefill");
    }

    bringToFrontOnShow(this);
}

void ProtonBridgeDialog::enregistrer()
{
    try {
        const QString user = user_->text().trimmed();
        const QString pass = pass_->text().trimmed();
        // The password lives under the Bridge user; without a user there is no account.
        if (!user.isEmpty())
            set_password(proton_secret_account(user), pass);

        QJsonObject cfg = core::_load_user_config();
        cfg.insert(QStringLiteral("proton_bridge_user"), user);
        cfg.insert(QStringLiteral("mail_provider"), QStringLiteral("proton"));
        cfg.remove(QStringLiteral("proton_bridge_pass"));
        write_config_or_throw(cfg, true);

        core::session().setBridgeUser(user);
        core::session().setBridgePass(pass);
        accept();
        mailbox_saved();
    } catch (const std::exception& e) {
        core::dialogs().error(this, QStringLiteral("Configuration Proton"), core::errorText(e));
    }
}

void config_proton_bridge(QWidget* root)
{
    ProtonBridgeDialog dlg(core::_ui_dialog_parent(root));
    core::dialogs().exec(&dlg);
}

void assistant_proton(QWidget* parent)
{
    try {
        config_proton_bridge(parent);
    } catch (const std::exception& e) {
        core::dialogs().error(parent, QStringLiteral("Proton Bridge"), core::errorText(e));
    }
}

}  // namespace brv::mail::setup
