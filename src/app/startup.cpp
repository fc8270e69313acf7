#include "app/startup.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "core/actions.h"
#include "core/app_folders.h"
#include "core/app_state.h"
#include "core/config.h"
#include "core/dialogs.h"
#include "app/log.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/french.h"
#include "core/paths.h"
#include "core/progress.h"
#include "app/main_window.h"
#include "core/session_state.h"
#include "core/single_instance.h"
#include "core/theme.h"
#include "app/wiring.h"
#include "engines/tool_settings.h"
#include "mail/mail_library.h"
#include "mail/setup/microsoft_connect.h"

namespace brv::app {

namespace {

QString providerFromFile(bool* present)
{
    const QJsonObject cfg = core::_load_user_config();
    const QString p = cfg.value(QStringLiteral("mail_provider")).toString().trimmed().toLower();
    if (present)
        *present = !p.isEmpty() && QFileInfo::exists(core::config_path()) && !core::user_config_unparseable();
    return p;
}

}  // namespace

StartupResult run_startup_sequence(const char* argv0)
{
    StartupResult r;
    core::AppState& s = core::appState();

    install_mail_services();

    // 1-2. Support and configuration folders (the XDG folders on Linux, after a one-time
    // move of an earlier version's folder), published in the environment.
    core::AppFolders folders;
    try {
        folders = core::prepare_app_folders();
    } catch (const core::UserError& e) {
        core::log_failure(lcApp(), "support folder", e);
        return r;
    }
    s.APP_SUPPORT_DIR = folders.base.isEmpty() ? folders.config : folders.base;
    s.APP_CONFIG_DIR = folders.config;

    // 3. Image library (HEIF/HEIC decoding) and the MIME library, before other threads.
    engines::init_image_library(argv0);
    mail::init_mail_library();

    // 4. DPI awareness: Qt declares per-monitor awareness itself on Windows; the older
    // declarations apply only where that did not take.
    core::_enable_windows_dpi_awareness();

    // 5-7. Packaged application or development tree: PATH and OCR data.
    const QString resources = core::packaged_resources_dir();
    engines::apply_startup_tool_settings(!resources.isEmpty(), resources);
    core::removeStaleTempFolders();  // work folders that a killed run left behind

    // 8. CONFIG_PATH and WINDOW_STATE_PATH derive from BRIEVON_BASE from here on.
    s.dossier_racine_pj.clear();
    s.MAIL_PROVIDER = QStringLiteral("gmail");

    // 9. The root window, over its first-launch colour until the theme is applied.
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("root"));
    root->setAutoFillBackground(true);
    root->setStyleSheet(QStringLiteral("QWidget#root { background: #5f7fa3; }"));
    s.rootWindow = root;
    r.root = root;

    // 10. First launch only.
    r.firstLaunch = core::is_first_launch();
    if (r.firstLaunch)
        run_first_launch(root);

    // 11. Every launch: the provider must be named in the file; a file that is not a
    // JSON object is said for what it is (its path, what is wrong).
    bool present = false;
    providerFromFile(&present);
    const std::optional<QString> configProblem = core::user_config_problem();
    if (configProblem)
        core::dialogs().error(root, QStringLiteral("Configuration"), *configProblem);
    else if (!present)
        core::dialogs().error(root, QStringLiteral("Configuration"),
                              QStringLiteral("Fournisseur mail non défini. Relance l'application."));

    // 12-17. Theme, title and geometry, heading and information bar, configuration,
    // provider write, status line, the rest of the window, close handling.
    build_main_window_before_config(root);

    // 13. Folder, provider and Bridge credentials from the configuration.
    core::charger_config();

    // 14. The file names a valid provider after start-up (skipped when it is not a JSON
    // object: it stays as it is for the user to mend).
    {
        QDir().mkpath(QFileInfo(core::config_path()).absolutePath());
        const QString provider = s.MAIL_PROVIDER;
        core::modify_user_config(
            [&](QJsonObject& cfg) {
                if (core::user_config_problem())
                    return false;
                cfg.insert(QStringLiteral("mail_provider"), provider);
                return true;
            },
            true);
    }

    // 15. The status line names the firm's main folder when one is set.
    if (!s.dossier_racine_pj.isEmpty())
        s.var_statut.set(QStringLiteral("📁 Dossier principal cabinet : Desktop/%1 | 0 mails affichés")
                             .arg(core::last_path_component(s.dossier_racine_pj)));

