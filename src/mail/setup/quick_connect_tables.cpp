#include "mail/setup/quick_connect_tables.h"

namespace brv::mail::setup {

namespace {

// Public IMAP servers of the services (port 993, implicit TLS for all of them).
const QString kIonos = QStringLiteral("imap.ionos.fr");
const QString kOvh = QStringLiteral("ssl0.ovh.net");
const QString kOrange = QStringLiteral("imap.orange.fr");
const QString kFree = QStringLiteral("imap.free.fr");
const QString kInfomaniak = QStringLiteral("mail.infomaniak.com");
const QString kGandi = QStringLiteral("mail.gandi.net");
const QString kYahoo = QStringLiteral("imap.mail.yahoo.com");
const QString kIcloud = QStringLiteral("imap.mail.me.com");
const QString kSfr = QStringLiteral("imap.sfr.fr");
const QString kLaPoste = QStringLiteral("imap.laposte.net");
const QString kBbox = QStringLiteral("imap4.bbox.fr");
const QString kGmxFr = QStringLiteral("imap.gmx.net");
const QString kGmxCom = QStringLiteral("imap.gmx.com");

}  // namespace

const QStringList& quick_connect_choices()
{
    static const QStringList choices{
        kDetectionAutomatique,      QStringLiteral("IONOS"),  QStringLiteral("OVH"),      QStringLiteral("Orange"),
        QStringLiteral("Free"),     QStringLiteral("Infomaniak"), QStringLiteral("Gandi"), QStringLiteral("Yahoo"),
        QStringLiteral("iCloud"),   QStringLiteral("SFR"),    QStringLiteral("La Poste"), QStringLiteral("Bouygues / Bbox"),
        kAutreParametres,
    };
    return choices;
}

const std::vector<std::pair<QString, QString>>& quick_connect_service_hosts()
{
    static const std::vector<std::pair<QString, QString>> rows{
        {QStringLiteral("IONOS"), kIonos},       {QStringLiteral("OVH"), kOvh},
        {QStringLiteral("Orange"), kOrange},     {QStringLiteral("Free"), kFree},
        {QStringLiteral("Infomaniak"), kInfomaniak}, {QStringLiteral("Gandi"), kGandi},
        {QStringLiteral("Yahoo"), kYahoo},       {QStringLiteral("iCloud"), kIcloud},
        {QStringLiteral("SFR"), kSfr},           {QStringLiteral("La Poste"), kLaPoste},
        {QStringLiteral("Bouygues / Bbox"), kBbox},
    };
    return rows;
}

const std::vector<DomainRow>& quick_connect_domain_hosts()
{
    const QString orange = QStringLiteral("Boîte Orange détectée");
    const QString free = QStringLiteral("Boîte Free détectée");
    const QString laposte = QStringLiteral("Boîte La Poste détectée");
    const QString sfr = QStringLiteral("Boîte SFR détectée");
    const QString bbox = QStringLiteral("Boîte Bbox détectée");
    const QString ovh = QStringLiteral("Boîte OVH détectée");
    const QString yahoo = QStringLiteral("Boîte Yahoo détectée");
    const QString gmx = QStringLiteral("Boîte GMX détectée");
    static const std::vector<DomainRow> rows{
        {QStringLiteral("orange.fr"), kOrange, orange},
        {QStringLiteral("wanadoo.fr"), kOrange, orange},
        {QStringLiteral("free.fr"), kFree, free},
        {QStringLiteral("laposte.net"), kLaPoste, laposte},
        {QStringLiteral("sfr.fr"), kSfr, sfr},
        {QStringLiteral("neuf.fr"), kSfr, sfr},
        {QStringLiteral("club-internet.fr"), kSfr, sfr},
        {QStringLiteral("bbox.fr"), kBbox, bbox},
        {QStringLiteral("bouyguestelecom.fr"), kBbox, bbox},
        {QStringLiteral("ovh.net"), kOvh, ovh},
        {QStringLiteral("ovh.com"), kOvh, ovh},
        {QStringLiteral("yahoo.fr"), kYahoo, yahoo},
        {QStringLiteral("yahoo.com"), kYahoo, yahoo},
        {QStringLiteral("gmx.fr"), kGmxFr, gmx},
        {QStringLiteral("gmx.com"), kGmxCom, gmx},
    };
    return rows;
}

QString _norm_email(const QString& email) { return email.trimmed(); }

bool email_shape_ok(const QString& email)
{
    return email.contains(QLatin1Char('@')) && !email.startsWith(QLatin1Char('@')) && !email.endsWith(QLatin1Char('@'));
}

QString _get_domain(const QString& email)
{
    const qsizetype at = email.indexOf(QLatin1Char('@'));
    if (at < 0)
        return {};
    return email.mid(at + 1).trimmed().toLower();
}

bool is_gmail_domain(const QString& domain)
{
    const QString d = domain.trimmed().toLower();
    return d == QLatin1String("gmail.com") || d == QLatin1String("googlemail.com");
}

ImapGuess guess_imap_settings(const QString& choice, const QString& domain)
{
    ImapGuess g;
    for (const auto& [label, host] : quick_connect_service_hosts()) {
        if (label == choice) {
            g.host = host;
            return g;
        }
    }
    for (const DomainRow& row : quick_connect_domain_hosts()) {
        if (row.domain == domain) {
            g.host = row.host;
            g.message = row.message;
            return g;
        }
    }
    g.host = QStringLiteral("imap.") + domain;
    return g;
}

}  // namespace brv::mail::setup
