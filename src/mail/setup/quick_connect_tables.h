#pragma once
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

namespace brv::mail::setup {

// Hosting-service choices of the quick connect, in the order of its combo box.
const QStringList& quick_connect_choices();
inline const QString kDetectionAutomatique = QStringLiteral("Détection automatique");
inline const QString kAutreParametres = QStringLiteral("Autre / paramètres avancés");

// Service label -> IMAP host (the labels between the automatic and the "other" choice).
const std::vector<std::pair<QString, QString>>& quick_connect_service_hosts();

struct DomainRow {
    QString domain;    // lower case
    QString host;
    QString message;   // "Boîte … détectée"
};
const std::vector<DomainRow>& quick_connect_domain_hosts();

// The address trimmed.
QString _norm_email(const QString& email);
// An address is refused when it has no "@" or starts or ends with one.
bool email_shape_ok(const QString& email);
// The text after the first "@", trimmed and lower-cased (empty without "@").
QString _get_domain(const QString& email);
// Google's consumer domains (any letter case).
bool is_gmail_domain(const QString& domain);

struct ImapGuess {
    QString host;
    int port = 993;
    bool ssl = true;
    QString message;   // detection message, empty when none
};
// The chosen service's host when it has one, else the domain's row, else "imap." + domain.
ImapGuess guess_imap_settings(const QString& choice, const QString& domain);

}  // namespace brv::mail::setup
