#pragma once
#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

#include "mail/mail_record.h"

class QSslSocket;

namespace brv::test {

// The UID part of an IMAP reader's mail id ("<prefix>:<account>:<UIDVALIDITY>:<UID>").
QString imapUid(const QString& id);

// A second client of a test mailbox, standing for the user's phone or webmail: it
// changes INBOX under the program's feet (the program's own client is read-only).
// Every step fails the calling test through its return value.
class MailboxWriter {
public:
    // tls: the implicit-TLS listener, trusting caFile.
    MailboxWriter(const QString& host, int port, bool tls, const QString& caFile, const QString& user,
                  const QString& password);
    ~MailboxWriter();
    bool ok() const { return ok_; }
    QString error() const { return error_; }

    // Flags the message with that UID \Deleted and expunges it.
    bool expungeUid(quint32 uid);
    // Appends a message to INBOX (unseen).
    bool append(const QByteArray& raw);

private:
    bool command(const QByteArray& text);
    std::unique_ptr<QSslSocket> s_;
    int tag_ = 0;
    bool ok_ = false;
    QString error_;
};

// The identity round of an IMAP reader: list (newest first), the phone expunges the
// oldest listed mail and delivers newMessage, list again. Expects (gtest) the same count,
// the new mail first with an id never seen, and every other remaining mail in its place
// with its id unchanged. Returns both lists.
struct ExpungeRound {
    mail::MailPage before, after;
};
ExpungeRound expungeOldestAndDeliver(const std::function<mail::MailPage()>& list, MailboxWriter& phone,
                                     const QByteArray& newMessage);

}  // namespace brv::test
