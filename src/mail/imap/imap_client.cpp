#include "mail/imap/imap_client.h"
#include "mail/log.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslSocket>

#include "core/french.h"
#include "core/tls.h"

namespace brv::mail::imap {

namespace {

constexpr qint64 kBigLiteral = qint64(1) << 20;   // literals above this are never copied whole

QString where(const QString& host, int port) { return host + QLatin1Char(':') + QString::number(port); }

bool (*g_loopbackCheck)(const QHostAddress&) = nullptr;

bool hasCapability(const std::vector<QByteArray>& caps, const char* name)
{
    for (const QByteArray& c : caps)
        if (c == name)
            return true;
    return false;
}

// The error kind of a socket that could not connect.
ImapError::Kind connectKind(QAbstractSocket::SocketError e)
{
    switch (e) {
    case QAbstractSocket::HostNotFoundError:
        return ImapError::Kind::HostNotFound;
    case QAbstractSocket::SocketTimeoutError:
        return ImapError::Kind::Timeout;
    default:
        return ImapError::Kind::Connect;
    }
}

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
    // Bytes read and not yet handed out start at head; scanPos/searchPos/pendingLiteral
    // say how far the first response has been looked at, so that no byte is scanned twice.
    QByteArray buf;
    qsizetype head = 0;
    qsizetype scanPos = 0;      // start of the line being looked at
    qsizetype searchPos = 0;    // where the search for its line feed goes on
    qint64 pendingLiteral = 0;  // bytes of an announced literal still to skip from scanPos
    // The first large literal of the response being scanned (offset from head), and of the
    // last response handed out: readLine moves its bytes into the parsed value.
    struct BigLiteral {
        qsizetype offset = -1;
        qint64 size = 0;
        int ordinal = 0;   // among the literals of its response
    } big, lastBig;
    int literalsSeen = 0;
    QString host;
    int port = 0;
    ImapTimeouts timeouts;
    PlainTransport plain;
    bool encrypted = false;
    int tagCounter = 0;

    // What the running command (or the greeting) may still spend.
    struct Allowance {
        QByteArray what;          // the command's verb, for the messages
        qint64 startMs = 0;
        qint64 baseMs = 0;        // time allowed before the literals' allowance
        bool rateFloor = false;   // the literals' allowance and the minimum rate apply
        qint64 literalBytes = 0;  // announced so far
        qint64 received = 0;      // bytes read since the command began
        qint64 kept = 0;          // bytes of the responses handed out
        qint64 values = 0;        // parsed values handed out
        int untagged = 0;
        bool sessionBound = true;  // the session's time counts (all but LOGOUT)
    } cur;
    qint64 lastByteMs = 0;
    qint64 sessionStartMs = 0;
    qint64 sessionLiteralBytes = 0;

    static qint64 nowMs() { return QDeadlineTimer::current().deadline(); }

    QString at() const { return where(host, port); }

    [[noreturn]] void fail(ImapError::Kind kind, const QString& what)
    {
        if (socket)
            socket->abort();
        throw ImapError(kind, what);
    }

    void resetBuffer()
    {
        buf.clear();
        head = scanPos = searchPos = 0;
        pendingLiteral = 0;
        big = {};
        literalsSeen = 0;
    }

    void startSession()
    {
        resetBuffer();
        sessionStartMs = nowMs();
        sessionLiteralBytes = 0;
    }

    void begin(const QByteArray& what, qint64 baseMs, bool rateFloor)
    {
        cur = Allowance{};
        cur.what = what;
        cur.startMs = nowMs();
        cur.baseMs = qMax<qint64>(1, baseMs);
        cur.rateFloor = rateFloor;
        cur.sessionBound = what != "LOGOUT";
        lastByteMs = cur.startMs;
    }

    qint64 minRate() const { return qMax<qint64>(1, timeouts.minBytesPerSecond); }
    qint64 allowedMs() const
    {
        return cur.baseMs + (cur.rateFloor ? cur.literalBytes * 1000 / minRate() : 0);
    }
    QString what() const { return QString::fromUtf8(cur.what); }
    static QString seconds(qint64 ms) { return core::french_locale().toString(double(ms) / 1000.0, 'g', 4); }
    static QString megabytes(qint64 bytes) { return core::french_number(double(bytes) / (1 << 20), 1); }

