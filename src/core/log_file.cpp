#include "core/log_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QRecursiveMutex>
#include <QRegularExpression>
#include <QSet>
#include <cstdio>

#include "core/app_folders.h"
#include "core/config.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/paths.h"

namespace brv::core {

namespace {

struct LogState {
    QRecursiveMutex mutex;  // a message raised while a line is written must not dead-lock
    QFile file;
    QString path;
    QtMessageHandler previous = nullptr;
    bool installed = false;
    bool toStderr = false;
    QSet<QString> secrets;
};

LogState& state()
{
    static LogState* s = new LogState;  // outlives every static that logs at exit
    return *s;
}

const QRegularExpression& rx(int which)
{
    using RO = QRegularExpression;
    static const QRegularExpression table[] = {
        // "password": "…", "refresh_token":"…", "client_secret" : "…" (any key naming a secret)
        RO(QStringLiteral(R"RX(("[^"]*(?:pass(?:word|wd)?|secret|token|authorization)[^"]*"\s*:\s*)"(?:[^"\\]|\\.)*")RX"),
           RO::CaseInsensitiveOption),
        // password=…, access_token=…, ?code=… in forms, queries and plain texts
        RO(QStringLiteral(R"RX(((?:\b(?:pass(?:word|wd)?|[a-z_]*token|client_secret|secret|assertion)|[?&]code)\s*[=:]\s*)(?!\*\*\*)[^\s&",;]+)RX"),
           RO::CaseInsensitiveOption),
        // Authorization: Bearer …  /  Authorization: Basic …
        RO(QStringLiteral(R"RX(\b(authorization\s*:\s*)\S+(?:\s+(?!\*\*\*)\S+)?)RX"), RO::CaseInsensitiveOption),
        // Bearer tokens anywhere (also inside raw XOAUTH2 strings)
        RO(QStringLiteral(R"RX(\b(bearer\s+)(?!\*\*\*)[A-Za-z0-9._~+/=\-]+)RX"), RO::CaseInsensitiveOption),
        // AUTHENTICATE XOAUTH2 <base64>
        RO(QStringLiteral(R"RX(\b((?:XOAUTH2|OAUTHBEARER)\s+)(?!\*\*\*)[A-Za-z0-9+/=_\-]+)RX"), RO::CaseInsensitiveOption),
        // IMAP LOGIN user password (quoted or atom)
        RO(QStringLiteral(R"RX(\b(LOGIN\s+(?:"(?:[^"\\]|\\.)*"|\S+)\s+)(?:"(?:[^"\\]|\\.)*"|(?!\*\*\*)\S+))RX")),
        // JSON web tokens
        RO(QStringLiteral(R"RX(\beyJ[A-Za-z0-9_\-]+\.[A-Za-z0-9_\-]+\.[A-Za-z0-9_\-]*)RX")),
    };
    return table[which];
}

QString maskLocked(QString text, const QSet<QString>& secrets)
{
    for (const QString& s : secrets)
        text.replace(s, QStringLiteral("***"));
    text.replace(rx(0), QStringLiteral("\\1\"***\""));
    for (int i = 1; i <= 5; ++i)
        text.replace(rx(i), QStringLiteral("\\1***"));
    text.replace(rx(6), QStringLiteral("***"));
    return text;
}

QString levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return QStringLiteral("debug");
    case QtInfoMsg: return QStringLiteral("info");
    case QtWarningMsg: return QStringLiteral("warning");
    case QtCriticalMsg: return QStringLiteral("critical");
    case QtFatalMsg: return QStringLiteral("fatal");
    }
    return QStringLiteral("?");
}

