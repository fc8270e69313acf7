#include "mail/mime/tnef_record.h"

#include <QMimeDatabase>

#include "core/errors.h"
#include "mail/log.h"
#include "mail/mime/mime_record.h"
#include "mail/mime/tnef.h"

namespace brv::mail::mime {

namespace {

QString lastComponent(const QString& name)
{
    const qsizetype slash = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    return (slash >= 0 ? name.mid(slash + 1) : name).trimmed();
}

}  // namespace

bool is_tnef_attachment(const AttachmentRecord& a)
{
    const QString type = a.mime().trimmed().toLower();
    if (type == QLatin1String("application/ms-tnef") || type == QLatin1String("application/vnd.ms-tnef"))
        return true;
    if (lastComponent(a.filename).compare(QLatin1String("winmail.dat"), Qt::CaseInsensitive) == 0)
        return true;
    return a.data && has_tnef_signature(a.data.head(4));  // the signature only: the rest stays undecoded
}

QString mime_type_from_content(const QString& name, const QByteArray& data)
{
    const QMimeDatabase db;
    const QMimeType byContent = db.mimeTypeForData(data);
    const QMimeType byName = db.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    if (byName.isValid() && !byName.isDefault() && byContent.isValid() && byName.inherits(byContent.name()))
        return byName.name();
    return byContent.isValid() ? byContent.name() : QStringLiteral("application/octet-stream");
}

void expand_tnef_attachments(MailRecord& r, const TnefFetch& fetch)
{
    bool any = false;
    for (const AttachmentRecord& a : r.attachments)
        any = any || is_tnef_attachment(a);
    if (!any)
        return;

    std::vector<AttachmentRecord> kept;
    std::vector<TnefFile> files;
    QString body;
    for (AttachmentRecord& a : r.attachments) {
        if (!is_tnef_attachment(a)) {
            kept.push_back(std::move(a));
            continue;
        }
        if (!a.data && a.attachmentId && !a.attachmentId->isEmpty() && fetch) {
            try {
                a.data = fetch(a);
            } catch (const std::exception& e) {
                core::log_failure(lcMail(), "winmail.dat download", e);
                a.unreadable = QStringLiteral("téléchargement impossible (%1)").arg(core::errorText(e));
                kept.push_back(std::move(a));
                continue;
            }
        }
        if (!a.data) {
            // Nothing to read yet: it stays a download like any attachment.
            kept.push_back(std::move(a));
            continue;
        }
        TnefContent c = a.data->isEmpty() ? TnefContent{{}, {}, {}, QStringLiteral("fichier vide")} : read_tnef(*a.data);
        for (TnefFile& f : c.files)
            files.push_back(std::move(f));
        if (body.isEmpty())
            body = c.body;
        if (c.whole()) {
            r.containers.push_back(std::move(a));
            continue;
        }
        qCWarning(lcMail) << "winmail.dat not read whole:" << c.damage << "-" << c.files.size() << "files read";
        a.unreadable = c.damage;
        if (a.mime().isEmpty())
            a.mimeType = QStringLiteral("application/ms-tnef");
        kept.push_back(std::move(a));
    }
    for (TnefFile& f : files) {
        AttachmentRecord a;
        const QString type = mime_type_from_content(f.name, f.data);
        a.filename = attachment_filename(f.name.trimmed().isEmpty() ? std::nullopt : std::optional<QString>(f.name), type,
                                         int(kept.size()) + 1);
        a.mimeType = type;
        a.size = f.data.size();
        a.data = std::move(f.data);
        kept.push_back(std::move(a));
    }
    r.attachments = std::move(kept);
    if (r.body.trimmed().isEmpty() && !body.isEmpty())
        r.body = body;
}

}  // namespace brv::mail::mime
