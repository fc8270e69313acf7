#include "app/wiring.h"

#include <QWidget>

#include "core/config.h"
#include "mail/mail_backend.h"
#include "mail/mail_source.h"
#include "mail/secrets_store.h"

namespace brv::app {

namespace {

// The configuration's view of the secret store: the system keychain, service "Brievon".
// The Bridge password lives under "proton:<user>" (an earlier version's entry under the
// bare user is moved there at the first read).
class KeychainSecrets : public core::SecretLookup {
public:
    std::optional<QString> bridge_password(const QString& user) override
    {
        return mail::read_account_password(mail::proton_secret_account(user), user);
    }
    void set_bridge_password(const QString& user, const QString& password) override
    {
        mail::set_password(mail::proton_secret_account(user), password);
    }
};

}  // namespace

void install_mail_services()
{
    static KeychainSecrets secrets;
    core::setSecretLookup(&secrets);
}

void install_mail_source()
{
    // One mail source for the list and for filing.
    mail::set_mail_source(mail::configured_mail_source());
}

bool proton_bridge_answers()
{
    try {
        return mail::proton_check_bridge_ready();
    } catch (...) {
        return false;
    }
}

}  // namespace brv::app
