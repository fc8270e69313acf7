#include "app/cli_mails.h"

#include <QDir>
#include <QTextStream>
#include <cstdio>
#include <openssl/sha.h>

#include "app/cli.h"
#include "core/config.h"
#include "core/errors.h"
#include "app/log.h"
#include "core/paths.h"
#include "app/wiring.h"
#include "filing/filed_marks.h"
#include "mail/mail_backend.h"
#include "mail/mail_source.h"
#include "mail/mime/addresses.h"

namespace brv::app {

namespace {

void appendJsonStringUtf8(QByteArray& out, const QString& s)
{
    out.append('"');
    for (char32_t u : s.toUcs4()) {
        switch (u) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        default:
            // Control and invisible format characters (bidirectional controls) as escapes:
            // the same text for a JSON reader, nothing that reorders a terminal's line.
            if (u < 0x20 || u == 0x2028 || u == 0x2029 || QChar::category(u) == QChar::Other_Format) {
                const QString units = QString::fromUcs4(&u, 1);
                for (QChar c : units)
                    out.append(QByteArray("\\u") + QByteArray::number(c.unicode(), 16).rightJustified(4, '0'));
            } else {
                out.append(QString::fromUcs4(&u, 1).toUtf8());
            }
        }
    }
    out.append('"');
}

// OpenSSL's SHA-256: ten times the speed of Qt's own on attachments of megabytes.
QByteArray sha256Hex(const QByteArray& data)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()), digest);
    return QByteArray(reinterpret_cast<const char*>(digest), SHA256_DIGEST_LENGTH).toHex();
}

}  // namespace

QByteArray mails_page_json(const mail::MailPage& page, const QSet<QString>& filed, bool sha256)
{
    QByteArray out("{\"mails\":[");
    bool firstMail = true;
    for (const mail::MailRecord& m : page.mails) {
        if (!firstMail)
            out.append(',');
        firstMail = false;
        out.append("{\"id\":");
        appendJsonStringUtf8(out, m.id);
        out.append(",\"from\":");
        appendJsonStringUtf8(out, m.from);
        // The address the program goes by (same sender, sender memory), never the name.
        out.append(",\"from_address\":");
        appendJsonStringUtf8(out, mail::mime::sender_address(m));
        out.append(",\"to\":");
        appendJsonStringUtf8(out, m.to);
        out.append(",\"cc\":");
        appendJsonStringUtf8(out, m.cc);
        out.append(",\"subject\":");
        appendJsonStringUtf8(out, m.subject);
        // As the message gives it, invisible characters (bidirectional controls) included.
        out.append(",\"subject_raw\":");
        appendJsonStringUtf8(out, m.subject_raw);
        out.append(",\"date\":");
        appendJsonStringUtf8(out, m.date);
        out.append(",\"body\":");
        appendJsonStringUtf8(out, m.body);
        const QString uid = filing::_mail_unique_id(m);
        out.append(",\"filed\":");
        out.append(!uid.isEmpty() && filed.contains(uid) ? "true" : "false");
        out.append(",\"attachments\":[");
        bool firstAtt = true;
        for (const mail::AttachmentRecord& a : m.attachments) {
            if (!firstAtt)
                out.append(',');
            firstAtt = false;
            out.append("{\"filename\":");
            appendJsonStringUtf8(out, a.filename);
            out.append(",\"filename_raw\":");
            if (a.filename_raw.isEmpty())
                out.append("null");
            else
                appendJsonStringUtf8(out, a.filename_raw);
            out.append(",\"mimeType\":");
            appendJsonStringUtf8(out, a.mime());
            out.append(",\"size\":");
            if (a.data)
                out.append(QByteArray::number(a.data.size()));
            else if (a.size)
                out.append(QByteArray::number(*a.size));
            else
                out.append("null");
            out.append(",\"sha256\":");
            if (a.data && sha256)
                out.append('"' + sha256Hex(*a.data) + '"');
            else
                out.append("null");
            out.append('}');
        }
        out.append("]}");
    }
    out.append("],\"next_page_token\":");
    if (page.next_page_token)
        appendJsonStringUtf8(out, *page.next_page_token);
    else
        out.append("null");
    out.append('}');
    return out;
}

namespace {

int mailsCommand(const CliArgs& args)
{
    const int max = args.value(QStringLiteral("--max"), QStringLiteral("20")).trimmed().toInt();
    std::optional<QString> token;
    if (args.has(QStringLiteral("--token")))
        token = args.value(QStringLiteral("--token"));
    // The same configuration as the application.
    use_application_configuration();
    install_mail_services();
    install_mail_source();
    // A configuration that cannot be read is said as such, not through a later symptom.
    if (const auto problem = core::user_config_problem())
        return cli_fail(args, *problem);
    try {
        core::charger_config();
        const mail::MailPage page = mail::mail_source().fetchPage(mail::current_mail_provider(), max, token);
        cli_write(mails_page_json(page, filing::_get_pj_ranged_set(), args.has(QStringLiteral("--sha256"))) + '\n');
        return 0;
    } catch (const std::exception& e) {
        return cli_fail(args, core::errorText(e));
    }
}

}  // namespace

int run_mails_command(const QStringList& args)
{
    return run_cli_command(QStringLiteral("mails"), args, mailsCommand);
}

void add_mails_cli_bodies(CliBodies& bodies)
{
    bodies[QStringLiteral("mails")] = mailsCommand;
}

}  // namespace brv::app