    [[noreturn]] void failTooLarge(const QString& why)
    {
        fail(ImapError::Kind::Protocol, QStringLiteral("IMAP %1 : réponse refusée (%2 : %3)").arg(at(), what(), why));
    }

    // How long the next wait for bytes may last; fails once a time limit is passed.
    int waitMs()
    {
        const qint64 now = nowMs();
        const qint64 elapsed = now - cur.startMs;
        const qint64 allowed = allowedMs();
        if (elapsed >= allowed)
            fail(ImapError::Kind::Timeout,
                 QStringLiteral("IMAP %1 : réponse trop lente du serveur (%2 : pas de réponse complète en %3 s)")
                     .arg(at(), what(), seconds(allowed)));
        qint64 wait = allowed - elapsed;
        if (cur.rateFloor) {
            // Past baseMs, the bytes read must keep up with the minimum rate.
            const qint64 dueBy = cur.baseMs + cur.received * 1000 / minRate();
            if (elapsed > dueBy)
                fail(ImapError::Kind::Timeout,
                     QStringLiteral("IMAP %1 : réponse trop lente du serveur (%2 : moins de %3 Ko/s après %4 s)")
                         .arg(at(), what(), core::french_locale().toString(minRate() / 1024.0, 'g', 4), seconds(cur.baseMs)));
            wait = qMin(wait, dueBy - elapsed + 1);
        }
        if (cur.sessionBound) {
            // A server slow at every step, each time within the step's own limit, is cut
            // off too: the whole session has its allowance.
            const qint64 sessionAllowed = timeouts.sessionMs + sessionLiteralBytes * 1000 / minRate();
            const qint64 sessionElapsed = now - sessionStartMs;
            if (sessionElapsed >= sessionAllowed)
                fail(ImapError::Kind::Timeout, QStringLiteral("IMAP %1 : serveur trop lent (%2 : session de plus de %3 s)")
                                                   .arg(at(), what(), seconds(sessionAllowed)));
            wait = qMin(wait, sessionAllowed - sessionElapsed);
        }
        const qint64 silent = now - lastByteMs;
        if (silent >= timeouts.readMs)
            fail(ImapError::Kind::Timeout, QStringLiteral("IMAP %1 : pas de réponse du serveur (délai de %2 s dépassé)")
                                               .arg(at(), seconds(timeouts.readMs)));
        wait = qMin<qint64>(wait, timeouts.readMs - silent);
        return int(qBound<qint64>(1, wait, qint64(1) << 30));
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
        const qint64 startMs = nowMs();
        while (socket->bytesToWrite() > 0) {
            const qint64 now = nowMs();
            const qint64 left = qMin(qint64(timeouts.readMs) - (now - startMs), allowedMs() - (now - cur.startMs));
            if (left <= 0)
                fail(ImapError::Kind::Timeout, QStringLiteral("IMAP %1 : délai d'envoi dépassé").arg(at()));
            if (!socket->waitForBytesWritten(int(qBound<qint64>(1, left, qint64(1) << 30)))) {
                if (socket->state() != QAbstractSocket::ConnectedState)
                    fail(ImapError::Kind::Closed,
                         QStringLiteral("IMAP %1 : connexion fermée (%2)").arg(at(), socket->errorString()));
            }
        }
    }

    // Moves the unread bytes to the front of the buffer.
    void compact()
    {
        if (head == 0)
            return;
        buf.remove(0, head);
        scanPos -= head;
        searchPos -= head;
        head = 0;
    }

