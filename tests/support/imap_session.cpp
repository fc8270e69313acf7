#include "support/imap_session.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <gtest/gtest.h>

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

ExpungeRound expungeOldestAndDeliver(const std::function<mail::MailPage()>& list, MailboxWriter& phone,
                                     const QByteArray& newMessage)
{
    ExpungeRound r;
    r.before = list();
    EXPECT_GE(r.before.mails.size(), 2u);
    if (r.before.mails.size() < 2)
        return r;
    EXPECT_TRUE(phone.ok()) << phone.error().toStdString();
    EXPECT_TRUE(phone.expungeUid(imapUid(r.before.mails.back().id).toUInt())) << phone.error().toStdString();
    EXPECT_TRUE(phone.append(newMessage)) << phone.error().toStdString();
    r.after = list();
    const auto& b = r.before.mails;
    const auto& a = r.after.mails;
    EXPECT_EQ(a.size(), b.size());
    if (a.size() != b.size())
        return r;
    for (const auto& m : b)
        EXPECT_NE(a[0].id, m.id) << "the delivered mail reuses an id";
    for (size_t i = 1; i < a.size(); ++i) {
        EXPECT_EQ(a[i].id, b[i - 1].id) << i;
        EXPECT_EQ(a[i].subject, b[i - 1].subject) << i;
    }
    return r;
}

}  // namespace brv::test
