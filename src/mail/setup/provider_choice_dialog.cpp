#include "mail/setup/provider_choice_dialog.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "core/config.h"
#include "core/dialogs.h"
#include "mail/setup/provider_setup.h"
#include "mail/setup/setup_widgets.h"

namespace brv::mail::setup {

ProviderChoiceDialog::ProviderChoiceDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("choisir_fournisseur_mail"));
    setWindowTitle(QStringLiteral("Configuration initiale"));
    setDialogGeometry(this, 900, 650, 800, 550, false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->addWidget(new QLabel(QStringLiteral("Choisissez votre fournisseur de messagerie :"), this));

    group_ = new QButtonGroup(this);
    const struct {
        const char* value;
        QString label;
    } choices[] = {
        {"gmail", QStringLiteral("Gmail")},
        {"microsoft", QStringLiteral("Microsoft (Outlook / Office 365)")},
        {"proton", QStringLiteral("Proton Mail")},
        {"imap", QStringLiteral("IMAP (Autre)")},
    };
    for (const auto& c : choices) {
        auto* rb = new QRadioButton(c.label, this);
        rb->setObjectName(QStringLiteral("provider_") + QLatin1String(c.value));
        rb->setProperty("provider", QLatin1String(c.value));
        group_->addButton(rb);
        layout->addWidget(rb);
        if (qstrcmp(c.value, "gmail") == 0)
            rb->setChecked(true);
    }

    auto* row = new QHBoxLayout;
    auto* ok = new QPushButton(QStringLiteral("Valider"), this);
    ok->setObjectName(QStringLiteral("btn_valider"));
    ok->setAutoDefault(false);
    connect(ok, &QPushButton::clicked, this, &ProviderChoiceDialog::valider);
    // Closing without a choice writes nothing (the next start asks again).
    auto* cancel = new QPushButton(QStringLiteral("Annuler"), this);
    cancel->setObjectName(QStringLiteral("btn_annuler"));
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    core::set_dialog_buttons(this, ok, cancel);
    row->addWidget(ok);
    row->addWidget(cancel);
    row->addStretch(1);
    layout->addSpacing(10);
    layout->addLayout(row);
    layout->addStretch(1);

    bringToFrontOnShow(this);
}

QString ProviderChoiceDialog::selectedProvider() const
{
    QAbstractButton* b = group_->checkedButton();
    return b ? b->property("provider").toString() : QStringLiteral("gmail");
}

void ProviderChoiceDialog::valider()
{
    const QString provider = selectedProvider();
    // A new file with this one key; a failed write is ignored (the next start asks again).
    QJsonObject cfg;
    cfg.insert(QStringLiteral("mail_provider"), provider);
    core::_save_user_config(cfg, true);
    written_ = provider;
    accept();
}

std::optional<QString> choisir_fournisseur_mail(QWidget* root)
{
    ProviderChoiceDialog dlg(core::_ui_dialog_parent(root));
    core::dialogs().exec(&dlg);
    if (dlg.written().isEmpty())
        return std::nullopt;
    return dlg.written();
}

}  // namespace brv::mail::setup
