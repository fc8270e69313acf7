#include "support/dovecot.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <csignal>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace brv::test {

namespace {

const char* kDovecot = "/usr/sbin/dovecot";

bool writeText(const QString& path, const QByteArray& bytes, QFile::Permissions perms = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.write(bytes);
    f.close();
    if (perms)
        f.setPermissions(perms);
    return true;
}

bool run(const QString& program, const QStringList& args, QString* out)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        if (out)
            *out = program + QStringLiteral(" did not finish");
        return false;
    }
    if (out)
        *out = QString::fromLocal8Bit(p.readAll());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

void chownTree(const QString& path, uid_t uid, gid_t gid)
{
    if (::chown(QFile::encodeName(path).constData(), uid, gid) != 0)
        return;
    QFileInfo fi(path);
    if (!fi.isDir() || fi.isSymLink())
        return;
    const QStringList entries = QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString& e : entries)
        chownTree(path + QLatin1Char('/') + e, uid, gid);
}

bool copyTree(const QString& from, const QString& to)
{
    QDir src(from);
    if (!src.exists())
        return false;
    QDir().mkpath(to);
    for (const QFileInfo& fi : src.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
        const QString target = to + QLatin1Char('/') + fi.fileName();
        if (fi.isDir()) {
            if (!copyTree(fi.filePath(), target))
                return false;
        } else if (!QFile::copy(fi.filePath(), target)) {
            return false;
        }
    }
    return true;
}

// Alive and not a zombie (the daemonised master is not our child; whoever reaps it may be slow).
bool alive(pid_t pid)
{
    if (::kill(pid, 0) != 0)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray s = stat.readAll();
    const qsizetype close = s.lastIndexOf(')');
    return !(close > 0 && close + 2 < s.size() && s[close + 2] == 'Z');
}

bool portAnswers(const QString& address, int port)
{
    QTcpSocket s;
    s.connectToHost(address, quint16(port));
    const bool ok = s.waitForConnected(200);
    s.abort();
    return ok;
}

}  // namespace

bool Dovecot::available(QString* why)
{
    if (::geteuid() != 0) {
        if (why)
            *why = QStringLiteral("Dovecot tests need root");
        return false;
    }
    if (!QFileInfo(QString::fromLatin1(kDovecot)).isExecutable()) {
        if (why)
            *why = QStringLiteral("/usr/sbin/dovecot is not installed");
        return false;
    }
    return true;
}

int Dovecot::freePort()
{
    QTcpServer s;
    if (!s.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0))
        return -1;
    const int port = s.serverPort();
    s.close();
    return port;
}

std::vector<std::pair<QString, QByteArray>> Dovecot::numberedMessages(int n, const QString& prefix)
{
    std::vector<std::pair<QString, QByteArray>> out;
    const QDateTime base = QDateTime(QDate(2026, 1, 1), QTime(8, 0), Qt::UTC);
    for (int i = 1; i <= n; ++i) {
        const QString date = base.addSecs(qint64(i) * 60).toString(Qt::RFC2822Date);
        const QByteArray raw = QStringLiteral("From: Sender %1 <sender%1@example.test>\r\n"
                                              "To: alice@example.test\r\n"
                                              "Subject: %2 %1\r\n"
                                              "Date: %3\r\n"
                                              "Message-ID: <n%1@example.test>\r\n"
                                              "MIME-Version: 1.0\r\n"
                                              "Content-Type: text/plain; charset=utf-8\r\n"
                                              "\r\n"
                                              "Body %1\r\n")
                                   .arg(i)
                                   .arg(prefix, date)
                                   .toUtf8();
        out.emplace_back(QStringLiteral("%1.eml").arg(i, 4, 10, QLatin1Char('0')), raw);
    }
    return out;
}

Dovecot::Dovecot(const DovecotOptions& options) : opts_(options), dir_(QStringLiteral("/tmp/brvdc-XXXXXX"))
{
    ok_ = start();
    if (!ok_)
        stop();
}

Dovecot::~Dovecot() { stop(); }

QString Dovecot::maildir() const { return dir_.path() + QStringLiteral("/mail/") + opts_.user + QStringLiteral("/Maildir"); }
QString Dovecot::logFile() const { return dir_.path() + QStringLiteral("/dovecot.log"); }

