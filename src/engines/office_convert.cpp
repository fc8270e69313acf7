#include "engines/office_convert.h"

#include <QDir>
#include <QElapsedTimer>
#include <atomic>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include "core/app_folders.h"
#include "core/child_process.h"
#include "core/errors.h"
#include "core/paths.h"

#ifndef Q_OS_WIN
#include <signal.h>
#include <unistd.h>
#endif

namespace brv::engines {

int& officeTimeoutMs()
{
    static int ms = 90000;
    return ms;
}

namespace {
std::atomic<qint64> g_officeMs{0};
}  // namespace

qint64 officeTimeSpentMs() { return g_officeMs.load(); }

QString officeProfileDir() { return QDir(core::app_folders().cache).filePath(QStringLiteral("libreoffice_profile")); }

QStringList officeConvertArguments(const QString& outDir, const QString& source)
{
    // A profile of our own: two soffice processes on one profile collide (the second one
    // fails or hands its job to the first), so the user's LibreOffice must never share it.
    const QString profileUrl = QUrl::fromLocalFile(officeProfileDir()).toString(QUrl::FullyEncoded);
    return {QStringLiteral("-env:UserInstallation=") + profileUrl,
            QStringLiteral("--headless"),
            QStringLiteral("--nologo"),
            QStringLiteral("--nolockcheck"),
            QStringLiteral("--nodefault"),
            QStringLiteral("--norestore"),
            QStringLiteral("--convert-to"),
            QStringLiteral("pdf"),
            QStringLiteral("--outdir"),
            outDir,
            source};
}

QString officeConvertToPdf(const QString& soffice, const QString& source, const QString& outDir)
{
    auto fail = [&](const QString& why) { return core::UserError(why, QFileInfo(source).fileName()); };
    QDir().mkpath(officeProfileDir());
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
#ifndef Q_OS_WIN
    // Its own process group, so that an expiry also ends the soffice.bin that the
    // launcher starts.
    p.setChildProcessModifier([] { ::setpgid(0, 0); });
#endif
    QElapsedTimer clock;
    clock.start();
    struct AddTime {
        QElapsedTimer& c;
        ~AddTime() { g_officeMs += c.elapsed(); }
    } addTime{clock};
    core::ChildProcessGuard guard(p);  // own group (soffice.bin ends with it), no secrets
    p.start(soffice, officeConvertArguments(outDir, source));
    if (!p.waitForStarted(30000))
        throw fail(QStringLiteral("LibreOffice n'a pas pu être lancé"));
    if (!p.waitForFinished(officeTimeoutMs())) {
        guard.killGroup();
        throw fail(QStringLiteral("LibreOffice : délai de conversion dépassé"));
    }
    const QString name = QFileInfo(source).fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString pdf = QDir(outDir).filePath((dot > 0 ? name.left(dot) : name) + QStringLiteral(".pdf"));
    if (!QFileInfo(pdf).isFile())
        throw fail(QStringLiteral("LibreOffice n'a pas produit de PDF"));
    return pdf;
}

}  // namespace brv::engines
