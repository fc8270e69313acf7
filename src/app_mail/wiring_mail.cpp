#include "app_mail/wiring.h"

#include <QWidget>

#include "app_mail/core/config.h"
#include "filing/attachment_selection_dialog.h"
#include "filing/step3.h"
#include "mail/mail_backend.h"
#include "mail/mail_source.h"
#include "maillist/mail_list.h"
#include "mail/secrets_store.h"

namespace brv::app {

namespace {

// The configuration's view of the secret store: the system keychain, service "Brievon".
class KeychainSecrets : public core::SecretLookup {
public:
    std::optional<QString> get_password(const QString& account) override { return mail::get_password(account); }
    void set_password(const QString& account, const QString& password) override
    {
        mail::set_password(account, password);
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
    const mail::MailSource source = mail::configured_mail_source();
    maillist::setFetchFunction(source.fetchPage);
    maillist::setDownloadFunction(source.downloadAttachment);
    filing::set_selection_downloader(source.downloadAttachment);
    filing::set_attachment_downloader(source.downloadAttachment);
    filing::set_raw_mail_fetcher(source.rawMessage);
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
