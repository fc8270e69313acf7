#pragma once
// Mails for filing tests: a multipart message with a text body and attachments (each
// optionally nested in multipart containers), and the configuration that reads a private
// Dovecot through the IMAP backend.
#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <vector>

namespace brv::test {

class Dovecot;

struct MailPart {
    QString name, type;
    QByteArray bytes;
    int depth = 0;   // multipart containers around it
};

// The raw message number n (its Date and Message-ID follow n) from a sender, with the
// subject as its text body and the parts as attachments (base64).
QByteArray multipartMail(const QString& from, const QString& subject, const std::vector<MailPart>& parts, int n);

// The user configuration of a filing test: provider "imap" on the server, main folder root
// (none when empty), LibreOffice ready at /usr/bin/soffice.
QJsonObject imapFilingConfig(const Dovecot& server, const QString& root = {});

}  // namespace brv::test
