#pragma once
#include <QByteArray>
#include <QString>
#include <optional>
#include <utility>

#include "mail/gmail_oauth.h"
#include "mail/mail_record.h"

namespace brv::mail::gmail {

// The Gmail REST client (API v1, read-only scope). Every operation sets its service up
// again from the token file and the secret store. Failures are core::UserError with a
// French text ready to show. The operations block; they may run on a worker thread.

// Gmail query of the list: everything but sent mail, drafts and trash.
inline const QString GMAIL_LIST_QUERY = QStringLiteral("-in:sent -in:drafts -in:trash");
// Message gets of one page in flight at the same time.
inline constexpr int kParallelGets = 8;

// The API base address: the setting BRIEVON_GMAIL_API_BASE, else Google's.
QString gmail_api_base();

// An authorised Gmail API service: the credentials and the base address.
struct GmailService {
    GmailCredentials credentials;
    QString api_base;
};

// A stored valid token, or a refreshed one (written back), or the browser authorisation
// when there is no usable token ("credentials.json introuvable: <path>" without a client).
GmailService get_gmail_service();

// The mailbox of a sign-in, as pages name it: "gmail:<12 hex digits of the grant's hash>".
QString gmail_mailbox(const GmailCredentials& creds);
// A page of the list; its token is "<mailbox>:<the API's nextPageToken>", and a token of
// another mailbox gives the first page (restarted).
MailPage get_last_emails(int max_results = 20, const std::optional<QString>& page_token = std::nullopt);
QByteArray download_attachment(const QString& message_id, const QString& attachment_id);
// Authorisation (may open the browser); true when done.
bool gmail_authenticate();
// (subject, sender) of the newest mail; ("(aucun mail)", "(inconnu)") when there is none.
std::pair<QString, QString> gmail_test_fetch_one();

}  // namespace brv::mail::gmail
