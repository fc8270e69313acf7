#include "mail/imap/imap_client.h"
#include "mail/log.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>

namespace brv::mail::imap {

namespace {

constexpr qint64 kMaxResponseBytes = qint64(1) << 31;   // 2 GB: a larger answer is refused

QString where(const QString& host, int port) { return host + QLatin1Char(':') + QString::number(port); }

bool isForbiddenCommand(const QByteArray& text)
{
    QByteArray verb = text.trimmed();
    const qsizetype sp = verb.indexOf(' ');
    if (sp >= 0)
        verb.truncate(sp);
    verb = verb.toUpper();
    if (verb == "UID") {
        QByteArray rest = text.trimmed().mid(4).trimmed().toUpper();
        const qsizetype sp2 = rest.indexOf(' ');
        verb = sp2 >= 0 ? rest.left(sp2) : rest;
    }
    static const QList<QByteArray> forbidden{"STORE", "COPY", "MOVE", "EXPUNGE", "APPEND", "DELETE", "SELECT",
                                             "CREATE", "RENAME", "SUBSCRIBE", "UNSUBSCRIBE", "CLOSE", "SETACL",
                                             "DELETEACL", "SETQUOTA", "SETMETADATA"};
    return forbidden.contains(verb);
}

// A command split where literals go: text, literal, text, literal, ..., text.
struct CommandPiece {
    QByteArray text;
    bool literal = false;
};

}  // namespace

bool imapCanQuote(const QByteArray& s)
{
    if (s.size() > 1000)
        return false;
    for (char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == 0 || c == '\r' || c == '\n' || c >= 0x80)
            return false;
    }
    return true;
}

QByteArray imapQuote(const QByteArray& s)
{
    QByteArray out;
    out.reserve(s.size() + 2);
    out.append('"');
    for (char c : s) {
        if (c == '"' || c == '\\')
            out.append('\\');
        out.append(c);
    }
    out.append('"');
    return out;
}

struct ImapClient::Impl {
    std::unique_ptr<QSslSocket> socket;
    QByteArray buf;
    QString host;
    int port = 0;
    ImapTimeouts timeouts;
    int tagCounter = 0;

    QString at() const { return where(host, port); }

    [[noreturn]] void fail(ImapError::Kind kind, const QString& what)
    {
        if (socket)
            socket->abort();
        throw ImapError(kind, what);
    }

    void ensureOpen()
    {
        if (!socket || socket->state() != QAbstractSocket::ConnectedState)
            throw ImapError(ImapError::Kind::Closed, QStringLiteral("IMAP %1 : connexion fermée").arg(at()));
    }

