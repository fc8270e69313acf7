#include "core/config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cxxabi.h>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "core/app_state.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/json_text.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/session_state.h"

namespace brv::core {

namespace {

SecretLookup* g_secrets = nullptr;

QString typeName(const std::exception& e)
{
    const char* raw = typeid(e).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> dem(abi::__cxa_demangle(raw, nullptr, nullptr, &status), std::free);
    return QString::fromUtf8(status == 0 && dem ? dem.get() : raw);
}

// The file's JSON value; nothing when absent or unparseable.
std::optional<QJsonValue> readConfigValue(bool* unparseable = nullptr)
{
    if (unparseable)
        *unparseable = false;
    QFile f(config_path());
    if (!f.exists())
        return std::nullopt;
    if (!f.open(QIODevice::ReadOnly)) {
        if (unparseable)
            *unparseable = true;
        return std::nullopt;
    }
    auto v = parseJsonText(f.readAll());
    if (!v && unparseable)
        *unparseable = true;
    return v;
}

}  // namespace

bool is_debug_enabled()
{
    const QString v = env("TAVEL_DEBUG").trimmed().toLower();
    return v == QLatin1String("1") || v == QLatin1String("true") || v == QLatin1String("yes") || v == QLatin1String("y")
           || v == QLatin1String("on");
}

std::pair<QString, QString> user_friendly_error(const QString& title, const QString& message, const std::exception* error)
{
    if (!is_debug_enabled() || !error)
        return {title, message};
    return {title, message + QStringLiteral("\n\nDétail (debug) : ") + typeName(*error) + QStringLiteral(": ") + errorText(*error)};
}

bool is_first_launch() { return !QFileInfo::exists(config_path()); }

QJsonObject _load_user_config()
{
    const auto v = readConfigValue();
    if (!v || !v->isObject())
        return {};
    return v->toObject();
}

bool user_config_unparseable()
{
    bool bad = false;
    readConfigValue(&bad);
    return bad;
}

std::optional<QString> user_config_problem()
{
    const QString path = config_path();
    QFile f(path);
    if (!f.exists())
        return std::nullopt;
    const QString advice = QStringLiteral(" Corrigez-le ou supprimez-le : sans lui, les réglages repartent de zéro.");
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("Le fichier de configuration %1 est illisible (lecture impossible : %2).")
                   .arg(path, f.errorString()) + advice;
    const QByteArray bytes = f.readAll();
    if (bytes.trimmed().isEmpty())
        return QStringLiteral("Le fichier de configuration %1 est illisible (fichier vide).").arg(path) + advice;
    const auto v = parseJsonText(bytes);
    if (!v)
        return QStringLiteral("Le fichier de configuration %1 est illisible (JSON invalide).").arg(path) + advice;
    if (!v->isObject())
        return QStringLiteral("Le fichier de configuration %1 n'est pas valable : pas un objet JSON.").arg(path) + advice;
    return std::nullopt;
}

// A file that cannot be read as a JSON object (edited by hand, saved in another encoding,
// an array) would be lost to the next writer, which starts from an empty object: its bytes are first kept
// beside it as user_config_illisible.json (numbered, never replaced). Without that copy
// the file is left alone.
bool keep_unreadable_user_config()
{
    QFile f(config_path());
    if (!f.exists() || !f.open(QIODevice::ReadOnly))
        return true;
    const QByteArray bytes = f.readAll();
    if (bytes.trimmed().isEmpty())
        return true;
    // A JSON value that is not an object (an array, a number) is as lost as a broken one.
    if (const auto v = parseJsonText(bytes); v && v->isObject())
        return true;
    const QString folder = QFileInfo(config_path()).absolutePath();
    try {
        publishUniqueBytes(folder, numberedName(QStringLiteral("user_config_illisible"), QStringLiteral(".json")), bytes);
        return true;
    } catch (const UserError& e) {
        log_failure(lcCore(), "unreadable configuration kept aside", e);
        return false;
    }
}

void _save_user_config(const QJsonValue& value, bool escaped)
{
    const QJsonObject obj = value.isObject() ? value.toObject() : QJsonObject();
    if (!keep_unreadable_user_config()) {
        qCWarning(lcCore) << "configuration not written: the unreadable file could not be kept aside" << config_path();
        return;
    }
    if (!writeFileAtomically(config_path(), toJsonText(obj, escaped)))
        qCWarning(lcCore) << "configuration write failed:" << config_path();
}

void modify_user_config(const std::function<bool(QJsonObject&)>& change, bool escaped)
{
    const QString lock = QFileInfo(config_path()).absoluteDir().filePath(QStringLiteral(".user_config.lock"));
    QDir().mkpath(QFileInfo(lock).absolutePath());
    withLockFile(lock, 15000, [&] {
        QJsonObject cfg = _load_user_config();
        if (change(cfg))
            _save_user_config(cfg, escaped);
    });
}

void update_user_config(const QString& key, const QJsonValue& value, bool escaped)
{
    modify_user_config(
        [&](QJsonObject& cfg) {
            cfg.insert(key, value);
            return true;
        },
        escaped);
}

void set_mail_provider(const QString& provider)
{
    const QString p = provider.trimmed().toLower();
    if (!providerNames().contains(p))
        return;
    update_user_config(QStringLiteral("mail_provider"), p);
}

void sauver_config()
{
    const QString dossier = appState().dossier_racine_pj;
    modify_user_config([&](QJsonObject& cfg) {
        cfg.insert(QStringLiteral("dossier_racine_pj"), dossier);
        if (cfg.value(QStringLiteral("mail_provider")).toString().trimmed().isEmpty())
            cfg.insert(QStringLiteral("mail_provider"), QStringLiteral("gmail"));
        return true;
    });
}

void charger_config()
{
    AppState& s = appState();
    s.dossier_racine_pj.clear();
    s.MAIL_PROVIDER = QStringLiteral("gmail");
    const auto v = readConfigValue();
    if (!v || !v->isObject())
        return;
    QJsonObject cfg = v->toObject();
    const QString dossier = cfg.value(QStringLiteral("dossier_racine_pj")).toString();
    QString provider = cfg.value(QStringLiteral("mail_provider")).toString(QStringLiteral("gmail")).trimmed().toLower();
    if (!providerNames().contains(provider))
        provider = QStringLiteral("gmail");

    const QString user = cfg.value(QStringLiteral("proton_bridge_user")).toString().trimmed();
    QString pass;
    if (!user.isEmpty() && g_secrets) {
        try {
            if (auto p = g_secrets->bridge_password(user))
                pass = *p;
        } catch (const UserError& e) {
            // An unreachable keychain: the session keeps what it has (a password the caller
            // handed over in the environment), the mail load says what is wrong.
            log_failure(lcCore(), "Bridge password from the keychain", e);
        }
    }
    if (pass.isEmpty()) {
        const QString legacy = cfg.value(QStringLiteral("proton_bridge_pass")).toString().trimmed();
        if (!legacy.isEmpty()) {
            pass = legacy;
            if (!user.isEmpty() && g_secrets) {
                try {
                    g_secrets->set_bridge_password(user, legacy);
                    modify_user_config([](QJsonObject& now) {
                        now.remove(QStringLiteral("proton_bridge_pass"));
                        return true;
                    });
                } catch (...) {
                    log_current_failure(lcCore(), "Bridge password move to the keychain");
                    // the value is used all the same
                }
            }
        }
    }
    if (!user.isEmpty())
        session().setBridgeUser(user);
    if (!pass.isEmpty())
        session().setBridgePass(pass);
    s.dossier_racine_pj = dossier;
    s.MAIL_PROVIDER = provider;
}

QString status_line_text()
{
    const AppState& s = appState();
    const QString dossier = s.dossier_racine_pj.isEmpty() ? QStringLiteral("—") : last_path_component(s.dossier_racine_pj);
    const int aff = s.displayedMailCount ? s.displayedMailCount() : 0;
    return QStringLiteral("📁 Dossier principal cabinet : Desktop/%1 | %2 mails affichés").arg(dossier).arg(aff);
}

void maj_info() { appState().var_statut.set(status_line_text()); }

SecretLookup* secretLookup() { return g_secrets; }
void setSecretLookup(SecretLookup* s) { g_secrets = s; }

}  // namespace brv::core
