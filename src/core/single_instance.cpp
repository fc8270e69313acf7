#include "core/single_instance.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

#include "core/app_folders.h"
#include "core/app_state.h"
#include "core/files.h"
#include "core/log.h"
#include "core/paths.h"

namespace brv::core {

namespace {

constexpr int kConnectMs = 1000;
constexpr int kAnswerMs = 5000;
constexpr int kRequestMs = 2000;
constexpr qsizetype kMaxSocketPath = 100;   // sun_path holds 108 bytes

#ifdef Q_OS_UNIX
// A folder of this user's alone (mode 0700, owned by the user, not a link).
bool privateFolder(const QString& dir)
{
    struct stat st {};
    if (dir.isEmpty() || ::lstat(QFile::encodeName(dir).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// The peer of a connection is this user (where the system tells it).
bool peerIsThisUser(QLocalSocket* s)
{
#ifdef SO_PEERCRED
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(int(s->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == ::getuid();
#else
    Q_UNUSED(s);
    return true;   // the socket's folder is the user's alone
#endif
}
#endif

}  // namespace

QByteArray SingleInstance::request() { return QByteArrayLiteral("brievon: au premier plan\n"); }
QByteArray SingleInstance::answer() { return QByteArrayLiteral("ok\n"); }

QString SingleInstance::socket_path(const QString& configDir)
{
    const QByteArray key = QCryptographicHash::hash(QDir::cleanPath(QDir(configDir).absolutePath()).toUtf8(),
                                                    QCryptographicHash::Sha1)
                               .toHex()
                               .left(16);
    const QString name = QStringLiteral("brievon-%1.sock").arg(QString::fromLatin1(key));
#ifdef Q_OS_UNIX
    const QString runtime = env("XDG_RUNTIME_DIR");
    QString dir = QDir::isAbsolutePath(runtime) ? QDir::cleanPath(runtime) : QString();
    if (!privateFolder(dir)) {
        // No runtime folder: one in the cache folder, the user's alone.
        dir = QDir(app_folders().cache).filePath(QStringLiteral("run"));
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        if (!privateFolder(dir))
            return {};
    }
    const QString path = QDir(dir).filePath(name);
    return QFile::encodeName(path).size() <= kMaxSocketPath ? path : QString();
#else
    return name;   // a named pipe of this session
#endif
}

SingleInstance::SingleInstance(QString socketPath, QObject* parent) : QObject(parent), path_(std::move(socketPath)) {}

SingleInstance::~SingleInstance()
{
    if (server_)
        server_->close();   // removes the socket file
}

SingleInstance::Role SingleInstance::start()
{
    if (path_.isEmpty()) {
        qCWarning(lcCore) << "one window per configuration: no folder for the socket";
        return Role::Alone;
    }
    // Two starts at once: the second waits until the first listens.
    LockFile::Result taken = LockFile::Result::Failed;
    std::unique_ptr<LockFile> lock;
    QElapsedTimer waited;
    waited.start();
    do {
        lock = LockFile::tryTake(path_ + QStringLiteral(".lock"), &taken);
        if (taken != LockFile::Result::Busy)
            break;
        QThread::msleep(20);
    } while (waited.elapsed() < 5000);

    QLocalSocket peer;
    peer.connectToServer(path_);
    if (peer.waitForConnected(kConnectMs)) {
        peer.write(request());
        peer.flush();
        QByteArray reply;
        QElapsedTimer t;
        t.start();
        while (!reply.contains('\n') && t.elapsed() < kAnswerMs && peer.state() == QLocalSocket::ConnectedState) {
            if (peer.waitForReadyRead(100))
                reply += peer.readAll();
        }
        if (reply != answer())
            qCWarning(lcCore) << "the open window did not answer the hand-over in time";
        else
            qCInfo(lcCore) << "handed over to the open window";
        peer.disconnectFromServer();
        return Role::HandedOver;
    }
    // Nobody listens: a socket left by a run that ended badly is replaced.
    QLocalServer::removeServer(path_);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path_)) {
        qCWarning(lcCore) << "one window per configuration: cannot listen on" << path_ << server_->errorString();
        server_.reset();
        return Role::Alone;
    }
    QObject::connect(server_.get(), &QLocalServer::newConnection, this, [this] { onConnection(); });
    return Role::First;
}

void SingleInstance::onConnection()
{
    while (QLocalSocket* s = server_->nextPendingConnection()) {
        QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
#ifdef Q_OS_UNIX
        if (!peerIsThisUser(s)) {
            qCWarning(lcCore) << "hand-over refused: the peer is another user";
            s->abort();
            s->deleteLater();
            continue;
        }
#endif
        // The request is one short line; anything else, or nothing within the delay, is dropped.
        auto* timer = new QTimer(s);
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, s, [s] { s->abort(); });
        timer->start(kRequestMs);
        QPointer<SingleInstance> self(this);
        QObject::connect(s, &QLocalSocket::readyRead, s, [s, self] {
            if (s->bytesAvailable() > 256) {
                s->abort();
                return;
            }
            if (!s->canReadLine())
                return;
            const QByteArray line = s->readLine(257);
            if (line != request()) {
                qCWarning(lcCore) << "hand-over refused: unknown request";
                s->abort();
                return;
            }
            s->write(answer());
            s->flush();
            s->disconnectFromServer();
            if (self && self->handler_)
                QTimer::singleShot(0, self, [self] {
                    if (self && self->handler_)
                        self->handler_();
                });
        });
    }
}

void bring_application_to_front()
{
    QWidget* w = QApplication::activeModalWidget();
    if (!w)
        w = appState().rootWindow;
    if (!w)
        return;
    if (w->isMinimized())
        w->setWindowState((w->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    w->show();
    w->raise();
    w->activateWindow();
    QApplication::alert(w);   // where the window manager refuses the focus, the task bar says so
}

}  // namespace brv::core
