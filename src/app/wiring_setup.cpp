#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "core/actions.h"
#include "core/config.h"
#include "app/wiring.h"
#include "mail/setup/microsoft_connect.h"
#include "mail/setup/provider_setup.h"

namespace brv::app {

namespace {

// The Microsoft sign-in is registered with the main window's actions, which exist only
// once the window has been built, and it waits for any modal window of the first launch
// (the LibreOffice check) to close: until then the scheduled call comes back later.
void run_due_microsoft_sign_in(QPointer<QWidget> root)
{
    if (!root || !mail::setup::microsoft_signin_due())
        return;
    const QString name = QString::fromLatin1(core::action::connecter_microsoft_ui);
    if (!core::actions().has(name) || QApplication::activeModalWidget()) {
        QTimer::singleShot(200, root, [root] { run_due_microsoft_sign_in(root); });
        return;
    }
    // Still due while it runs: the first load keeps waiting until it has ended.
    struct Done {
        ~Done() { mail::setup::set_microsoft_signin_due(false); }
    } done;
    core::actions().trigger(name);
}

void schedule_microsoft_sign_in(QWidget* root)
{
    mail::setup::set_microsoft_signin_due(true);
    QPointer<QWidget> r(root);
    QTimer::singleShot(200, root, [r] { run_due_microsoft_sign_in(r); });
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