    void writeAll(const QByteArray& bytes)
    {
        ensureOpen();
        socket->write(bytes);
        QDeadlineTimer deadline(timeouts.readMs);
        while (socket->bytesToWrite() > 0) {
            if (deadline.hasExpired())
                fail(ImapError::Kind::Timeout, QStringLiteral("IMAP %1 : délai d'envoi dépassé").arg(at()));
            if (!socket->waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime())))) {
                if (socket->state() != QAbstractSocket::ConnectedState)
                    fail(ImapError::Kind::Closed,
                         QStringLiteral("IMAP %1 : connexion fermée (%2)").arg(at(), socket->errorString()));
            }
        }
    }

    // One full response (through its final CRLF, literals included).
    QByteArray readResponse(int silenceMs)
    {
        while (true) {
            if (auto n = completeResponseLength(buf)) {
                QByteArray out = buf.left(*n);
                buf.remove(0, *n);
                return out;
            }
            if (buf.size() > kMaxResponseBytes)
                fail(ImapError::Kind::Protocol, QStringLiteral("IMAP %1 : réponse trop grande").arg(at()));
            if (!socket)
                throw ImapError(ImapError::Kind::Closed, QStringLiteral("IMAP %1 : connexion fermée").arg(at()));
            if (socket->bytesAvailable() > 0) {
                buf.append(socket->readAll());
                continue;
            }
            if (socket->state() != QAbstractSocket::ConnectedState)
                fail(ImapError::Kind::Closed, QStringLiteral("IMAP %1 : connexion fermée par le serveur").arg(at()));
            if (!socket->waitForReadyRead(silenceMs)) {
                if (socket->bytesAvailable() > 0)
                    continue;
                if (socket->state() != QAbstractSocket::ConnectedState)
                    fail(ImapError::Kind::Closed,
                         QStringLiteral("IMAP %1 : connexion fermée par le serveur").arg(at()));
                fail(ImapError::Kind::Timeout,
                     QStringLiteral("IMAP %1 : pas de réponse du serveur (délai de %2 s dépassé)")
                         .arg(at())
                         .arg(silenceMs / 1000.0));
            }
            buf.append(socket->readAll());
        }
    }

    ImapLine readLine(int silenceMs)
    {
        const QByteArray raw = readResponse(silenceMs);
        try {
            return parseImapLine(raw);
        } catch (const ImapParseError& e) {
            fail(ImapError::Kind::Protocol,
                 QStringLiteral("IMAP %1 : réponse illisible (%2)").arg(at(), QString::fromUtf8(e.what())));
        }
    }

    QByteArray nextTag() { return "B" + QByteArray::number(++tagCounter).rightJustified(4, '0'); }

    // Runs one tagged command. pieces: literal pieces are sent after the server's "+".
    // continuationAnswers: what to send to each further "+" (SASL); after they run out,
    // an empty line answers any "+" (cancels a SASL exchange that failed).
    ImapResponse run(const std::vector<CommandPiece>& pieces, const QList<QByteArray>& continuationAnswers = {})
    {
        ensureOpen();
        const QByteArray tag = nextTag();
        ImapResponse resp;
        size_t i = 0;
        QByteArray out = tag + ' ';
        auto handleUntagged = [&](ImapLine&& l) {
            if (l.kind == ImapLine::Kind::Untagged && l.status() == "BYE") {
                resp.untagged.push_back(l);
                return;
            }
            resp.untagged.push_back(std::move(l));
        };
        // Send text up to each literal, wait for the go-ahead, send the literal.
        while (i < pieces.size()) {
            const CommandPiece& p = pieces[i];
            if (!p.literal) {
                out += p.text;
                ++i;
                continue;
            }
            out += '{' + QByteArray::number(p.text.size()) + "}\r\n";
            writeAll(out);
            out.clear();
            while (true) {
                ImapLine l = readLine(timeouts.readMs);
                if (l.kind == ImapLine::Kind::Continuation)
                    break;
                if (l.kind == ImapLine::Kind::Tagged && l.tag == tag) {
                    resp.tagged = std::move(l);
                    return resp;
                }
                handleUntagged(std::move(l));
            }
            out = p.text;
            ++i;
        }
        out += "\r\n";
        writeAll(out);
        int answer = 0;
        while (true) {
            ImapLine l = readLine(timeouts.readMs);
            if (l.kind == ImapLine::Kind::Continuation) {
                if (answer < continuationAnswers.size())
                    writeAll(continuationAnswers[answer++] + "\r\n");
                else
                    writeAll("\r\n");
                continue;
            }
            if (l.kind == ImapLine::Kind::Tagged && l.tag == tag) {
                resp.tagged = std::move(l);
                return resp;
            }
            handleUntagged(std::move(l));
        }
    }
};

ImapClient::ImapClient() : d(std::make_unique<Impl>()) {}

ImapClient::~ImapClient()
{
    if (d->socket)
        d->socket->abort();
}

bool ImapClient::isConnected() const
{
    return d->socket && d->socket->state() == QAbstractSocket::ConnectedState;
}

static void readCapabilities(std::vector<QByteArray>& caps, const QByteArray& text)
{
    // "[CAPABILITY IMAP4rev1 ...] text"
    if (!text.startsWith('['))
        return;
    const qsizetype end = text.indexOf(']');
    if (end < 0)
        return;
    const QList<QByteArray> words = text.mid(1, end - 1).split(' ');
    if (words.isEmpty() || words.first().toUpper() != "CAPABILITY")
        return;
    caps.clear();
    for (qsizetype i = 1; i < words.size(); ++i)
        if (!words[i].isEmpty())
            caps.push_back(words[i].toUpper());
}