    // The length of the first whole response at head, or nothing while bytes are missing.
    // The size limits are checked as the bytes come, and a literal from its announced
    // size, before any of it is read.
    std::optional<qsizetype> scanResponse()
    {
        scanPos = qMax(scanPos, head);
        searchPos = qMax(searchPos, scanPos);
        while (true) {
            if (pendingLiteral > 0) {
                if (buf.size() - scanPos < pendingLiteral)
                    return std::nullopt;
                scanPos += qsizetype(pendingLiteral);
                searchPos = scanPos;
                pendingLiteral = 0;
            }
            const qsizetype nl = buf.indexOf('\n', searchPos);
            const qsizetype lineEnd = nl < 0 ? buf.size() : nl + 1;
            if (cur.kept + (lineEnd - head) > timeouts.maxResponseBytes)
                failTooLarge(QStringLiteral("plus de %1 Mo").arg(megabytes(timeouts.maxResponseBytes)));
            if (lineEnd - scanPos > timeouts.maxLineBytes)
                failTooLarge(QStringLiteral("ligne de plus de %1 Mo").arg(megabytes(timeouts.maxLineBytes)));
            if (nl < 0) {
                searchPos = buf.size();
                return std::nullopt;
            }
            const std::optional<qint64> lit = literalSizeAtLineEnd(buf, nl);
            if (!lit)
                return nl + 1 - head;
            if (*lit > timeouts.maxLiteralBytes)
                failTooLarge(QStringLiteral("littéral annoncé de %1 octets, au plus %2 Mo admis")
                                 .arg(*lit)
                                 .arg(megabytes(timeouts.maxLiteralBytes)));
            if (cur.kept + (nl + 1 - head) + *lit > timeouts.maxResponseBytes)
                failTooLarge(QStringLiteral("plus de %1 Mo").arg(megabytes(timeouts.maxResponseBytes)));
            cur.literalBytes += *lit;
            sessionLiteralBytes += *lit;
            if (big.offset < 0 && *lit > kBigLiteral)
                big = {nl + 1 - head, *lit, literalsSeen};
            ++literalsSeen;
            scanPos = searchPos = nl + 1;
            pendingLiteral = *lit;
            if (*lit > kBigLiteral) {
                // Room for the whole literal at once, rather than doublings of a growing buffer.
                compact();
                const qsizetype need = scanPos + qsizetype(*lit) + 65536;
                if (buf.capacity() < need)
                    buf.reserve(need);
            }
        }
    }

    void receive()
    {
        const QByteArray chunk = socket->readAll();
        if (chunk.isEmpty())
            return;
        cur.received += chunk.size();
        lastByteMs = nowMs();
        if (head > 0 && head == buf.size()) {
            resetBuffer();
            buf = chunk;
            return;
        }
        buf.append(chunk);
    }

    // One full response (through its final CRLF, literals included).
    QByteArray readResponse()
    {
        while (true) {
            if (auto n = scanResponse()) {
                QByteArray out;
                lastBig = big;
                big = {};
                literalsSeen = 0;
                if (*n > (qsizetype(1) << 20)) {
                    // A large answer (a message) leaves the buffer without a copy.
                    QByteArray rest = buf.mid(head + *n);
                    buf.truncate(head + *n);
                    compact();
                    out = std::move(buf);
                    resetBuffer();
                    buf = std::move(rest);
                } else {
                    out = buf.mid(head, *n);
                    head += *n;
                    scanPos = searchPos = head;
                    if (head == buf.size())
                        resetBuffer();
                    else if (head > (qsizetype(1) << 20) && head > buf.size() / 2)
                        compact();
                }
                cur.kept += out.size();
                return out;
            }
            if (!socket)
                throw ImapError(ImapError::Kind::Closed, QStringLiteral("IMAP %1 : connexion fermée").arg(at()));
            if (socket->bytesAvailable() > 0) {
                receive();
                continue;
            }
            if (socket->state() != QAbstractSocket::ConnectedState)
                fail(ImapError::Kind::Closed, QStringLiteral("IMAP %1 : connexion fermée par le serveur").arg(at()));
            // waitMs() fails once a limit is passed; a wait that ends without bytes loops back to it.
            if (!socket->waitForReadyRead(waitMs())) {
                if (socket->bytesAvailable() > 0)
                    continue;
                if (socket->state() != QAbstractSocket::ConnectedState)
                    fail(ImapError::Kind::Closed,
                         QStringLiteral("IMAP %1 : connexion fermée par le serveur").arg(at()));
                continue;
            }
            receive();
        }
    }

