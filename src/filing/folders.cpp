#include "filing/folders.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

#include "app_mail/core/app_state.h"
#include "app_mail/core/config.h"
#include "app_mail/core/dialogs.h"
#include "filing/classification_dialog.h"
#include "filing/clients_map.h"
#include "filing/log.h"
#include "mail/mail_record.h"
#include "mail/mime/addresses.h"

namespace brv::filing {

const QStringList& reserved_folder_names()
{
    static const QStringList names{QStringLiteral("ORIG"),    QStringLiteral("PDF"),         QStringLiteral("OCR"),
                                   QStringLiteral("DOSSIER"), QStringLiteral("mail_source"), QStringLiteral("CLIENTS"),
                                   QStringLiteral("PIECES")};
    return names;
}

void choisir_dossier_racine_pj()
{
    QWidget* parent = core::_ui_dialog_parent();
    const QString path = core::dialogs().chooseFolder(parent, QStringLiteral("Choisir le dossier principal du cabinet"));
    if (path.isEmpty())
        return;
    core::appState().dossier_racine_pj = path;
    core::sauver_config();
    core::dialogs().info(parent, QStringLiteral("Dossier principal cabinet"),
                         QStringLiteral("Dossier principal enregistré :\n") + path);
    core::appState().var_statut.set(QStringLiteral("📂 Dossier principal cabinet : ") + path);
}

QString _clients_root_dir() { return core::appState().dossier_racine_pj; }

QString _safe_name(const QString& name)
{
    QString s = name.trimmed();
    s.replace(QLatin1Char('/'), QLatin1Char('_'));
    s.replace(QLatin1Char('\\'), QLatin1Char('_'));
    s.replace(QLatin1Char(':'), QLatin1Char('_'));
    s.remove(QChar(0));
    static const QRegularExpression spaces(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    s.replace(spaces, QStringLiteral(" "));
    return s.trimmed();
}

QString _extract_email_from_from_field(const QString& from)
{
    if (from.isEmpty())
        return {};
    const qsizetype lt = from.indexOf(QLatin1Char('<'));
    if (lt >= 0) {
        const qsizetype gt = from.indexOf(QLatin1Char('>'), lt + 1);
        if (gt > lt)
            return from.mid(lt + 1, gt - lt - 1).trimmed().toLower();
    }
    const QString t = from.trimmed();
    static const QRegularExpression space(QStringLiteral("\\s"), QRegularExpression::UseUnicodePropertiesOption);
    if (t.contains(QLatin1Char('@')) && !t.contains(space))
        return t.toLower();
    return {};
}

namespace {

QStringList subFolders(const QString& dir, bool dropReserved)
{
    QStringList out;
    try {
        const QFileInfo fi(dir);
        if (dir.isEmpty() || !fi.isDir())
            return {};
        const QStringList names = QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::NoSort);
        for (const QString& n : names) {
            if (n.startsWith(QLatin1Char('.')))
                continue;
            if (dropReserved && reserved_folder_names().contains(n))
                continue;
            out << n;
        }
        std::sort(out.begin(), out.end());  // plain character-code order
    } catch (...) {
        core::log_current_failure(lcFiling(), "folder listing");
        return {};
    }
    return out;
}

}  // namespace

QStringList lister_clients_existants() { return subFolders(_clients_root_dir(), false); }

QStringList lister_dossiers_client(const QString& client)
{
    const QString c = _safe_name(client);
    const QString root = _clients_root_dir();
    if (c.isEmpty() || root.isEmpty())
        return {};
    return subFolders(QDir(root).filePath(c), true);
}

bool is_placeholder_name(const QString& name)
{
    static const QStringList refused{QStringLiteral("noname"),     QStringLiteral("inconnu"),
                                     QStringLiteral("untitled"),   QStringLiteral("sans_titre"),
                                     QStringLiteral("(sans nom)"), QStringLiteral("sans titre")};
    return refused.contains(name.trimmed().toLower());
}

QString resoudre_dossier_client(const mail::MailRecord& mail, QWidget* parent)
{
    const QString root = _clients_root_dir();
    if (root.isEmpty())
        return {};
    const QString from = mail.from.trimmed();
    // The sender is its address, never what its display name says.
    const QString email = mail::mime::sender_address(mail).toLower();

    QString client, dossier;
    if (!email.isEmpty()) {
        const ClientsMap map = load_clients_map();
        const auto it = map.find(email);
        if (it != map.end()) {
            if (it->second.legacy) {
                client = QStringLiteral("INCONNU");
                dossier = it->second.dossier.trimmed();
            } else {
                client = it->second.client.trimmed();
                dossier = it->second.dossier.trimmed();
            }
        }
    }

    const ClassificationResult r = popup_classement_cabinet(parent, email, from, client, dossier);
    const QString folder = case_folder_path(root, r.client, r.dossier);
    if (folder.isEmpty()) {
        core::dialogs().info(parent, QStringLiteral("Dossier client"),
                             QStringLiteral("Nom de client/dossier invalide (ex: 'untitled').\n\nChoisis un client "
                                            "existant ou crée-en un avec un vrai nom, idem pour le dossier."));
        return {};
    }
    if (!email.isEmpty() && r.remember)
        remember_sender(email, r.client, r.dossier);
    return folder;
}

QString case_folder_path(const QString& root, const QString& client, const QString& dossier)
{
    // "." and ".." would leave the main folder: refused like the placeholders.
    auto dotName = [](const QString& n) { return n == QLatin1String(".") || n == QLatin1String(".."); };
    if (root.isEmpty() || client.isEmpty() || is_placeholder_name(client) || dotName(client) ||
        (!dossier.isEmpty() && (is_placeholder_name(dossier) || dotName(dossier))))
        return {};
    const QDir rootDir(root);
    if (dossier.isEmpty() || dossier == client)
        return QDir::cleanPath(rootDir.absoluteFilePath(client));
    return QDir::cleanPath(rootDir.absoluteFilePath(client + QLatin1Char('/') + dossier));
}

}  // namespace brv::filing