QString Dovecot::logText() const
{
    QFile f(logFile());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

QStringList Dovecot::maildirNames() const
{
    QStringList names;
    for (const char* sub : {"cur", "new"}) {
        QDir d(maildir() + QLatin1Char('/') + QLatin1String(sub));
        const QStringList files = d.entryList(QDir::Files, QDir::Name);
        for (const QString& f : files)
            if (!f.startsWith(QLatin1String("dovecot")))
                names << QLatin1String(sub) + QLatin1Char('/') + f;
    }
    names.sort();
    return names;
}

bool Dovecot::anySeen() const
{
    for (const QString& n : maildirNames()) {
        const qsizetype colon = n.lastIndexOf(QLatin1String(":2,"));
        if (colon >= 0 && n.mid(colon + 3).contains(QLatin1Char('S')))
            return true;
    }
    return false;
}

bool Dovecot::start()
{
    if (!available(&error_))
        return false;
    if (!dir_.isValid()) {
        error_ = QStringLiteral("no temporary folder");
        return false;
    }
    const QString root = dir_.path();
    // Dovecot's unprivileged processes must reach the mail folder and the password file.
    ::chmod(QFile::encodeName(root).constData(), 0755);
    QDir().mkpath(root + QStringLiteral("/run"));

    // Mail store: fixture folder, then generated messages, oldest first with increasing times.
    const QString md = maildir();
    for (const char* sub : {"cur", "new", "tmp"})
        QDir().mkpath(md + QLatin1Char('/') + QLatin1String(sub));
    if (!opts_.maildirSource.isEmpty() && !copyTree(opts_.maildirSource, md)) {
        error_ = QStringLiteral("cannot copy Maildir fixture ") + opts_.maildirSource;
        return false;
    }
    const qint64 t0 = QDateTime::currentSecsSinceEpoch() - 86400;
    int k = 0;
    for (const auto& [name, raw] : opts_.messages) {
        const QString path = md + QStringLiteral("/cur/") + name + QStringLiteral(":2,");
        if (!writeText(path, raw)) {
            error_ = QStringLiteral("cannot write ") + path;
            return false;
        }
        struct utimbuf tb;
        tb.actime = tb.modtime = time_t(t0 + k++);
        ::utime(QFile::encodeName(path).constData(), &tb);
    }
    struct passwd* nobody = ::getpwnam("nobody");
    if (!nobody) {
        error_ = QStringLiteral("no user nobody");
        return false;
    }
    chownTree(root + QStringLiteral("/mail"), nobody->pw_uid, nobody->pw_gid);

    writeText(root + QStringLiteral("/passwd"),
              opts_.user.toUtf8() + ":{PLAIN}" + opts_.password.toUtf8() + "\n",
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);

    plainPort_ = opts_.plainPort == 0 ? freePort() : opts_.plainPort;
    tlsPort_ = opts_.tlsPort == 0 ? freePort() : opts_.tlsPort;
    if (opts_.tlsPort == 0 && tlsPort_ == plainPort_)
        tlsPort_ = freePort();

    QString tlsConf;
    if (tlsPort_ > 0) {
        const QString ca = root + QStringLiteral("/ca.pem");
        const QString caKey = root + QStringLiteral("/ca.key");
        const QString cert = root + QStringLiteral("/server.pem");
        const QString key = root + QStringLiteral("/server.key");
        const QString csr = root + QStringLiteral("/server.csr");
        const QString ext = root + QStringLiteral("/server.ext");
        writeText(ext, "subjectAltName=IP:" + opts_.address.toUtf8() + ",DNS:localhost\nbasicConstraints=CA:FALSE\n"
                       "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n");
        QString out;
        const QString ossl = QStringLiteral("openssl");
        if (!run(ossl, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", caKey,
                        "-out", ca, "-days", "3", "-subj", "/CN=Brievon Test CA", "-addext",
                        "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
                 &out)
            || !run(ossl, {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out",
                           csr, "-subj", "/CN=127.0.0.1"},
                    &out)
            || !run(ossl, {"x509", "-req", "-in", csr, "-CA", ca, "-CAkey", caKey, "-CAcreateserial", "-out", cert, "-days",
                           "3", "-extfile", ext},
                    &out)) {
            error_ = QStringLiteral("openssl failed: ") + out;
            return false;
        }
        caFile_ = ca;
        tlsConf = QStringLiteral("ssl = yes\nssl_cert = <%1\nssl_key = <%2\nssl_min_protocol = TLSv1.2\n").arg(cert, key);
    } else {
        tlsConf = QStringLiteral("ssl = no\n");
    }

    QString mechanisms = QStringLiteral("plain login");
    QString oauthPassdb;
    if (!opts_.introspectionUrl.isEmpty()) {
        mechanisms += QStringLiteral(" xoauth2 oauthbearer");
        const QString ext = root + QStringLiteral("/oauth2.conf.ext");
        writeText(ext, QStringLiteral("introspection_mode = post\n"
                                      "introspection_url = %1\n"
                                      "username_attribute = email\n"
                                      "active_attribute = active\n"
                                      "active_value = true\n"
                                      "force_introspection = yes\n")
                           .arg(opts_.introspectionUrl)
                           .toUtf8());
        oauthPassdb = QStringLiteral("passdb {\n  driver = oauth2\n  mechanisms = xoauth2 oauthbearer\n  args = %1\n}\n").arg(ext);
    }

    const QString conf = QStringLiteral(
                             "protocols = imap\n"
                             "listen = %8\n"
                             "base_dir = %1/run\n"
                             "state_dir = %1/run\n"
                             "instance_name = brvtest-%2\n"
                             "log_path = %1/dovecot.log\n"
                             "%3"
                             "disable_plaintext_auth = %9\n"
                             "auth_mechanisms = %4\n"
                             "auth_failure_delay = 0\n"
                             "mail_location = maildir:%1/mail/%u/Maildir\n"
                             "first_valid_uid = 1\n"
                             "%5"
                             "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u %1/passwd\n}\n"
                             "userdb {\n  driver = static\n  args = uid=nobody gid=nogroup home=%1/mail/%u\n}\n"
                             "service imap-login {\n"
                             "  inet_listener imap {\n    address = %8\n    port = %6\n  }\n"
                             "  inet_listener imaps {\n    address = %8\n    port = %7\n    ssl = yes\n  }\n"
                             "}\n"
                             "service anvil {\n  chroot =\n  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n}\n"
                             "service stats {\n  inet_listener http {\n    port = 0\n  }\n}\n")
                             .arg(root, QFileInfo(root).fileName(), tlsConf, mechanisms, oauthPassdb)
                             .arg(plainPort_ > 0 ? plainPort_ : 0)
                             .arg(tlsPort_ > 0 ? tlsPort_ : 0)
                             .arg(opts_.address, opts_.disablePlaintextAuth ? QStringLiteral("yes") : QStringLiteral("no"))
                         + QString(opts_.extraConfig).replace(QStringLiteral("@ROOT@"), root) + QLatin1Char('\n');
    for (const auto& [name, bytes] : opts_.files)
        writeText(root + QLatin1Char('/') + name, bytes, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    const QString confPath = root + QStringLiteral("/dovecot.conf");
    writeText(confPath, conf.toUtf8());

    QString out;
    if (!run(QString::fromLatin1(kDovecot), {QStringLiteral("-c"), confPath}, &out)) {
        error_ = QStringLiteral("dovecot did not start: ") + out + QStringLiteral("\n") + logText();
        return false;
    }
    QFile pidFile(root + QStringLiteral("/run/master.pid"));
    for (int i = 0; i < 100; ++i) {
        if (pidFile.exists() && pidFile.open(QIODevice::ReadOnly)) {
            masterPid_ = pidFile.readAll().trimmed().toLongLong();
            pidFile.close();
            if (masterPid_ > 0)
                break;
        }
        QThread::msleep(50);
    }
    if (masterPid_ <= 0) {
        error_ = QStringLiteral("dovecot wrote no master.pid\n") + logText();
        return false;
    }
    for (int port : {plainPort_, tlsPort_}) {
        if (port <= 0)
            continue;
        bool up = false;
        for (int i = 0; i < 100 && !up; ++i) {
            up = portAnswers(opts_.address, port);
            if (!up)
                QThread::msleep(50);
        }
        if (!up) {
            error_ = QStringLiteral("dovecot does not answer on port %1\n").arg(port) + logText();
            return false;
        }
    }
    return true;
}

void Dovecot::stop()
{
    if (masterPid_ <= 0)
        return;
    const pid_t pid = pid_t(masterPid_);
    masterPid_ = 0;
    // The master leads its own session and process group (it daemonised): a short grace
    // period for an orderly stop, then the whole group of this instance goes at once.
    if (::kill(pid, SIGTERM) != 0)
        return;
    for (int i = 0; i < 10; ++i) {
        if (!alive(pid))
            break;
        QThread::msleep(20);
    }
    if (::getpgid(pid) == pid)
        ::kill(-pid, SIGKILL);
    for (int i = 0; i < 200; ++i) {
        if (!alive(pid))
            break;
        QThread::msleep(10);
    }
    for (int port : {plainPort_, tlsPort_})
        for (int i = 0; port > 0 && i < 100 && portAnswers(opts_.address, port); ++i)
            QThread::msleep(10);
}

}  // namespace brv::test

// ---------------------------------------------------------------- introspection server

#include <arpa/inet.h>
#include <atomic>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

namespace brv::test {

struct IntrospectionServer::Impl {
    int listenFd = -1;
    int port = 0;
    std::atomic<bool> stop{false};
    std::atomic<int> requests{0};
    std::mutex m;
    std::map<QString, QString> tokens;
    std::thread thread;
    std::vector<std::thread> workers;   // one per connection: an idle one must not hold up the others

    static QByteArray urlDecode(const QByteArray& s)
    {
        QByteArray t = s;
        t.replace('+', ' ');
        return QByteArray::fromPercentEncoding(t);
    }

    void serve(int fd)
    {
        QByteArray req;
        char buf[4096];
        qsizetype need = -1;
        while (true) {
            pollfd p{fd, POLLIN, 0};
            const int r = ::poll(&p, 1, 100);
            if (r < 0 || stop)
                break;
            if (r == 0)
                continue;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            req.append(buf, qsizetype(n));
            const qsizetype he = req.indexOf("\r\n\r\n");
            if (he >= 0 && need < 0) {
                need = 0;
                for (const QByteArray& line : req.left(he).split('\n')) {
                    const QByteArray l = line.trimmed();
                    if (l.toLower().startsWith("content-length:"))
                        need = l.mid(15).trimmed().toLongLong();
                }
                need += he + 4;
            }
            if (need >= 0 && req.size() >= need)
                break;
        }
        if (req.isEmpty()) {
            ::close(fd);
            return;
        }
        ++requests;
        const qsizetype he = req.indexOf("\r\n\r\n");
        const QByteArray body = he >= 0 ? req.mid(he + 4) : QByteArray();
        QString token;
        for (const QByteArray& kv : body.split('&'))
            if (kv.startsWith("token="))
                token = QString::fromUtf8(urlDecode(kv.mid(6)));
        // Dovecot may also send the token as a bearer header.
        for (const QByteArray& line : req.left(he).split('\n')) {
            const QByteArray l = line.trimmed();
            if (token.isEmpty() && l.toLower().startsWith("authorization: bearer "))
                token = QString::fromUtf8(l.mid(22).trimmed());
        }
        QByteArray json;
        {
            std::lock_guard<std::mutex> g(m);
            auto it = tokens.find(token);
            json = it != tokens.end() ? "{\"active\":true,\"email\":\"" + it->second.toUtf8() + "\"}"
                                      : QByteArray("{\"active\":false}");
        }
        const QByteArray resp = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                              + QByteArray::number(json.size()) + "\r\nConnection: close\r\n\r\n" + json;
        (void)::send(fd, resp.constData(), size_t(resp.size()), MSG_NOSIGNAL);
        ::close(fd);
    }

    void loop()
    {
        while (!stop) {
            pollfd p{listenFd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const int fd = ::accept(listenFd, nullptr, nullptr);
            if (fd >= 0)
                workers.emplace_back([this, fd] { serve(fd); });
        }
        for (std::thread& w : workers)
            w.join();
    }
};

IntrospectionServer::IntrospectionServer() : d(std::make_unique<Impl>())
{
    d->listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(d->listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(d->listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(d->listenFd, 16);
    socklen_t len = sizeof a;
    ::getsockname(d->listenFd, reinterpret_cast<sockaddr*>(&a), &len);
    d->port = ntohs(a.sin_port);
    d->thread = std::thread([this] { d->loop(); });
}

IntrospectionServer::~IntrospectionServer()
{
    d->stop = true;
    if (d->thread.joinable())
        d->thread.join();
    if (d->listenFd >= 0)
        ::close(d->listenFd);
}

void IntrospectionServer::allow(const QString& token, const QString& email)
{
    std::lock_guard<std::mutex> g(d->m);
    d->tokens[token] = email;
}

QString IntrospectionServer::url() const
{
    return QStringLiteral("http://127.0.0.1:%1/introspect").arg(d->port);
}

int IntrospectionServer::requests() const { return d->requests; }

}  // namespace brv::test
