#pragma once
#include <QByteArray>
#include <QString>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "mail/imap/imap_response.h"

class QHostAddress;
class QSslSocket;

namespace brv::mail::imap {

// Any failure of the IMAP client: connection, TLS, time-out, protocol, NO/BAD answers.
// what() is a technical English/French text naming what failed (host:port, the command).
class ImapError : public std::runtime_error {
public:
    // Connect: refused or unreachable; HostNotFound: the name does not resolve; Cleartext:
    // LOGIN refused by the client, the password would travel unencrypted to a remote host;
    // LoginDisabled: the server refuses LOGIN without encryption (LOGINDISABLED).
    enum class Kind { Connect, HostNotFound, Tls, Timeout, Protocol, Auth, Command, Closed, Cleartext, LoginDisabled };
    ImapError(Kind kind, const QString& text) : std::runtime_error(text.toStdString()), kind_(kind), text_(text) {}
    Kind kind() const noexcept { return kind_; }
    const QString& text() const noexcept { return text_; }

private:
    Kind kind_;
    QString text_;
};

// The time and size limits of one session. A peer that drips bytes, floods lines or
// announces a huge literal ends the command with an ImapError naming host:port
// (Timeout for the time limits, Protocol for the size limits) instead of a read that
// never ends or a memory that keeps growing.
struct ImapTimeouts {
    int connectMs = 10000;   // TCP connect + TLS handshake + greeting, all together
    int readMs = 30000;      // silence allowed between two bytes of an answer
    int loginMs = 30000;     // LOGIN / AUTHENTICATE, from sending to the tagged answer
    int commandMs = 60000;   // any other command, before the allowance of its literals
    int sessionMs = 120000;  // the whole connection, connect to last answer, before the allowance of its literals
    // Each byte of a literal the server announces adds 1/minBytesPerSecond s to the
    // command's time; past commandMs the answer must also keep coming at that rate.
    qint64 minBytesPerSecond = 20 * 1024;
    // Above the 150 MB the large providers let a message weigh; reading, parsing and listing
    // a message of this size takes about 620 MB of memory in `brievon-cli mails`. A page asks
    // the sizes first and lists a larger message from its header alone.
    qint64 maxLiteralBytes = qint64(160) << 20;     // one literal, refused from its announced size
    qint64 maxResponseBytes = qint64(176) << 20;    // all the bytes one command's answer keeps
    qint64 maxLineBytes = qint64(16) << 20;        // one line of text, literals aside
    int maxUntaggedLines = 250000;                  // untagged lines kept by one command
    qint64 maxValues = 1000000;                     // parsed values kept by one command
};

// How a connection without TLS from the first byte keeps the password from travelling in clear.
struct PlainTransport {
    // STARTTLS when the server offers it (never for a local bridge with its own certificate).
    bool startTlsWhenOffered = true;
    // LOGIN over an unencrypted connection to a host outside the loopback (the user's explicit choice).
    bool allowCleartextLogin = false;
};

// Whether a peer is this machine (127.0.0.0/8, ::1, and their IPv4-mapped forms): a
// password sent there in clear never leaves it.
bool isLoopbackPeer(const QHostAddress& address);
// Tests stand in for the peer check (nullptr: isLoopbackPeer). Process-wide.
void setLoopbackCheckForTests(bool (*check)(const QHostAddress&));

// A small synchronous IMAP client (RFC 3501) over QSslSocket, usable from any thread
// (the socket lives in the thread that calls connect(); no event loop needed: it uses
// waitFor* calls with deadlines). Read-only: it has no command that changes the mailbox.
// TLS verifies the peer with the program's shared TLS settings (core::tls_configuration:
// the system trust store plus the PEM bundle named by BRIEVON_CA_FILE). Not copyable; one object per session.
class ImapClient {
public:
    ImapClient();
    ~ImapClient();   // closes the socket (no LOGOUT)
    ImapClient(const ImapClient&) = delete;
    ImapClient& operator=(const ImapClient&) = delete;