void ImapClient::connect(const QString& host, int port, bool tls, ImapTimeouts timeouts)
{
    d->host = host;
    d->port = port;
    d->timeouts = timeouts;
    d->buf.clear();
    caps_.clear();
    d->socket = std::make_unique<QSslSocket>();
    QSslSocket& s = *d->socket;
    QDeadlineTimer deadline(timeouts.connectMs);
    if (tls) {
        if (!QSslSocket::supportsSsl())
            d->fail(ImapError::Kind::Tls, QStringLiteral("IMAP %1 : TLS indisponible sur ce système").arg(d->at()));
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
        const QString caFile = qEnvironmentVariable("BRIEVON_CA_FILE").trimmed();
        if (!caFile.isEmpty()) {
            const QList<QSslCertificate> extra = QSslCertificate::fromPath(caFile, QSsl::Pem);
            if (extra.isEmpty())
                d->fail(ImapError::Kind::Tls,
                        QStringLiteral("IMAP %1 : fichier de certificats illisible : %2").arg(d->at(), caFile));
            // Setting a CA list turns off Qt's on-demand loading of the system roots, so the
            // list starts from the system store: the file adds to it, it does not replace it.
            QList<QSslCertificate> cas = QSslConfiguration::systemCaCertificates();
            cas.append(extra);
            conf.setCaCertificates(cas);
        }
        s.setSslConfiguration(conf);
        s.setPeerVerifyName(host);
        s.connectToHostEncrypted(host, quint16(port));
        if (!s.waitForEncrypted(int(qMax<qint64>(1, deadline.remainingTime())))) {
            QString why = s.errorString();
            const auto errs = s.sslHandshakeErrors();
            if (!errs.isEmpty())
                why = errs.first().errorString();
            const bool timedOut = s.error() == QAbstractSocket::SocketTimeoutError || deadline.hasExpired();
            d->fail(timedOut ? ImapError::Kind::Timeout
                             : (errs.isEmpty() && s.state() != QAbstractSocket::ConnectedState
                                    ? ImapError::Kind::Connect
                                    : ImapError::Kind::Tls),
                    QStringLiteral("IMAP %1 : connexion TLS impossible (%2)").arg(d->at(), why));
        }
    } else {
        s.connectToHost(host, quint16(port));
        if (!s.waitForConnected(int(qMax<qint64>(1, deadline.remainingTime())))) {
            const bool timedOut = s.error() == QAbstractSocket::SocketTimeoutError;
            d->fail(timedOut ? ImapError::Kind::Timeout : ImapError::Kind::Connect,
                    QStringLiteral("IMAP %1 : connexion impossible (%2)").arg(d->at(), s.errorString()));
        }
    }
    const int greetMs = int(qMax<qint64>(1, deadline.remainingTime()));
    ImapLine greeting = d->readLine(greetMs);
    const QByteArray st = greeting.status();
    if (greeting.kind != ImapLine::Kind::Untagged || (st != "OK" && st != "PREAUTH")) {
        d->fail(st == "BYE" ? ImapError::Kind::Closed : ImapError::Kind::Protocol,
                QStringLiteral("IMAP %1 : accueil inattendu du serveur : %2")
                    .arg(d->at(), QString::fromUtf8(greeting.text)));
    }
    readCapabilities(caps_, greeting.text);
}

static QString serverText(const ImapResponse& r)
{
    QString t = QString::fromUtf8(r.tagged.text).trimmed();
    if (t.isEmpty()) {
        for (const ImapLine& l : r.untagged)
            if (l.status() == "BYE" || l.status() == "NO" || l.status() == "BAD")
                t = QString::fromUtf8(l.text).trimmed();
    }
    return t;
}

void ImapClient::login(const QString& user, const QString& password)
{
    std::vector<CommandPiece> pieces;
    pieces.push_back({"LOGIN ", false});
    auto addArg = [&](const QByteArray& a) {
        if (imapCanQuote(a)) {
            pieces.back().text += imapQuote(a);
        } else {
            pieces.push_back({a, true});
            pieces.push_back({QByteArray(), false});
        }
    };
    addArg(user.toUtf8());
    pieces.back().text += ' ';
    addArg(password.toUtf8());
    ImapResponse r = d->run(pieces);
    if (r.tagged.status() != "OK")
        throw ImapError(ImapError::Kind::Auth,
                        QStringLiteral("IMAP %1 : identification refusée (%2)").arg(d->at(), serverText(r)));
    readCapabilities(caps_, r.tagged.text);
}

