// How outputs reach their final names: never half written, never replacing a file that
// was not meant to be replaced, never written through a link.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QJsonObject>
#include <QThread>
#include <atomic>
#include <thread>
#include <gtest/gtest.h>
#include <csignal>
#include <ctime>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "core/config.h"
#include "core/files.h"
#include "support/fixtures.h"
#include "support/mounts.h"
#include "support/pdf_fixtures.h"

using namespace brv;

namespace {

struct CliRun {
    int code = -1;
    QString out, err;
};

class PublishingTest : public test::PrivateHomeTest {
protected:
    static CliRun cli(const QStringList& args)
    {
        QProcess p;
        p.start(QStringLiteral(BRIEVON_CLI_PATH), args);
        EXPECT_TRUE(p.waitForFinished(120000));
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }
};

TEST_F(PublishingTest, AtomicWriteReplacesALinkNotItsTarget)
{
    const QString target = writeFile(tmp() + "/ailleurs.json", "{\"garde\": true}");
    const QString path = tmp() + "/conf/user_config.json";
    QDir().mkpath(tmp() + "/conf");
    ASSERT_TRUE(QFile::link(target, path));
    ASSERT_TRUE(core::writeFileAtomically(path, "{}"));
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    EXPECT_EQ(readFile(path), QByteArray("{}"));
    EXPECT_EQ(readFile(target), QByteArray("{\"garde\": true}"));

    // A settings file keeps its permissions; no temporary file is left behind.
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    ASSERT_TRUE(core::writeFileAtomically(path, "{\"a\": 1}"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(QDir(tmp() + "/conf").entryList(QDir::Files | QDir::Hidden), QStringList{"user_config.json"});
}

TEST_F(PublishingTest, PublishNewNeverTakesATakenName)
{
    QDir().mkpath(tmp() + "/dossier");
    writeFile(tmp() + "/fichier.pdf", "ancien");
    ASSERT_TRUE(QFile::link(tmp() + "/absent", tmp() + "/lien_casse.pdf"));
    ASSERT_TRUE(QFile::link(tmp() + "/fichier.pdf", tmp() + "/lien.pdf"));
    const struct {
        const char* name;
        core::PublishResult expected;
    } cases[] = {
        {"libre.pdf", core::PublishResult::Published},
        {"fichier.pdf", core::PublishResult::Exists},
        {"lien.pdf", core::PublishResult::Exists},
        {"lien_casse.pdf", core::PublishResult::Exists},
        {"dossier", core::PublishResult::Exists},
        {"pas/de/dossier.pdf", core::PublishResult::Published},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(core::publishNewBytes(tmp() + "/" + c.name, "nouveau"), c.expected);
    }
    EXPECT_EQ(readFile(tmp() + "/libre.pdf"), QByteArray("nouveau"));
    EXPECT_EQ(readFile(tmp() + "/fichier.pdf"), QByteArray("ancien"));
    EXPECT_FALSE(QFileInfo::exists(tmp() + "/absent"));
    EXPECT_TRUE(QDir(tmp()).entryList({".brvtmp_*"}, QDir::Files | QDir::Hidden).isEmpty());

    // A name function that runs out of names ends the search, with a French failure.
    EXPECT_EQ(test::failureText([this] {
                  core::publishUniqueBytes(tmp(), [](int n) { return n == 0 ? QStringLiteral("fichier.pdf") : QString(); }, "x");
              }),
              QStringLiteral("Écriture impossible dans %1").arg(QDir::toNativeSeparators(tmp())));
}

TEST_F(PublishingTest, ReadRegularFileNeverFollowsALink)
{
    const QString real = writeFile(tmp() + "/vrai.txt", "contenu");
    ASSERT_TRUE(QFile::link(real, tmp() + "/lien.txt"));
    QByteArray out;
    EXPECT_TRUE(core::readRegularFile(real, &out));
    EXPECT_EQ(out, QByteArray("contenu"));
    EXPECT_FALSE(core::readRegularFile(tmp() + "/lien.txt", &out));
    EXPECT_FALSE(core::readRegularFile(tmp(), &out));
    EXPECT_TRUE(core::isLink(tmp() + "/lien.txt"));
    EXPECT_FALSE(core::isLink(real));
}

TEST_F(PublishingTest, StaleWorkFoldersOfTheProgramAreRemovedAtStart)
{
    const QString t = QDir::tempPath();
    const QString outside = writeFile(tmp() + "/garde/fichier.txt", "à garder");
    auto folder = [&](const QString& name, bool old) {
        const QString p = t + "/" + name;
        QDir().mkpath(p);
        writeFile(p + "/page.png", "x");
        QFile::link(outside, p + "/lien.txt");
        if (old) {
            const struct timeval times[2] = {{std::time(nullptr) - 2 * 86400, 0}, {std::time(nullptr) - 2 * 86400, 0}};
            ::utimes(QFile::encodeName(p).constData(), times);
        }
        return p;
    };
    const QString stale = folder("brvn_gs_ab12cd", true);
    const QString staleCreate = folder("BRVN_TMP_CREER_PDF_x1y2z3", true);
    const QString fresh = folder("brvn_pdf_123456", false);
    const QString attachment = folder("brvmail_pj_old000", true);
    const QString foreign = folder("autre_programme", true);
    ASSERT_TRUE(QFile::link(tmp() + "/garde", t + "/brvpdf_lien"));

    EXPECT_EQ(core::removeStaleTempFolders(), 2);
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_FALSE(QFileInfo::exists(staleCreate));
    for (const QString& kept : {fresh, attachment, foreign, t + "/brvpdf_lien"})
        EXPECT_TRUE(QFileInfo::exists(kept)) << kept.toStdString();
    EXPECT_EQ(readFile(outside), QByteArray("à garder"));
}

// A lock held by another process is respected; once that process is killed, it is free.
TEST_F(PublishingTest, LockFileAcrossProcesses)
{
    const QString path = tmp() + "/.verrou.lock";
    core::LockFile::Result r = core::LockFile::Result::Failed;
    {
        auto mine = core::LockFile::tryTake(path, &r);
        ASSERT_TRUE(mine);
        EXPECT_EQ(r, core::LockFile::Result::Taken);
        EXPECT_FALSE(core::LockFile::tryTake(path, &r));
        EXPECT_EQ(r, core::LockFile::Result::Busy);
    }
    EXPECT_FALSE(QFileInfo::exists(path));

    QProcess holder;
    // -o: only flock itself holds the lock, not the command it runs.
    holder.start("flock", {"-n", "-o", path, "sh", "-c", "echo $$; exec sleep 300"});
    ASSERT_TRUE(holder.waitForReadyRead(10000));
    const qint64 sleeper = holder.readAllStandardOutput().trimmed().toLongLong();
    ASSERT_GT(sleeper, 1);
    EXPECT_FALSE(core::LockFile::tryTake(path, &r));
    EXPECT_EQ(r, core::LockFile::Result::Busy);
    ::kill(pid_t(holder.processId()), SIGKILL);
    holder.waitForFinished(10000);
    ::kill(pid_t(sleeper), SIGKILL);
    bool taken = false;
    for (int i = 0; i < 50 && !taken; ++i) {
        taken = core::LockFile::tryTake(path, &r) != nullptr;
        if (!taken)
            QThread::msleep(100);
    }
    EXPECT_TRUE(taken);

    const QString elsewhere = writeFile(tmp() + "/ailleurs.lock", "x");
    ASSERT_TRUE(QFile::link(elsewhere, tmp() + "/lien.lock"));
    EXPECT_FALSE(core::LockFile::tryTake(tmp() + "/lien.lock", &r));
    EXPECT_EQ(r, core::LockFile::Result::Failed);
}

// brievon-cli merge and an OUT that is already there, is a link, or is one of the inputs.
TEST_F(PublishingTest, MergeReplacesOnlyWhenToldAndNeverASource)
{
    const QString a = writeFile(tmp() + "/a.pdf", test::makeTextPdf("A", 1));
    const QString b = writeFile(tmp() + "/b.pdf", test::makeTextPdf("B", 2));
    const QString outside = writeFile(tmp() + "/ailleurs.txt", "à garder");
    const QString exists = "Le fichier de sortie existe déjà : %1\nAjoutez --replace pour le remplacer.\n";
    const QString isSource = "Le fichier de sortie est aussi un des PDF à assembler : %1\nChoisissez un autre fichier de sortie.\n";
    enum Setup { Existing, Link, DanglingLink, Source, SourceLink };
    const struct {
        const char* name;
        Setup setup;
        bool replace;
        int code;
        QString err;  // %1: OUT
    } cases[] = {
        {"existing", Existing, false, 1, exists},
        {"existing+replace", Existing, true, 0, {}},
        {"link", Link, false, 1, exists},
        {"link+replace", Link, true, 0, {}},
        {"dangling", DanglingLink, false, 1, exists},
        {"source+replace", Source, true, 1, isSource},
        {"link-to-source+replace", SourceLink, true, 1, isSource},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString out = tmp() + "/" + c.name + ".pdf";
        switch (c.setup) {
        case Existing:
            writeFile(out, "ancien");
            break;
        case Link:
            ASSERT_TRUE(QFile::link(outside, out));
            break;
        case DanglingLink:
            ASSERT_TRUE(QFile::link(tmp() + "/nulle-part.pdf", out));
            break;
        case Source:
            out = a;
            break;
        case SourceLink:
            ASSERT_TRUE(QFile::link(a, out));
            break;
        }
        QStringList args{"merge"};
        if (c.replace)
            args << "--replace";
        args << out << a << b;
        const CliRun r = cli(args);
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        EXPECT_EQ(r.err, c.err.isEmpty() ? QString() : c.err.arg(out));
        if (c.code == 0) {
            EXPECT_FALSE(QFileInfo(out).isSymLink());
            EXPECT_EQ(test::pdfPageTexts(out), (QStringList{"A1", "B1", "B2"}));
        } else if (c.setup == Existing) {
            EXPECT_EQ(readFile(out), QByteArray("ancien"));
        }
        EXPECT_EQ(readFile(outside), QByteArray("à garder"));
        EXPECT_EQ(test::pdfPageTexts(a), QStringList{"A1"});
        EXPECT_FALSE(QFileInfo::exists(tmp() + "/nulle-part.pdf"));
    }
}

// Two merges to one new OUT at the same time: one result is there, from the one run that
// says so; the other run fails instead of being silently lost.
TEST_F(PublishingTest, TwoMergesToOneOutNeverBothSucceed)
{
    QStringList inputs;
    for (int i = 0; i < 12; ++i)
        inputs << writeFile(tmp() + QStringLiteral("/in%1.pdf").arg(i), test::makeTextPdf(QStringLiteral("P%1-").arg(i), 20));
    const QString out = tmp() + "/commun.pdf";
    QStringList argsX{"merge", out}, argsY{"merge", out};
    argsX << inputs;
    for (auto it = inputs.rbegin(); it != inputs.rend(); ++it)
        argsY << *it;
    QProcess x, y;
    x.start(QStringLiteral(BRIEVON_CLI_PATH), argsX);
    y.start(QStringLiteral(BRIEVON_CLI_PATH), argsY);
    ASSERT_TRUE(x.waitForFinished(120000) && y.waitForFinished(120000));
    const int successes = (x.exitCode() == 0) + (y.exitCode() == 0);
    EXPECT_EQ(successes, 1);
    const QStringList pages = test::pdfPageTexts(out);
    ASSERT_EQ(pages.size(), 240);
    EXPECT_EQ(pages.first(), x.exitCode() == 0 ? QStringLiteral("P0-1") : QStringLiteral("P11-1"));
}

// Names another entry takes in another letter case are taken: a share or a USB disk would
// see one file.
TEST_F(PublishingTest, LetterCaseCollisionsGetTheNextNumber)
{
    const QString dir = tmp() + "/ORIG";
    writeFile(dir + "/Facture.pdf", "premiere");
    const QString p = core::publishUniqueBytes(dir, core::numberedName("facture", ".pdf"), "seconde");
    EXPECT_EQ(QFileInfo(p).fileName(), "facture_2.pdf");
    EXPECT_EQ(core::publishNewBytes(dir + "/FACTURE.PDF", "x"), core::PublishResult::Exists);
    EXPECT_EQ(readFile(dir + "/Facture.pdf"), QByteArray("premiere"));
}

// What an interrupted write leaves is the program's own temporary name, never taken for a
// document, and removed without touching anything else.
TEST_F(PublishingTest, LeftoversOfInterruptedWritesAreOnlyOurs)
{
    const QString dir = tmp() + "/PDF";
    writeFile(dir + "/.brvtmp_Ab12Cd", "moitie");
    writeFile(dir + "/.brvtmp_Zz99Yy", "");
    writeFile(dir + "/brvtmp_user.pdf", "a moi");
    writeFile(dir + "/Facture.pdf", "facture");
    QDir().mkpath(dir + "/.brvtmp_dossier");
    ASSERT_TRUE(QFile::link(dir + "/Facture.pdf", dir + "/.brvtmp_lien"));
    EXPECT_TRUE(core::isPublishTempName(".brvtmp_Ab12Cd"));
    EXPECT_FALSE(core::isPublishTempName("brvtmp_user.pdf"));
    EXPECT_EQ(core::removePublishLeftovers(dir), 2);
    QStringList left = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    left.sort();
    EXPECT_EQ(left, (QStringList{".brvtmp_dossier", ".brvtmp_lien", "Facture.pdf", "brvtmp_user.pdf"}));
}

// Names every common file system and share accepts, by one rule.
TEST_F(PublishingTest, PortableNames)
{
    const struct {
        QString in, out;
    } cases[] = {
        {"Contrat.pdf", "Contrat.pdf"},   {"a<b>c:d\"e/f\\g|h?i*j", "a_b_c_d_e_f_g_h_i_j"},
        {"fin. ", "fin"},                 {QString("tab\tnul") + QChar(0x1F), "tab_nul_"},
        {"CON", "CON_"},                  {"aux.txt", "aux_.txt"},
        {"LPT1.tar.gz", "LPT1_.tar.gz"},  {QString("COM") + QChar(0x00B9) + ".x", QString("COM") + QChar(0x00B9) + "_.x"},
        {"CONSOLE.txt", "CONSOLE.txt"},   {"...", ""},
        {"Été 2026 — bilan", "Été 2026 — bilan"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::portableFileName(c.in), c.out) << c.in.toStdString();
}

// LockFile::take waits for the holder (another process here), gives up at its time-out or
// when told to stop.
TEST_F(PublishingTest, LockTakeWaitsForTheHolder)
{
    const QString path = tmp() + "/.attente.lock";
    QProcess holder;
    holder.start("flock", {"-n", path, "sh", "-c", "echo pris; sleep 0.6"});
    ASSERT_TRUE(holder.waitForReadyRead(10000));
    core::LockFile::Result r = core::LockFile::Result::Failed;
    EXPECT_FALSE(core::LockFile::take(path, 100, &r));
    EXPECT_EQ(r, core::LockFile::Result::Busy);
    std::atomic_bool stop{true};
    EXPECT_FALSE(core::LockFile::take(path, 5000, &r, &stop));
    EXPECT_EQ(r, core::LockFile::Result::Busy);
    auto lock = core::LockFile::take(path, 20000, &r);
    EXPECT_TRUE(lock);
    EXPECT_EQ(r, core::LockFile::Result::Taken);
    holder.waitForFinished(10000);
}

// Writers of the configuration at the same moment never lose each other's keys.
TEST_F(PublishingTest, ConfigurationWritersAtOnceLoseNothing)
{
    core::_save_user_config(QJsonObject{{"mail_provider", "imap"}});
    std::vector<std::thread> writers;
    for (int w = 0; w < 6; ++w) {
        writers.emplace_back([w] {
            for (int i = 0; i < 15; ++i)
                core::modify_user_config([&](QJsonObject& cfg) {
                    cfg.insert(QStringLiteral("cle_%1_%2").arg(w).arg(i), i);
                    return true;
                });
        });
    }
    for (auto& t : writers)
        t.join();
    const QJsonObject cfg = core::_load_user_config();
    EXPECT_EQ(cfg.size(), 1 + 6 * 15);
    EXPECT_EQ(cfg.value("mail_provider").toString(), "imap");
}

// On exFAT (no hard links) outputs are still published whole under a name checked free,
// numbered past names that differ only in letter case, and a settings file is replaced.
TEST_F(PublishingTest, WithoutHardLinks)
{
    QString why;
    auto disk = test::TestMount::exfat(tmp(), 32 * 1024 * 1024, &why);
    if (!disk)
        GTEST_SKIP() << why.toStdString();
    const QString dir = disk->path() + "/ORIG";
    QDir().mkpath(dir);
    ASSERT_NE(::link(QFile::encodeName(writeFile(dir + "/essai", "x")).constData(), QFile::encodeName(dir + "/lien").constData()), 0)
        << "this file system has hard links";
    const QString a = core::publishUniqueBytes(dir, core::numberedName("Facture", ".pdf"), "un");
    const QString b = core::publishUniqueBytes(dir, core::numberedName("facture", ".pdf"), "deux");
    EXPECT_EQ(QFileInfo(a).fileName(), "Facture.pdf");
    EXPECT_EQ(QFileInfo(b).fileName(), "facture_2.pdf");
    EXPECT_EQ(readFile(a), QByteArray("un"));
    EXPECT_EQ(readFile(b), QByteArray("deux"));
    EXPECT_EQ(core::publishNewBytes(dir + "/FACTURE.pdf", "trois"), core::PublishResult::Exists);
    EXPECT_EQ(core::publishNewBytes(dir + "/neuf.txt", "quatre"), core::PublishResult::Published);
    EXPECT_TRUE(core::writeFileAtomically(dir + "/reglages.json", "{}"));
    EXPECT_TRUE(core::writeFileAtomically(dir + "/reglages.json", "{\"a\":1}"));
    EXPECT_EQ(readFile(dir + "/reglages.json"), QByteArray("{\"a\":1}"));
    QStringList all = QDir(dir).entryList(QDir::Files | QDir::Hidden);
    all.sort();
    EXPECT_EQ(all, (QStringList{"Facture.pdf", "essai", "facture_2.pdf", "neuf.txt", "reglages.json"}));
}

}  // namespace