    static ImapValue* nthLiteral(std::vector<ImapValue>& values, int& n)
    {
        for (ImapValue& v : values) {
            if (v.literal && n-- == 0)
                return &v;
            if (v.type == ImapValue::Type::List)
                if (ImapValue* found = nthLiteral(v.list, n))
                    return found;
        }
        return nullptr;
    }

    ImapLine readLine()
    {
        QByteArray raw = readResponse();
        const BigLiteral bigOne = lastBig;
        QByteArray literal;
        if (bigOne.offset > 0) {
            // The parser would copy a message: the line is parsed with an empty literal in
            // its place, and the bytes, cut out of the response in place, are moved in after.
            QByteArray skeleton = raw.left(bigOne.offset);
            skeleton.truncate(skeleton.lastIndexOf('{'));
            skeleton += "{0}\r\n";
            skeleton += QByteArrayView(raw).sliced(bigOne.offset + qsizetype(bigOne.size));
            literal = std::move(raw);
            literal.truncate(bigOne.offset + qsizetype(bigOne.size));
            literal.remove(0, bigOne.offset);
            raw = std::move(skeleton);
        }
        qint64 used = 0;
        try {
            ImapLine l = parseImapLine(raw, timeouts.maxValues - cur.values, &used);
            cur.values += used;
            int ordinal = bigOne.ordinal;
            if (bigOne.offset > 0)
                if (ImapValue* v = nthLiteral(l.items, ordinal))
                    v->text = std::move(literal);
            return l;
        } catch (const ImapParseError& e) {
            if (QByteArray(e.what()) == "too many values")
                failTooLarge(QStringLiteral("plus de %1 valeurs").arg(timeouts.maxValues));
            fail(ImapError::Kind::Protocol,
                 QStringLiteral("IMAP %1 : réponse illisible (%2)").arg(at(), QString::fromUtf8(e.what())));
        }
    }

    QByteArray nextTag() { return "B" + QByteArray::number(++tagCounter).rightJustified(4, '0'); }