    // 16-17. The rest of the window: menu, panels, card list, reading pane, close handling.
    build_main_window_after_config(root);

    r.ok = true;
    return r;
}

namespace {

bool keychainUnreachable(const QString& bridgeUser)
{
    if (bridgeUser.isEmpty() || !core::secretLookup())
        return false;
    try {
        core::secretLookup()->bridge_password(bridgeUser);
        return false;
    } catch (const core::UserError& e) {
        core::log_failure(lcApp(), "Bridge password at the first load", e);
        return true;
    }
}

}  // namespace

void _autostart_lire_mails_safe()
{
    core::AppState& s = core::appState();
    try {
        const QString provider = s.MAIL_PROVIDER.trimmed().toLower();
        if (provider == QLatin1String("proton")) {
            const QString user = core::session().bridgeUser().trimmed();
            const QString pass = core::session().bridgePass().trimmed();
            if (user.isEmpty() || pass.isEmpty()) {
                // A keychain that cannot be reached is no missing password: the load says so in the list.
                if (!keychainUnreachable(user)) {
                    s.var_statut.set(QStringLiteral("⚠️ Proton : identifiants Bridge manquants (configurer via 🔐 Proton)"));
                    return;
                }
            } else if (!proton_bridge_answers()) {
                s.var_statut.set(QStringLiteral("⚠️ Proton : Bridge non lancé (ouvrir Proton Bridge puis relancer)"));
                return;
            }
        }
        core::actions().trigger(QString::fromLatin1(core::action::lire_mails));
    } catch (const std::exception& e) {
        core::dialogs().error(s.rootWindow, QStringLiteral("Démarrage"),
                              QStringLiteral("Erreur au démarrage (sans crash) : ") + core::errorText(e));
        s.var_statut.set(QStringLiteral("❌ Erreur au démarrage (voir message)"));
    }
}

namespace {

// The first load waits for a Microsoft sign-in that is due or running: loading with the
// tokens of a sign-in still in progress would only report them missing.
void firstLoadWhenSignInsAreDone(QPointer<QWidget> root)
{
    if (!root)
        return;
    if (mail::setup::microsoft_signin_due() || mail::setup::microsoft_signin_running()) {
        QTimer::singleShot(200, root, [root] { firstLoadWhenSignInsAreDone(root); });
        return;
    }
    _autostart_lire_mails_safe();
}

}  // namespace

void schedule_first_load(QWidget* root)
{
    QPointer<QWidget> r(root);
    QTimer::singleShot(300, root, [r] { firstLoadWhenSignInsAreDone(r); });
}

int run_brievon(int argc, char** argv)
{
    // Credentials handed over in the environment, taken before anything can start a child.
    core::adopt_environment_credentials();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brievon"));
    // Matches the installed desktop entry, so the desktop shows the window with its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("fr.brievon.Brievon"));
    // Qt's own texts (standard buttons, Qt's file chooser, network errors) and the
    // locale's formats in French.
    core::install_french_translations();
    // One window per configuration: a second start brings the first to the front and ends.
    core::AppFolders folders;
    try {
        folders = core::prepare_app_folders();
    } catch (const core::UserError& e) {
        core::log_failure(lcApp(), "support folder", e);
        core::dialogs().error(nullptr, QStringLiteral("Brievon"),
                              QStringLiteral("Impossible de créer le dossier de l'application."));
        return 1;
    }
    core::SingleInstance instance(core::SingleInstance::socket_path(folders.config));
    if (instance.start() == core::SingleInstance::Role::HandedOver)
        return 0;
    instance.setActivationHandler([] { core::bring_application_to_front(); });
    install_mail_source();
    StartupResult r = run_startup_sequence(argc > 0 ? argv[0] : nullptr);
    if (!r.ok) {
        core::dialogs().error(nullptr, QStringLiteral("Brievon"),
                              QStringLiteral("Impossible de créer le dossier de l'application."));
        return 1;
    }
    r.root->show();
    schedule_first_load(r.root);
    const int rc = app.exec();
    // Background work (an OCR of a case) is asked to stop and waited for before the
    // windows and the libraries go away.
    core::finishBackgroundWork();
    delete r.root;
    return rc;
}

}  // namespace brv::app
