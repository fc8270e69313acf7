#include "support/imap_session.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>

namespace brv::test {

QString imapUid(const QString& id) { return id.section(QLatin1Char(':'), -1); }

MailboxWriter::MailboxWriter(const QString& host, int port, bool tls, const QString& caFile, const QString& user,
                             const QString& password)
    : s_(std::make_unique<QSslSocket>())
{
    if (tls) {
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.setCaCertificates(QSslCertificate::fromPath(caFile, QSsl::Pem));
        s_->setSslConfiguration(conf);
        s_->connectToHostEncrypted(host, quint16(port));
        if (!s_->waitForEncrypted(10000)) {
            error_ = s_->errorString();
            return;
        }
    } else {
        s_->connectToHost(host, quint16(port));
        if (!s_->waitForConnected(10000)) {
            error_ = s_->errorString();
            return;
        }
    }
    while (!s_->canReadLine())
        if (!s_->waitForReadyRead(10000)) {
            error_ = QStringLiteral("no greeting");
            return;
        }
    s_->readLine();
    ok_ = command("LOGIN \"" + user.toUtf8() + "\" \"" + password.toUtf8() + "\"") && command("SELECT INBOX");
}

MailboxWriter::~MailboxWriter()
{
    if (ok_)
        command("LOGOUT");
}

bool MailboxWriter::command(const QByteArray& text)
{
    const QByteArray tag = "W" + QByteArray::number(++tag_);
    s_->write(tag + ' ' + text + "\r\n");
    while (true) {
        while (!s_->canReadLine()) {
            if (!s_->waitForReadyRead(10000)) {
                error_ = QStringLiteral("no answer to ") + QString::fromUtf8(text.left(40));
                return false;
            }
        }
        const QByteArray line = s_->readLine();
        if (line.startsWith(tag + ' ')) {
            if (line.mid(tag.size() + 1).startsWith("OK"))
                return true;
            error_ = QString::fromUtf8(line.trimmed());
            return false;
        }
    }
}

bool MailboxWriter::expungeUid(quint32 uid)
{
    return command("UID STORE " + QByteArray::number(uid) + " +FLAGS.SILENT (\\Deleted)") && command("EXPUNGE");
}

bool MailboxWriter::append(const QByteArray& raw)
{
    // LITERAL+: the message follows its size at once.
    return command("APPEND INBOX {" + QByteArray::number(raw.size()) + "+}\r\n" + raw);
}

}  // namespace brv::test
