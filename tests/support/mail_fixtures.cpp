#include "support/mail_fixtures.h"

#include "support/dovecot.h"

namespace brv::test {

namespace {

QByteArray partBytes(const MailPart& p)
{
    QByteArray m = "Content-Type: " + p.type.toUtf8() + "; name=\"" + p.name.toUtf8() +
                   "\"\r\nContent-Disposition: attachment; filename=\"" + p.name.toUtf8() +
                   "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    const QByteArray b64 = p.bytes.toBase64();
    for (int i = 0; i < b64.size(); i += 76)
        m += b64.mid(i, 76) + "\r\n";
    for (int level = p.depth; level >= 1; --level) {
        const QByteArray b = "L" + QByteArray::number(level);
        m = "Content-Type: multipart/mixed; boundary=\"" + b + "\"\r\n\r\n--" + b + "\r\n" + m + "\r\n--" + b + "--\r\n";
    }
    return m;
}

}  // namespace

QByteArray multipartMail(const QString& from, const QString& subject, const std::vector<MailPart>& parts, int n)
{
    QByteArray m = "From: " + from.toUtf8() + "\r\nTo: cabinet@example.test\r\nSubject: " + subject.toUtf8() +
                   "\r\nDate: Mon, 14 Dec 2026 1" + QByteArray::number(n / 60 % 10) + ":" +
                   QByteArray::number(n % 60).rightJustified(2, '0') + ":00 +0100\r\nMessage-ID: <t" + QByteArray::number(n) +
                   "@example.test>\r\nMIME-Version: 1.0\r\n"
                   "Content-Type: multipart/mixed; boundary=\"BND\"\r\n\r\n--BND\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
                   subject.toUtf8() + "\r\n";
    for (const MailPart& p : parts)
        m += "--BND\r\n" + partBytes(p);
    return m + "--BND--\r\n";
}

QJsonObject imapFilingConfig(const Dovecot& server, const QString& root)
{
    QJsonObject c{{"mail_provider", "imap"},
                  {"imap_host", "127.0.0.1"},
                  {"imap_port", server.port()},
                  {"imap_ssl", false},
                  {"imap_user", server.user()},
                  {"libreoffice_ok", true},
                  {"libreoffice_path", "/usr/bin/soffice"}};
    if (!root.isEmpty())
        c.insert("dossier_racine_pj", root);
    return c;
}

}  // namespace brv::test
