#include "mail/imap/imap_errors.h"

namespace brv::mail::imap {

QString failure_text(const ImapError& e, const QString& host, int port, const QString& settings)
{
    const QString at = host + QLatin1Char(':') + QString::number(port);
    switch (e.kind()) {
    case ImapError::Kind::Auth:
        return QStringLiteral("Identification refusée par le serveur IMAP %1 : identifiant ou mot de passe incorrect "
                              "(beaucoup de messageries demandent un mot de passe d'application). "
                              "Vérifiez le mot de passe : %2.")
            .arg(at, settings);
    case ImapError::Kind::HostNotFound:
        return QStringLiteral("Serveur IMAP introuvable : %1 (nom inconnu ou pas de connexion Internet). "
                              "Vérifiez le nom du serveur : %2.")
            .arg(host, settings);
    case ImapError::Kind::Connect:
        return QStringLiteral("Connexion refusée par %1 : aucun service IMAP n'y répond. "
                              "Vérifiez le serveur et le port : %2.")
            .arg(at, settings);
    case ImapError::Kind::Timeout:
        return QStringLiteral("Le serveur IMAP %1 ne répond pas (délai dépassé). Vérifiez la connexion Internet, "
                              "puis le serveur et le port : %2.")
            .arg(at, settings);
    case ImapError::Kind::Tls:
        return QStringLiteral("Connexion chiffrée (TLS) impossible avec %1 : le certificat du serveur n'est pas reconnu "
                              "ou le port n'attend pas de connexion chiffrée. Vérifiez le serveur, le port et la case "
                              "« SSL/TLS » : %2.")
            .arg(at, settings);
    case ImapError::Kind::Cleartext:
        return QStringLiteral("Connexion non chiffrée refusée : %1 ne propose pas STARTTLS et le mot de passe circulerait "
                              "en clair sur le réseau. Cochez « SSL/TLS » (port 993 en général) ou, si vous acceptez ce "
                              "risque, « Autoriser la connexion non chiffrée » : %2.")
            .arg(at, settings);
    case ImapError::Kind::LoginDisabled:
        return QStringLiteral("Le serveur %1 refuse l'identification sur une connexion non chiffrée. "
                              "Cochez « SSL/TLS » (port 993 en général) : %2.")
            .arg(at, settings);
    case ImapError::Kind::Closed:
    case ImapError::Kind::Protocol:
        return QStringLiteral("Le serveur IMAP %1 a coupé la connexion ou répondu de façon incompréhensible. "
                              "Réessayez plus tard ; si cela se répète, vérifiez le serveur et le port : %2.")
            .arg(at, settings);
    case ImapError::Kind::Command:
        break;
    }
    return QStringLiteral("Le serveur IMAP %1 a refusé la lecture de la boîte de réception. Réessayez plus tard ; "
                          "si cela se répète, vérifiez les réglages : %2.")
        .arg(at, settings);
}

}  // namespace brv::mail::imap
