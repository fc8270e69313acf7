#include "maillist/read_marks.h"

#include <QJsonArray>
#include <QJsonObject>
#include <memory>

#include "core/config.h"
#include "maillist/log.h"

namespace brv::maillist {

namespace {
std::unique_ptr<ReadIds>& slot()
{
    static std::unique_ptr<ReadIds> ids;
    return ids;
}
const QString kKey = QStringLiteral("mail_read_ids");
}  // namespace

ReadIds& _load_read_ids()
{
    auto& s = slot();
    if (s)
        return *s;
    s = std::make_unique<ReadIds>();
    try {
        const QJsonValue v = core::_load_user_config().value(kKey);
        if (v.isArray()) {
            for (const QJsonValue& e : v.toArray()) {
                if (!e.isString())
                    continue;
                const QString id = e.toString().trimmed();
                if (!id.isEmpty())
                    s->add(id);
            }
        }
    } catch (...) {
        core::log_current_failure(lcMaillist(), "read marks load");
    }
    return *s;
}

void _save_read_ids()
{
    try {
        const ReadIds& ids = _load_read_ids();
        const int n = int(ids.order.size());
        const QStringList kept = n > READ_IDS_CAP ? ids.order.mid(n - READ_IDS_CAP) : ids.order;
        // Under the configuration's lock, so that a filed mark written meanwhile by
        // another window or command is kept.
        core::modify_user_config([&](QJsonObject& cfg) {
            // A configuration file that cannot be parsed is left for the user to repair.
            if (core::user_config_unparseable())
                return false;
            cfg.insert(kKey, QJsonArray::fromStringList(kept));
            return true;
        });
    } catch (...) {
        core::log_current_failure(lcMaillist(), "read marks save");
    }
}

void _reset_read_ids_cache() { slot().reset(); }

}  // namespace brv::maillist
