#include "filing/folders.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

#include "core/app_state.h"
#include "core/config.h"
#include "core/dialogs.h"
#include "core/files.h"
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

namespace {
bool isDotsOnly(const QString& s)
{
    return !s.isEmpty() && std::all_of(s.begin(), s.end(), [](QChar c) { return c == QLatin1Char('.'); });
}
}  // namespace

QString _safe_name(const QString& name)
{
    QString s = name.trimmed();
    s.remove(QChar(0));
    static const QRegularExpression spaces(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    s.replace(spaces, QStringLiteral(" "));
    s = s.trimmed();
    // ".", "..": kept as they are, so that they are refused rather than made into nothing.
    if (isDotsOnly(s))
        return s;
    return core::portableFileName(s).trimmed();
}

bool is_refused_folder_name(const QString& cleaned)
{
    return cleaned.isEmpty() || is_placeholder_name(cleaned) || isDotsOnly(cleaned);
}

bool main_folder_available()
{
    const QString root = _clients_root_dir();
    return !root.isEmpty() && QFileInfo(root).isDir();
}

QString main_folder_missing_text(const QString& root)
{
    return QStringLiteral("Le dossier principal du cabinet est introuvable :\n") + QDir::toNativeSeparators(root) +
           QStringLiteral("\n\nIl a peut-être été déplacé, ou le disque ou le partage réseau qui le contient n'est pas "
                          "branché. Rebranchez-le, ou choisissez-le à nouveau (bouton « Dossier principal cabinet »).\n\n"
                          "Rien n'a été rangé.");
}

std::optional<QString> make_folder_below(const QString& root, const QString& folder)
{
    const QString r = QDir::cleanPath(QFileInfo(root).absoluteFilePath());
    const QString f = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    if (root.isEmpty() || !QFileInfo(r).isDir())
        return QStringLiteral("dossier principal introuvable : ") + QDir::toNativeSeparators(root);
    if (f == r)
        return std::nullopt;
    if (!f.startsWith(r + QLatin1Char('/')))
        return QStringLiteral("hors du dossier principal");
    QString path = r;
    for (const QString& part : f.mid(r.size() + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path += QLatin1Char('/') + part;
        const QFileInfo fi(path);
        if (fi.isDir())
            continue;
        if (fi.exists() || core::isLink(path))
            return QStringLiteral("un fichier porte déjà ce nom : ") + QDir::toNativeSeparators(path);
        // One level at a time: a parent that vanished meanwhile is never made again.
        if (!QDir(QFileInfo(path).absolutePath()).mkdir(part) && !QFileInfo(path).isDir())
            return QStringLiteral("création refusée par le système");
    }
    return std::nullopt;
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

    // A main folder that is not there (moved, share unmounted): no dialog, nothing
    // remembered; the callers say so.
    if (!QFileInfo(root).isDir())
        return {};
    const ClassificationResult r = popup_classement_cabinet(parent, email, from, client, dossier);
    if (!QFileInfo(root).isDir()) {
        qCWarning(lcFiling) << "main folder gone during the classification:" << root;
        return {};
    }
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
    if (root.isEmpty() || is_refused_folder_name(client) || (!dossier.isEmpty() && is_refused_folder_name(dossier)))
        return {};
    const QDir rootDir(root);
    // A folder there whose name differs only in letter case is the same folder on a share
    // or a USB disk: it is the one used.
    auto existing = [](const QString& parent, const QString& name) {
        if (QFileInfo(QDir(parent).filePath(name)).isDir())
            return name;
        for (const QString& e : QDir(parent).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
            if (e.compare(name, Qt::CaseInsensitive) == 0)
                return e;
        return name;
    };
    const QString clientName = existing(rootDir.absolutePath(), client);
    if (dossier.isEmpty() || dossier == client)
        return QDir::cleanPath(rootDir.absoluteFilePath(clientName));
    const QString clientDir = rootDir.absoluteFilePath(clientName);
    return QDir::cleanPath(QDir(clientDir).absoluteFilePath(existing(clientDir, dossier)));
}

}  // namespace brv::filing