// Opens the log for appending, readable by its owner only (it names servers and accounts).
bool openLocked(LogState& s)
{
    s.file.setFileName(s.path);
    if (!s.file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    s.file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

// brievon.log → .1 → .2 …; the oldest generation is dropped. Called with the mutex held.
void rotateLocked(LogState& s)
{
    s.file.close();
    QFile::remove(s.path + QStringLiteral(".%1").arg(kLogGenerations));
    for (int i = kLogGenerations - 1; i >= 1; --i)
        QFile::rename(s.path + QStringLiteral(".%1").arg(i), s.path + QStringLiteral(".%1").arg(i + 1));
    QFile::rename(s.path, s.path + QStringLiteral(".1"));
    openLocked(s);
}

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    LogState& s = state();
    QMutexLocker lock(&s.mutex);
    const QString masked = maskLocked(message, s.secrets);
    const QString category = context.category ? QString::fromUtf8(context.category) : QStringLiteral("default");
    const QByteArray line = (QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) + QLatin1Char(' ')
                             + levelName(type) + QLatin1Char(' ') + category + QStringLiteral(": ") + masked
                             + QLatin1Char('\n'))
                                .toUtf8();
    if (s.file.isOpen()) {
        if (s.file.size() > 0 && s.file.size() + line.size() > kLogFileMaxBytes)
            rotateLocked(s);
        s.file.write(line);
        s.file.flush();
    }
    if (s.toStderr || !s.file.isOpen()) {
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
    }
    if (type == QtFatalMsg && s.previous) {
        lock.unlock();
        s.previous(type, context, masked);
    }
}

}  // namespace

bool log_debug_requested()
{
    const QString v = env("BRIEVON_DEBUG").trimmed().toLower();
    return v == QLatin1String("1") || v == QLatin1String("true") || v == QLatin1String("yes") || v == QLatin1String("y")
           || v == QLatin1String("on");
}

QString mask_secrets(const QString& text)
{
    LogState& s = state();
    QMutexLocker lock(&s.mutex);
    return maskLocked(text, s.secrets);
}

void remember_secret(const QString& value)
{
    const QString v = value.trimmed();
    if (v.size() < 4)
        return;
    LogState& s = state();
    QMutexLocker lock(&s.mutex);
    s.secrets.insert(v);
}

QString install_log_file(const QString& supportDir)
{
    QString dir;
    FolderMove moved;
    if (!supportDir.isEmpty()) {
        dir = QDir(supportDir).filePath(QStringLiteral("logs"));
    } else {
        // The folders of earlier versions move first, so the log opens in its new place.
        moved = move_legacy_support_folder();
        if (env("BRIEVON_BASE").trimmed().isEmpty() && !uses_xdg_folders()) {
            try {
                dir = QDir(_app_support_dir(QStringLiteral("Brievon"))).filePath(QStringLiteral("logs"));
            } catch (const UserError& e) {
                log_failure(lcCore(), "support folder for the log file", e);
                return {};
            }
        } else {
            dir = app_folders().logs;
        }
    }
    if (!QDir().mkpath(dir))
        return {};
    LogState& s = state();
    {
        QMutexLocker lock(&s.mutex);
        if (s.file.isOpen())
            s.file.close();
        s.path = QDir(dir).filePath(QStringLiteral("brievon.log"));
        if (!openLocked(s)) {
            s.path.clear();
            return {};
        }
        s.toStderr = log_debug_requested() || is_debug_enabled();
    }
    if (s.toStderr)
        QLoggingCategory::setFilterRules(QStringLiteral("brievon.*.debug=true"));
    if (!s.installed) {
        s.previous = qInstallMessageHandler(handler);
        s.installed = true;
    }
    for (const QString& note : moved.notes)
        qCInfo(lcCore).noquote() << note;
    return s.path;
}

void uninstall_log_file()
{
    LogState& s = state();
    if (s.installed) {
        qInstallMessageHandler(s.previous);
        s.installed = false;
    }
    QMutexLocker lock(&s.mutex);
    s.file.close();
    s.path.clear();
}

void log_failure(const QLoggingCategory& category, const char* context, const std::exception& e)
{
    const auto* user = dynamic_cast<const UserError*>(&e);
    if (user && !user->details().isEmpty())
        qCWarning(category).noquote() << context << "failed:" << user->text() << "-" << user->details();
    else
        qCWarning(category).noquote() << context << "failed:" << errorText(e);
}

void log_current_failure(const QLoggingCategory& category, const char* context)
{
    try {
        throw;
    } catch (const std::exception& e) {
        log_failure(category, context, e);
    } catch (...) {
        qCWarning(category).noquote() << context << "failed: (not a std::exception)";
    }
}

QString log_file_path()
{
    LogState& s = state();
    QMutexLocker lock(&s.mutex);
    return s.path;
}

}  // namespace brv::core