void ImapClient::authenticateXOAuth2(const QString& user, const QString& accessToken, bool initialResponse)
{
    const QByteArray sasl =
        ("user=" + user.toUtf8() + "\x01" "auth=Bearer " + accessToken.toUtf8() + "\x01\x01").toBase64();
    ImapResponse r;
    if (initialResponse)
        r = d->run({{"AUTHENTICATE XOAUTH2 " + sasl, false}});
    else
        r = d->run({{"AUTHENTICATE XOAUTH2", false}}, {sasl});
    if (r.tagged.status() != "OK")
        throw ImapError(ImapError::Kind::Auth,
                        QStringLiteral("IMAP %1 : authentification XOAUTH2 refusée (%2)").arg(d->at(), serverText(r)));
    readCapabilities(caps_, r.tagged.text);
}

ImapResponse ImapClient::command(const QByteArray& text)
{
    // A line break would end this command and send the rest as another one, past the check.
    if (text.contains('\r') || text.contains('\n') || text.contains('\0'))
        throw ImapError(ImapError::Kind::Command,
                        QStringLiteral("IMAP : commande refusée (saut de ligne dans la commande)"));
    if (isForbiddenCommand(text))
        throw ImapError(ImapError::Kind::Command,
                        QStringLiteral("IMAP : commande refusée (accès en lecture seule) : %1")
                            .arg(QString::fromUtf8(text.left(text.indexOf(' ')))));
    ImapResponse r = d->run({{text, false}});
    if (r.tagged.status() != "OK") {
        QByteArray verb = text.left(text.indexOf(' ') < 0 ? text.size() : text.indexOf(' '));
        throw ImapError(ImapError::Kind::Command, QStringLiteral("IMAP %1 : %2 refusé (%3)")
                                                      .arg(d->at(), QString::fromUtf8(verb), serverText(r)));
    }
    return r;
}

int ImapClient::examine(const QString& mailbox)
{
    const QByteArray name = mailbox.toUtf8();
    if (!imapCanQuote(name))
        throw ImapError(ImapError::Kind::Command, QStringLiteral("IMAP : nom de dossier non pris en charge"));
    ImapResponse r = command("EXAMINE " + imapQuote(name));
    int count = 0;
    for (const ImapLine& l : r.untagged)
        if (auto n = existsCount(l))
            count = int(*n);
    return count;
}

std::vector<int> ImapClient::search(const QString& criteria)
{
    ImapResponse r = command("SEARCH " + criteria.toUtf8());
    std::vector<int> out;
    for (const ImapLine& l : r.untagged) {
        std::vector<int> n = searchNumbers(l);
        out.insert(out.end(), n.begin(), n.end());
    }
    return out;
}

std::vector<int> ImapClient::searchNotFrom(const QString& address)
{
    const QByteArray a = address.toUtf8();
    if (imapCanQuote(a))
        return search(QStringLiteral("NOT FROM ") + QString::fromUtf8(imapQuote(a)));
    ImapResponse r = d->run({{"SEARCH CHARSET UTF-8 NOT FROM ", false}, {a, true}, {QByteArray(), false}});
    if (r.tagged.status() != "OK")
        throw ImapError(ImapError::Kind::Command,
                        QStringLiteral("IMAP %1 : SEARCH refusé (%2)").arg(d->at(), serverText(r)));
    std::vector<int> out;
    for (const ImapLine& l : r.untagged) {
        std::vector<int> n = searchNumbers(l);
        out.insert(out.end(), n.begin(), n.end());
    }
    return out;
}

QByteArray ImapClient::fetchBodyPeek(int seq)
{
    ImapResponse r = command("FETCH " + QByteArray::number(seq) + " (BODY.PEEK[])");
    for (const ImapLine& l : r.untagged) {
        if (l.items.empty() || l.items[0].type != ImapValue::Type::Number || l.items[0].number() != seq)
            continue;
        if (auto body = fetchBody(l))
            return *body;
    }
    return {};
}

void ImapClient::logout()
{
    if (!isConnected()) {
        d->socket.reset();
        return;
    }
    try {
        const int saved = d->timeouts.readMs;
        d->timeouts.readMs = qMin(saved, 3000);
        d->run({{"LOGOUT", false}});
        d->timeouts.readMs = saved;
    } catch (...) {
        qCDebug(lcMail) << "IMAP LOGOUT failed; the connection is closed all the same";
    }
    if (d->socket) {
        d->socket->abort();
        d->socket.reset();
    }
}

}  // namespace brv::mail::imap
