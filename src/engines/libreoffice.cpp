#include "engines/libreoffice.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QUrl>

#include <mutex>

#include "core/child_process.h"
#include "core/config.h"
#include "core/dialogs.h"
#include "core/paths.h"
#include "engines/log.h"

#ifndef BRIEVON_LIBREOFFICE_URL
#define BRIEVON_LIBREOFFICE_URL "https://www.libreoffice.org/download/download-libreoffice/"
#endif
#ifndef BRIEVON_LIBREOFFICE_MAC_URL
#define BRIEVON_LIBREOFFICE_MAC_URL \
    "https://downloadarchive.documentfoundation.org/libreoffice/old/7.6.7.2/mac/aarch64/LibreOffice_7.6.7.2_MacOS_aarch64.dmg"
#endif

namespace brv::engines {

namespace {

std::mutex g_mutex;
std::optional<QStringList> g_candidatesOverride;

const QString kOk = QStringLiteral("libreoffice_ok");
const QString kPath = QStringLiteral("libreoffice_path");
const QString kPrompted = QStringLiteral("libreoffice_download_prompted");

bool isExecutableFile(const QString& path)
{
    const QFileInfo fi(path);
    return fi.isFile() && fi.isExecutable();
}

// Read-modify-write of the readiness keys; other keys survive.
void writeState(bool ok, const QString& path, bool prompted = false)
{
    core::modify_user_config([&](QJsonObject& cfg) {
        cfg.insert(kOk, ok);
        cfg.insert(kPath, path);
        if (prompted)
            cfg.insert(kPrompted, true);
        return true;
    });
}

QString downloadText()
{
#if defined(Q_OS_WIN)
    return QStringLiteral(
        "LibreOffice est nécessaire pour convertir les documents Office (DOC/DOCX/ODT…). \n\n"
        "1) Installe LibreOffice (Windows 64-bit)\n2) Reviens dans l'application\n\n"
        "Clique OK pour ouvrir la page de téléchargement.");
#elif defined(Q_OS_MACOS)
    return QStringLiteral(
        "LibreOffice est nécessaire pour convertir les documents Office (DOC/DOCX/ODT…). \n\n"
        "1) Installe LibreOffice (DMG → Applications)\n2) Ouvre LibreOffice une première fois si macOS le demande\n"
        "3) Reviens dans l'application\n\nClique OK pour ouvrir le lien de téléchargement.");
#else
    return QStringLiteral(
        "LibreOffice est nécessaire pour convertir les documents Office (DOC/DOCX/ODT…). \n\n"
        "1) Installe le paquet LibreOffice de ta distribution (par exemple : sudo apt install libreoffice)\n"
        "2) Reviens dans l'application\n\nClique OK pour ouvrir la page de téléchargement.");
#endif
}

}  // namespace

void set_soffice_candidates_for_testing(std::optional<QStringList> candidates)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_candidatesOverride = std::move(candidates);
}

QStringList soffice_candidates()
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_candidatesOverride)
            return *g_candidatesOverride;
    }
    QStringList c;
#if defined(Q_OS_WIN)
    QString pf = core::env("ProgramFiles");
    if (pf.isEmpty())
        pf = QStringLiteral("C:\\Program Files");
    QString pf86 = core::env("ProgramFiles(x86)");
    if (pf86.isEmpty())
        pf86 = QStringLiteral("C:\\Program Files (x86)");
    c << pf + QStringLiteral("\\LibreOffice\\program\\soffice.exe")
      << pf86 + QStringLiteral("\\LibreOffice\\program\\soffice.exe");
#else
    c << QStringLiteral("/Applications/LibreOffice.app/Contents/MacOS/soffice")
      << QStringLiteral("/Applications/LibreOffice.app/Contents/MacOS/soffice.bin");
#if defined(Q_OS_LINUX)
    c << QStringLiteral("/usr/bin/soffice") << QStringLiteral("/usr/lib/libreoffice/program/soffice");
    const QStringList opt = QDir(QStringLiteral("/opt"))
                                .entryList({QStringLiteral("libreoffice*")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& d : opt)
        c << QStringLiteral("/opt/") + d + QStringLiteral("/program/soffice");
#endif
#endif
    return c;
}

QString _detect_libreoffice_soffice_path()
{
    for (const QString& c : soffice_candidates()) {
        try {
            if (isExecutableFile(c))
                return c;
        } catch (...) {
            core::log_current_failure(lcEngines(), "soffice candidate check");
        }
    }
    return {};
}

QString libreoffice_download_url()
{
#if defined(Q_OS_MACOS)
    return QStringLiteral(BRIEVON_LIBREOFFICE_MAC_URL);
#else
    return QStringLiteral(BRIEVON_LIBREOFFICE_URL);
#endif
}

QString libreoffice_configured_path()
{
    const QString p = core::_load_user_config().value(kPath).toString().trimmed();
    return (!p.isEmpty() && QFileInfo(p).isFile()) ? p : QString();
}

bool ensure_libreoffice_ready(QWidget* parent)
{
    // 1. Stored state.
    const QJsonObject cfg = core::_load_user_config();
    bool ok = cfg.value(kOk).toBool(false);
    QString path = cfg.value(kPath).toString().trimmed();

    // 2. A stored path that vanished resets both keys.
    if (!path.isEmpty() && !QFileInfo(path).isFile()) {
        ok = false;
        path.clear();
        writeState(false, QString());
    }
    // 3. Ready.
    if (ok && !path.isEmpty() && QFileInfo(path).isFile())
        return true;
    // 4. Detection.
    if (path.isEmpty())
        path = _detect_libreoffice_soffice_path();
    // 5. Nothing found: download prompt.
    if (path.isEmpty()) {
        try {
            if (core::dialogs().askOkCancel(parent, QStringLiteral("LibreOffice requis"), downloadText()))
                core::dialogs().openUrl(QUrl(libreoffice_download_url()));
        } catch (...) {
            core::log_current_failure(lcEngines(), "LibreOffice download prompt");
        }
        writeState(false, QString(), true);
        return false;
    }
#if defined(Q_OS_MACOS)
    // 7. The one-time opening that lets macOS authorise LibreOffice.
    try {
        if (!core::dialogs().askOkCancel(
                parent, QStringLiteral("Configuration initiale"),
                QStringLiteral("Configuration initiale : LibreOffice\n\nL'application doit ouvrir LibreOffice UNE "
                               "SEULE FOIS pour valider l'autorisation macOS.\n\n1) Clique OK : LibreOffice va "
                               "s'ouvrir\n2) Si macOS affiche une alerte, accepte\n3) Referme LibreOffice\n\n"
                               "Ensuite, reviens ici."))) {
            writeState(false, path);
            return false;
        }
        if (!core::startDetachedChild(QStringLiteral("open"), {QStringLiteral("-a"), QStringLiteral("LibreOffice")}))
            throw std::runtime_error("open");
        if (!core::dialogs().askOkCancel(
                parent, QStringLiteral("Configuration LibreOffice"),
                QStringLiteral("LibreOffice a été lancé.\n\n✅ Une fois LibreOffice REFERMÉ, clique OK pour "
                               "terminer la configuration."))) {
            writeState(false, path);
            return false;
        }
        writeState(true, path);
        return true;
    } catch (...) {
        core::log_current_failure(lcEngines(), "LibreOffice first start");
        writeState(false, path);
        return false;
    }
#else
    // 6. Windows and Linux: a found soffice is ready at once, without any dialog.
    writeState(true, path);
    return true;
#endif
}

}  // namespace brv::engines
