#include "mail/proton_imap.h"

#include "core/errors.h"
#include "core/session_state.h"
#include "mail/imap/imap_errors.h"
#include "mail/imap/imap_reader.h"
#include "mail/mime/mime_record.h"
#include "mail/secrets_store.h"

namespace brv::mail::proton {

namespace {

const QString kHost = QStringLiteral("127.0.0.1");
constexpr int kPort = 1143;

}  // namespace

MailPage get_last_emails(int max_results, const std::optional<QString>& page_token)
{
    const QString user = core::session().bridgeUser();
    QString pass = core::session().bridgePass();
    // Nothing in the session yet: the keychain, whose failure is said rather than taken
    // for missing credentials.
    if (!user.isEmpty() && pass.isEmpty()) {
        pass = read_account_password(proton_secret_account(user), user).value_or(QString());
        if (!pass.isEmpty())
            core::session().setBridgePass(pass);
    }
    if (user.isEmpty() || pass.isEmpty())
        throw core::UserError(QStringLiteral("Identifiants Proton Bridge manquants"));
    const auto unavailable = [](const imap::ImapError&) {
        return QStringLiteral("Proton Bridge indisponible (IMAP 127.0.0.1:1143)");
    };
    imap::ReaderSpec spec;
    spec.account = {QStringLiteral("proton"), kHost, kPort, user};
    spec.tls = false;   // the Bridge serves plain IMAP on the loopback interface only
    spec.plain = {false, false};   // no STARTTLS (the Bridge's own certificate), never beyond this machine
    spec.timeouts = imap::ImapTimeouts{5000, 30000};
    spec.authenticate = [user, pass](imap::ImapClient& c) { c.login(user, pass); };
    spec.build = mime::message_to_record;
    spec.connectFailed = unavailable;
    spec.authFailed = [unavailable](const imap::ImapError& e) {
        if (e.kind() != imap::ImapError::Kind::Auth)
            return unavailable(e);
        return QStringLiteral("Proton Bridge a refusé l'identification (IMAP 127.0.0.1:1143). Vérifiez l'utilisateur "
                              "et le mot de passe que Proton Bridge affiche (ce n'est pas celui du compte Proton) : ")
               + imap::PROTON_SETTINGS + QLatin1Char('.');
    };
    spec.readFailed = [](const imap::ImapError& e) {
        return imap::failure_text(e, kHost, kPort, imap::PROTON_SETTINGS);
    };
    return imap::readPage(spec, max_results, page_token);
}

QByteArray download_attachment(const QString&, const QString&)
{
    throw core::UserError(QStringLiteral("Proton IMAP: download_attachment non implémenté (V1)"));
}

}  // namespace brv::mail::proton
