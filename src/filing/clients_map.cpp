#include "filing/clients_map.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

#include "core/files.h"
#include "core/json_text.h"
#include "core/paths.h"
#include "core/errors.h"
#include "filing/log.h"

namespace brv::filing {

namespace {

QJsonObject readRaw()
{
    QFile f(_clients_map_path());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const auto v = core::parseJsonText(f.readAll());
    if (!v || !v->isObject())
        return {};
    return v->toObject();
}

void writeRaw(const QJsonObject& obj)
{
    // A memory that cannot be read as JSON is kept aside (clients_map_illisible.json,
    // numbered) before it is replaced; without that copy it is left alone.
    QFile f(_clients_map_path());
    if (f.exists() && f.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = f.readAll();
        f.close();
        if (!bytes.trimmed().isEmpty() && !core::parseJsonText(bytes)) {
            try {
                core::publishUniqueBytes(QFileInfo(f).absolutePath(),
                                         core::numberedName(QStringLiteral("clients_map_illisible"), QStringLiteral(".json")), bytes);
            } catch (const core::UserError& e) {
                core::log_failure(lcFiling(), "unreadable client memory kept aside", e);
                return;
            }
        }
    }
    core::writeFileAtomically(_clients_map_path(), core::toJsonText(obj, false, 2));
}

QJsonObject entryObject(const QString& client, const QString& dossier)
{
    QJsonObject o;
    o.insert(QStringLiteral("client"), client);
    o.insert(QStringLiteral("dossier"), dossier);
    return o;
}

}  // namespace

QString _clients_map_path() { return QDir(core::config_dir()).filePath(QStringLiteral("clients_map.json")); }

ClientsMap load_clients_map()
{
    ClientsMap map;
    const QJsonObject raw = readRaw();
    for (auto it = raw.begin(); it != raw.end(); ++it) {
        const QJsonValue v = it.value();
        ClientsMapEntry e;
        if (v.isObject()) {
            const QJsonObject o = v.toObject();
            e.client = o.value(QStringLiteral("client")).toString();
            e.dossier = o.value(QStringLiteral("dossier")).toString();
        } else if (v.isString()) {
            e.dossier = v.toString();
            e.legacy = true;
        } else {
            continue;
        }
        map[it.key()] = e;
    }
    return map;
}

void save_clients_map(const ClientsMap& map)
{
    QJsonObject obj;
    for (const auto& [email, e] : map) {
        if (e.legacy)
            obj.insert(email, e.dossier);
        else
            obj.insert(email, entryObject(e.client, e.dossier));
    }
    writeRaw(obj);
}

void remember_sender(const QString& email, const QString& client, const QString& dossier)
{
    if (email.isEmpty())
        return;
    // Under the memory's lock: two filings at the same moment both keep their sender.
    const QString lock = QFileInfo(_clients_map_path()).absoluteDir().filePath(QStringLiteral(".clients_map.lock"));
    QDir().mkpath(QFileInfo(lock).absolutePath());
    core::withLockFile(lock, 15000, [&] {
        QJsonObject raw = readRaw();
        raw.insert(email, entryObject(client, dossier));
        writeRaw(raw);
    });
}

}  // namespace brv::filing
