#include "filing/filed_marks.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <algorithm>

#include "core/config.h"
#include "filing/log.h"

namespace brv::filing {

namespace {

const QString kKey = QStringLiteral("pj_ranged_ids");

QString firstExtra(const mail::MailRecord& m, std::initializer_list<const char*> keys)
{
    for (const char* k : keys) {
        const QString v = m.extra.value(QString::fromLatin1(k)).trimmed();
        if (!v.isEmpty())
            return v;
    }
    return {};
}

}  // namespace

QString _mail_unique_id(const mail::MailRecord& mail)
{
    try {
        const QString id = mail.id.trimmed();
        if (!id.isEmpty())
            return QStringLiteral("gmail:") + id;
        const QString msgid = firstExtra(mail, {"message_id", "message-id", "Message-ID"});
        if (!msgid.isEmpty())
            return QStringLiteral("msgid:") + msgid;
        const QString uid = firstExtra(mail, {"uid", "UID"});
        if (!uid.isEmpty())
            return QStringLiteral("uid:") + uid;
        const QString from = mail.from.trimmed().toLower();
        const QString subject = mail.subject.trimmed().toLower();
        const QString date = mail.date.trimmed().toLower();
        if (from.isEmpty() && subject.isEmpty() && date.isEmpty())
            return {};
        const QString key = from + QStringLiteral("||") + subject + QStringLiteral("||") + date;
        const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex();
        return QStringLiteral("fb:") + QString::fromLatin1(digest.left(16));
    } catch (...) {
        core::log_current_failure(lcFiling(), "mail unique id");
        return {};
    }
}

namespace {

// The marks of a pj_ranged_ids value as texts, blank entries dropped; not an array: none.
QStringList marksOf(const QJsonValue& v)
{
    QStringList out;
    if (!v.isArray())
        return out;
    for (const QJsonValue& e : v.toArray()) {
        QString s;
        if (e.isString())
            s = e.toString();
        else if (e.isDouble())
            s = QString::number(e.toDouble(), 'g', 17);
        else if (e.isBool())
            s = e.toBool() ? QStringLiteral("True") : QStringLiteral("False");
        else
            continue;
        if (!s.trimmed().isEmpty())
            out << s;
    }
    return out;
}

}  // namespace

QSet<QString> _get_pj_ranged_set()
{
    const QStringList marks = marksOf(core::_load_user_config().value(kKey));
    return QSet<QString>(marks.begin(), marks.end());
}

void _mark_pj_ranged(const mail::MailRecord& mail)
{
    try {
        const QString uid = _mail_unique_id(mail);
        if (uid.isEmpty())
            return;
        // Under the configuration's lock: a filing in another window or a command at the
        // same moment never loses this mark, nor this one theirs.
        core::modify_user_config([&](QJsonObject& cfg) {
            // A configuration file that cannot be parsed is left for the user to repair.
            if (core::user_config_unparseable())
                return false;
            // Every mark that reads as one is kept: marks are never lost by adding another.
            QStringList ids = marksOf(cfg.value(kKey));
            if (ids.contains(uid))
                return false;
            ids << uid;
            ids.removeDuplicates();
            std::sort(ids.begin(), ids.end());
            cfg.insert(kKey, QJsonArray::fromStringList(ids));
            return true;
        });
    } catch (...) {
        core::log_current_failure(lcFiling(), "filed mark write");
    }
}

bool is_pj_ranged(const mail::MailRecord& mail)
{
    const QString uid = _mail_unique_id(mail);
    return !uid.isEmpty() && _get_pj_ranged_set().contains(uid);
}

}  // namespace brv::filing
