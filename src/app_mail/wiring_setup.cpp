#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "app_mail/core/actions.h"
#include "app_mail/core/config.h"
#include "app_mail/wiring.h"
#include "mail/setup/provider_setup.h"

namespace brv::app {

namespace {

// The Microsoft sign-in is registered with the main window's actions, which exist only
// once the window has been built; coming due earlier, the scheduled call does nothing.
void schedule_microsoft_sign_in(QWidget* root)
{
    QTimer::singleShot(200, root, [] {
        const QString name = QString::fromLatin1(core::action::connecter_microsoft_ui);
        if (core::actions().has(name))
            core::actions().trigger(name);
    });
}

}  // namespace

void first_launch_provider_setup(QWidget* root)
{
    mail::setup::choisir_fournisseur_mail(root);

    const QString provider =
        core::_load_user_config().value(QStringLiteral("mail_provider")).toString().trimmed().toLower();
    if (provider == QLatin1String("proton"))
        mail::setup::config_proton_bridge(root);
    else if (provider == QLatin1String("imap"))
        mail::setup::config_imap_other(root);
    else if (provider == QLatin1String("microsoft"))
        schedule_microsoft_sign_in(root);
}

void register_setup_actions(QWidget* root)
{
    QPointer<QWidget> r(root);
    core::Actions& a = core::actions();
    a.add(QString::fromLatin1(core::action::assistant_connexion_rapide),
          [r] { mail::setup::assistant_connexion_rapide(r); });
    a.add(QString::fromLatin1(core::action::assistant_proton), [r] { mail::setup::assistant_proton(r); });
    a.add(QString::fromLatin1(core::action::assistant_imap), [r] { mail::setup::assistant_imap(r); });
}

}  // namespace brv::app
