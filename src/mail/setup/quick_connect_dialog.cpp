#include "mail/setup/quick_connect_dialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "core/actions.h"
#include "core/config.h"
#include "core/dialogs.h"
#include "core/errors.h"
#include "mail/log.h"
#include "mail/secrets_store.h"
#include "mail/setup/quick_connect_tables.h"
#include "mail/setup/setup_widgets.h"

namespace brv::mail::setup {

namespace {

const QString kTitle = QStringLiteral("Connexion rapide");
const QString kPreparation = QStringLiteral("Préparation IMAP…");

}  // namespace

QuickConnectDialog::QuickConnectDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("assistant_connexion_rapide"));
    setWindowTitle(QStringLiteral("⚡ Connexion rapide"));
    setDialogGeometry(this, 900, 700, 800, 580, true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    auto* intro = new QLabel(QStringLiteral("Entrez votre email professionnel.\n"
                                            "Tavel vous redirige automatiquement (Gmail / IMAP / Proton)."),
                             this);
    intro->setObjectName(QStringLiteral("qc_intro"));
    layout->addWidget(intro);

    auto* grid = new QGridLayout;
    email_ = makeEntry(this, QStringLiteral("qc_email"), 38);
    password_ = makeEntry(this, QStringLiteral("qc_password"), 38, true);
    hebergeur_ = new QComboBox(this);
    hebergeur_->setObjectName(QStringLiteral("qc_hebergeur"));
    hebergeur_->setEditable(false);
    hebergeur_->addItems(quick_connect_choices());
    hebergeur_->setCurrentIndex(0);
    setCharWidth(hebergeur_, 38);
    grid->addWidget(new QLabel(QStringLiteral("Email :"), this), 0, 0);
    grid->addWidget(email_, 0, 1, Qt::AlignLeft);
    grid->addWidget(new QLabel(QStringLiteral("Mot de passe :"), this), 1, 0);
    grid->addWidget(password_, 1, 1, Qt::AlignLeft);
    grid->addWidget(new QLabel(QStringLiteral("Hébergeur mail :"), this), 2, 0);
    grid->addWidget(hebergeur_, 2, 1, Qt::AlignLeft);
    grid->setColumnStretch(2, 1);
    layout->addLayout(grid);

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("qc_status"));
    status_->setStyleSheet(QStringLiteral("color: gray;"));
    layout->addWidget(status_);

    auto* row = new QHBoxLayout;
    auto* cont = new QPushButton(QStringLiteral("Continuer"), this);
    cont->setObjectName(QStringLiteral("btn_continuer"));
    auto* proton = new QPushButton(QStringLiteral("J'utilise Proton"), this);
    proton->setObjectName(QStringLiteral("btn_proton"));
    auto* cancel = new QPushButton(QStringLiteral("Annuler"), this);
    cancel->setObjectName(QStringLiteral("btn_annuler"));
    for (QPushButton* b : {cont, proton, cancel}) {
        b->setAutoDefault(false);
        row->addWidget(b);
    }
    row->addStretch(1);
    connect(cont, &QPushButton::clicked, this, &QuickConnectDialog::_continue);
    connect(proton, &QPushButton::clicked, this, &QuickConnectDialog::useProton);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    core::set_dialog_buttons(this, cont, cancel);
    layout->addLayout(row);
    layout->addStretch(1);

    bringToFrontOnShow(this);
}

void QuickConnectDialog::_continue()
{
    try {
        const QString email = _norm_email(email_->text());
        const QString password = password_->text();
        if (!email_shape_ok(email)) {
            core::dialogs().warning(this, kTitle, QStringLiteral("Email invalide."));
            return;
        }
        const QString domain = _get_domain(email);
        if (domain.isEmpty()) {
            core::dialogs().warning(this, kTitle, QStringLiteral("Email invalide."));
            return;
        }
        if (is_gmail_domain(domain)) {
            core::dialogs().info(this, QStringLiteral("Gmail"),
                                 QStringLiteral("Compte Gmail détecté.\n\nCliquez sur « 🌐 Autoriser Gmail »."));
            next_ = Next::Gmail;
            accept();
            return;
        }

        status_->setText(kPreparation);
        status_->repaint();

        const ImapGuess g = guess_imap_settings(hebergeur_->currentText(), domain);
        status_->setText(g.message.isEmpty() ? kPreparation : g.message);
        status_->repaint();

        // Nothing is written here: the guess and the typed password go to the IMAP dialog,
        // which writes them only when the user saves there.
        guess_ = ImapPrefill{g.host, g.port, g.ssl, email, password};
        next_ = Next::Imap;
        accept();
    } catch (const std::exception& e) {
        core::dialogs().error(this, kTitle, core::errorText(e));
    }
}

void QuickConnectDialog::useProton()
{
    next_ = Next::Proton;
    accept();
}

void assistant_connexion_rapide(QWidget* parent)
{
    QWidget* p = core::_ui_dialog_parent(parent);
    QuickConnectDialog::Next next = QuickConnectDialog::Next::None;
    std::optional<ImapPrefill> guess;
    try {
        QuickConnectDialog dlg(p);
        core::dialogs().exec(&dlg);
        next = dlg.next();
        guess = dlg.guess();
    } catch (const std::exception& e) {
        core::dialogs().error(p, kTitle, core::errorText(e));
        return;
    }
    try {
        switch (next) {
        case QuickConnectDialog::Next::Gmail:
            core::actions().trigger(QString::fromLatin1(core::action::assistant_gmail));
            break;
        case QuickConnectDialog::Next::Imap:
            config_imap_other(p, guess);
            break;
        case QuickConnectDialog::Next::Proton:
            config_proton_bridge(p);
            break;
        case QuickConnectDialog::Next::None:
            break;
        }
    } catch (const std::exception& e) {
        core::dialogs().error(p, kTitle, core::errorText(e));
    }
}

}  // namespace brv::mail::setup