    // Opens the connection and reads the greeting (OK or PREAUTH). tls: implicit TLS.
    // Without it, STARTTLS follows when the server offers it and plain asks for it (the
    // peer's certificate verified as for implicit TLS; a failure is Kind::Tls).
    void connect(const QString& host, int port, bool tls, ImapTimeouts timeouts = {}, PlainTransport plain = {});
    bool isConnected() const;
    // The session is encrypted (implicit TLS or STARTTLS done).
    bool isEncrypted() const;

    // LOGIN with the arguments quoted, or sent as literals when they need it.
    // Throws ImapError(Kind::Auth) with the server's text on NO/BAD. On an unencrypted
    // connection nothing is sent when the server announced LOGINDISABLED (Kind::LoginDisabled)
    // or when the peer is outside the loopback and cleartext was not allowed (Kind::Cleartext).
    void login(const QString& user, const QString& password);

    // AUTHENTICATE XOAUTH2. initialResponse true: the base64 string is the command's
    // argument (SASL-IR); false: sent after the server's "+" continuation. On failure the
    // server's error continuation is answered with an empty line, then Kind::Auth is thrown.
    // The token never goes in clear to a remote host (Kind::Cleartext, as for LOGIN).
    void authenticateXOAuth2(const QString& user, const QString& accessToken, bool initialResponse);

    // EXAMINE (read-only SELECT): the number of messages (EXISTS).
    int examine(const QString& mailbox = QStringLiteral("INBOX"));

    // EXAMINE with what names the mailbox's messages for good: the message count and
    // UIDVALIDITY (0 when the server sent none).
    struct MailboxInfo {
        int exists = 0;
        quint32 uidValidity = 0;
    };
    MailboxInfo examineInfo(const QString& mailbox = QStringLiteral("INBOX"));
    // UID SEARCH with the given criteria text (sent as is): UIDs in the server's order.
    std::vector<quint32> uidSearch(const QString& criteria = QStringLiteral("ALL"));
    // UID SEARCH NOT FROM <address>, the address quoted (or sent as a UTF-8 literal).
    std::vector<quint32> uidSearchNotFrom(const QString& address);
    // UID FETCH uid (BODY.PEEK[]): the raw bytes (does not set \Seen). Empty when no
    // message has that UID any more, or the server answers without the section.
    QByteArray uidFetchBodyPeek(quint32 uid);
    // UID FETCH uids (RFC822.SIZE), one command for all: the size of each message the
    // server still has (a UID gone since the search is absent from the map).
    std::map<quint32, qint64> uidFetchSizes(const std::vector<quint32>& uids);
    // UID FETCH uid (BODY.PEEK[HEADER]): the header section alone (does not set \Seen);
    // empty when no message has that UID any more.
    QByteArray uidFetchHeaderPeek(quint32 uid);

    // LOGOUT then close; never throws.
    void logout();

    // Sends a tagged command (text without tag and CRLF) and returns its response.
    // Throws Kind::Command on NO/BAD. Used internally; no mailbox-changing command
    // may be sent through it (STORE, COPY, MOVE, EXPUNGE, APPEND, DELETE, SELECT are refused).
    ImapResponse command(const QByteArray& text);

    // The capability list of the greeting or of the last CAPABILITY answer (upper case).
    const std::vector<QByteArray>& capabilities() const { return caps_; }

private:
    void startTls();
    void refreshCapabilities();
    void checkCleartext(const char* what) const;
    struct Impl;
    std::unique_ptr<Impl> d;
    std::vector<QByteArray> caps_;
};

// IMAP quoting of an argument: a quoted string when possible, else nothing (needs literal).
bool imapCanQuote(const QByteArray& s);
QByteArray imapQuote(const QByteArray& s);

}  // namespace brv::mail::imap