    // Runs one tagged command. pieces: literal pieces are sent after the server's "+".
    // continuationAnswers: what to send to each further "+" (SASL); after they run out,
    // an empty line answers one more "+" (cancels a SASL exchange that failed), and a
    // server that asks again is cut off.
    ImapResponse run(const std::vector<CommandPiece>& pieces, const QList<QByteArray>& continuationAnswers = {})
    {
        ensureOpen();
        // The verb names the command in the messages: "FETCH", "UID FETCH", "LOGIN"...
        const QList<QByteArray> words =
            (pieces.empty() ? QByteArray() : pieces.front().text.trimmed().toUpper()).split(' ');
        QByteArray verb = words.value(0);
        if (verb == "UID" && words.size() > 1)
            verb += ' ' + words[1];
        const bool logIn = verb == "LOGIN" || verb == "AUTHENTICATE";
        begin(verb, logIn ? timeouts.loginMs : timeouts.commandMs, true);
        const QByteArray tag = nextTag();
        ImapResponse resp;
        size_t i = 0;
        QByteArray out = tag + ' ';
        auto handleUntagged = [&](ImapLine&& l) {
            if (++cur.untagged > timeouts.maxUntaggedLines)
                failTooLarge(QStringLiteral("plus de %1 lignes").arg(timeouts.maxUntaggedLines));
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
                ImapLine l = readLine();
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
        qsizetype answer = 0;
        int unasked = 0;
        while (true) {
            ImapLine l = readLine();
            if (l.kind == ImapLine::Kind::Continuation) {
                if (answer < continuationAnswers.size())
                    writeAll(continuationAnswers[answer++] + "\r\n");
                else if (++unasked <= 1)
                    writeAll("\r\n");
                else
                    fail(ImapError::Kind::Protocol,
                         QStringLiteral("IMAP %1 : le serveur redemande sans fin la suite de %2").arg(at(), what()));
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

bool isLoopbackPeer(const QHostAddress& address)
{
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped)
        return (v4 >> 24) == 127;
    return address.isLoopback();
}

void setLoopbackCheckForTests(bool (*check)(const QHostAddress&)) { g_loopbackCheck = check; }

void ImapClient::connect(const QString& host, int port, bool tls, ImapTimeouts timeouts, PlainTransport plain)
{
    d->host = host;
    d->port = port;
    d->timeouts = timeouts;
    d->plain = plain;
    d->encrypted = false;
    d->startSession();
    caps_.clear();
    d->socket = std::make_unique<QSslSocket>();
    QSslSocket& s = *d->socket;
    QDeadlineTimer deadline(timeouts.connectMs);
    if (tls) {
        if (!QSslSocket::supportsSsl())
            d->fail(ImapError::Kind::Tls, QStringLiteral("IMAP %1 : TLS indisponible sur ce système").arg(d->at()));
        // The same trust as every HTTPS call: the system's store plus BRIEVON_CA_FILE.
        const QSslConfiguration conf = core::tls_configuration();
        s.setSslConfiguration(conf);
        s.setPeerVerifyName(host);
        s.connectToHostEncrypted(host, quint16(port));
        if (!s.waitForEncrypted(int(qMax<qint64>(1, deadline.remainingTime())))) {
            QString why = s.errorString();
            const auto errs = s.sslHandshakeErrors();
            if (!errs.isEmpty())
                why = errs.first().errorString();
            const bool timedOut = s.error() == QAbstractSocket::SocketTimeoutError || deadline.hasExpired();
            const bool neverConnected = errs.isEmpty() && s.state() != QAbstractSocket::ConnectedState
                                        && s.error() != QAbstractSocket::SslHandshakeFailedError;
            d->fail(timedOut ? ImapError::Kind::Timeout : (neverConnected ? connectKind(s.error()) : ImapError::Kind::Tls),
                    QStringLiteral("IMAP %1 : connexion TLS impossible (%2)").arg(d->at(), why));
        }
        d->encrypted = true;
    } else {
        s.connectToHost(host, quint16(port));
        if (!s.waitForConnected(int(qMax<qint64>(1, deadline.remainingTime())))) {
            d->fail(connectKind(s.error()),
                    QStringLiteral("IMAP %1 : connexion impossible (%2)").arg(d->at(), s.errorString()));
        }
    }
    d->begin("accueil", deadline.remainingTime(), false);
    ImapLine greeting = d->readLine();
    const QByteArray st = greeting.status();
    if (greeting.kind != ImapLine::Kind::Untagged || (st != "OK" && st != "PREAUTH")) {
        d->fail(st == "BYE" ? ImapError::Kind::Closed : ImapError::Kind::Protocol,
                QStringLiteral("IMAP %1 : accueil inattendu du serveur : %2")
                    .arg(d->at(), QString::fromUtf8(greeting.text)));
    }
    readCapabilities(caps_, greeting.text);
    if (tls)
        return;
    // Without TLS from the first byte: STARTTLS when the server offers it.
    if (!plain.startTlsWhenOffered)
        return;
    if (caps_.empty())
        refreshCapabilities();
    if (hasCapability(caps_, "STARTTLS"))
        startTls();
}

bool ImapClient::isEncrypted() const { return d->encrypted && isConnected(); }

void ImapClient::refreshCapabilities()
{
    const ImapResponse r = command("CAPABILITY");
    std::vector<QByteArray> caps;
    for (const ImapLine& l : r.untagged) {
        if (l.kind != ImapLine::Kind::Untagged || l.items.empty() || !l.items[0].isAtom("CAPABILITY"))
            continue;
        for (size_t i = 1; i < l.items.size(); ++i)
            if (l.items[i].type == ImapValue::Type::Atom && !l.items[i].text.isEmpty())
                caps.push_back(l.items[i].text.toUpper());
    }
    caps_ = std::move(caps);
    readCapabilities(caps_, r.tagged.text);
}

void ImapClient::startTls()
{
    ImapResponse r;
    try {
        r = command("STARTTLS");
    } catch (const ImapError& e) {
        if (e.kind() != ImapError::Kind::Command)
            throw;
        d->fail(ImapError::Kind::Tls, QStringLiteral("IMAP %1 : STARTTLS refusé par le serveur (%2)").arg(d->at(), e.text()));
    }
    // Whatever came in clear after the server's OK would pass for an answer of the encrypted
    // session (an injection): none is accepted.
    if (d->head < d->buf.size() || d->socket->bytesAvailable() > 0)
        d->fail(ImapError::Kind::Tls,
                QStringLiteral("IMAP %1 : STARTTLS refusé (données en clair reçues après l'accord du serveur)").arg(d->at()));
    d->resetBuffer();
    QSslSocket& s = *d->socket;
    s.setSslConfiguration(core::tls_configuration());
    s.setPeerVerifyName(d->host);
    s.startClientEncryption();
    if (!s.waitForEncrypted(qMax(1, d->timeouts.connectMs))) {
        QString why = s.errorString();
        const auto errs = s.sslHandshakeErrors();
        if (!errs.isEmpty())
            why = errs.first().errorString();
        d->fail(s.error() == QAbstractSocket::SocketTimeoutError ? ImapError::Kind::Timeout : ImapError::Kind::Tls,
                QStringLiteral("IMAP %1 : STARTTLS impossible (%2)").arg(d->at(), why));
    }
    d->encrypted = true;
    // What the server said before the handshake is not to be trusted: asked again.
    caps_.clear();
    refreshCapabilities();
}

void ImapClient::checkCleartext(const char* what) const
{
    if (isEncrypted() || !d->socket)
        return;
    const QHostAddress peer = d->socket->peerAddress();
    const bool local = g_loopbackCheck ? g_loopbackCheck(peer) : isLoopbackPeer(peer);
    if (!local && !d->plain.allowCleartextLogin)
        throw ImapError(ImapError::Kind::Cleartext,
                        QStringLiteral("IMAP %1 : %2 non envoyé, la connexion n'est pas chiffrée (pas de STARTTLS) et "
                                       "le serveur n'est pas sur cette machine")
                            .arg(d->at(), QString::fromLatin1(what)));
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
    if (!isEncrypted() && hasCapability(caps_, "LOGINDISABLED"))
        throw ImapError(ImapError::Kind::LoginDisabled,
                        QStringLiteral("IMAP %1 : le serveur refuse LOGIN sans chiffrement (LOGINDISABLED)").arg(d->at()));
    checkCleartext("LOGIN");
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
    checkCleartext("AUTHENTICATE");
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
    return examineInfo(mailbox).exists;
}

void ImapClient::logout()
{
    if (!isConnected()) {
        d->socket.reset();
        return;
    }
    try {
        const ImapTimeouts saved = d->timeouts;
        d->timeouts.readMs = qMin(saved.readMs, 3000);
        d->timeouts.commandMs = qMin(saved.commandMs, 3000);
        d->run({{"LOGOUT", false}});
        d->timeouts = saved;
    } catch (...) {
        qCDebug(lcMail) << "IMAP LOGOUT failed; the connection is closed all the same";
    }
    if (d->socket) {
        d->socket->abort();
        d->socket.reset();
    }
}

// ---- UID access: ids that survive expunges ---------------------------------------

namespace {

std::vector<quint32> uidNumbers(const ImapResponse& r)
{
    std::vector<quint32> out;
    for (const ImapLine& l : r.untagged) {
        if (l.kind != ImapLine::Kind::Untagged || l.items.empty() || !l.items[0].isAtom("SEARCH"))
            continue;
        for (size_t i = 1; i < l.items.size(); ++i) {
            bool ok = false;
            const qulonglong n = l.items[i].text.toULongLong(&ok);
            if (l.items[i].type == ImapValue::Type::Number && ok && n > 0 && n <= 0xFFFFFFFFull)
                out.push_back(quint32(n));
        }
    }
    return out;
}

// The UID item of "* n FETCH (... UID u ...)"; nothing when absent.
std::optional<quint32> fetchUid(const ImapLine& l)
{
    if (l.kind != ImapLine::Kind::Untagged || l.items.size() < 3 || !l.items[1].isAtom("FETCH")
        || l.items[2].type != ImapValue::Type::List)
        return std::nullopt;
    const auto& att = l.items[2].list;
    for (size_t i = 0; i + 1 < att.size(); i += 2) {
        if (att[i].isAtom("UID") && att[i + 1].type == ImapValue::Type::Number) {
            bool ok = false;
            const qulonglong n = att[i + 1].text.toULongLong(&ok);
            if (ok && n <= 0xFFFFFFFFull)
                return quint32(n);
        }
    }
    return std::nullopt;
}

}  // namespace

ImapClient::MailboxInfo ImapClient::examineInfo(const QString& mailbox)
{
    const QByteArray name = mailbox.toUtf8();
    if (!imapCanQuote(name))
        throw ImapError(ImapError::Kind::Command, QStringLiteral("IMAP : nom de dossier non pris en charge"));
    const ImapResponse r = command("EXAMINE " + imapQuote(name));
    MailboxInfo info;
    for (const ImapLine& l : r.untagged) {
        if (auto n = existsCount(l))
            info.exists = int(*n);
        // "* OK [UIDVALIDITY 3857529045] UIDs valid"
        if (l.status() == "OK" && l.text.toUpper().startsWith("[UIDVALIDITY ")) {
            const qsizetype end = l.text.indexOf(']');
            bool ok = false;
            const qulonglong v = l.text.mid(13, end < 0 ? -1 : end - 13).trimmed().toULongLong(&ok);
            if (ok && v <= 0xFFFFFFFFull)
                info.uidValidity = quint32(v);
        }
    }
    return info;
}

std::vector<quint32> ImapClient::uidSearch(const QString& criteria)
{
    return uidNumbers(command("UID SEARCH " + criteria.toUtf8()));
}

std::vector<quint32> ImapClient::uidSearchNotFrom(const QString& address)
{
    const QByteArray a = address.toUtf8();
    if (imapCanQuote(a))
        return uidSearch(QStringLiteral("NOT FROM ") + QString::fromUtf8(imapQuote(a)));
    const ImapResponse r = d->run({{"UID SEARCH CHARSET UTF-8 NOT FROM ", false}, {a, true}, {QByteArray(), false}});
    if (r.tagged.status() != "OK")
        throw ImapError(ImapError::Kind::Command,
                        QStringLiteral("IMAP %1 : SEARCH refusé (%2)").arg(d->at(), serverText(r)));
    return uidNumbers(r);
}

QByteArray ImapClient::uidFetchBodyPeek(quint32 uid)
{
    const ImapResponse r = command("UID FETCH " + QByteArray::number(uid) + " (UID BODY.PEEK[])");
    for (const ImapLine& l : r.untagged) {
        if (fetchUid(l) != uid)
            continue;
        if (auto body = fetchBody(l))
            return *body;
    }
    return {};
}

std::map<quint32, qint64> ImapClient::uidFetchSizes(const std::vector<quint32>& uids)
{
    std::map<quint32, qint64> out;
    if (uids.empty())
        return out;
    QByteArray set;
    for (quint32 uid : uids)
        set += (set.isEmpty() ? "" : ",") + QByteArray::number(uid);
    const ImapResponse r = command("UID FETCH " + set + " (UID RFC822.SIZE)");
    for (const ImapLine& l : r.untagged) {
        const std::optional<quint32> uid = fetchUid(l);
        if (!uid)
            continue;
        const auto& att = l.items[2].list;
        for (size_t i = 0; i + 1 < att.size(); i += 2) {
            bool ok = false;
            const qint64 n = att[i + 1].text.toLongLong(&ok);
            if (att[i].isAtom("RFC822.SIZE") && att[i + 1].type == ImapValue::Type::Number && ok)
                out[*uid] = n;
        }
    }
    return out;
}

QByteArray ImapClient::uidFetchHeaderPeek(quint32 uid)
{
    const ImapResponse r = command("UID FETCH " + QByteArray::number(uid) + " (UID BODY.PEEK[HEADER])");
    for (const ImapLine& l : r.untagged) {
        if (fetchUid(l) != uid)
            continue;
        const auto& att = l.items[2].list;
        for (size_t i = 0; i + 1 < att.size(); i += 2) {
            if (att[i].isAtom("BODY[HEADER]") && att[i + 1].type == ImapValue::Type::String)
                return att[i + 1].text;
        }
    }
    return {};
}

}  // namespace brv::mail::imap
