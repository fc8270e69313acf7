// Filing onto the disks firms really use: a full disk, a disk turned read-only during the
// run, an exFAT USB disk (no hard links, names compared without letter case, Windows'
// forbidden characters refused) and a command killed mid-write there. Each case mounts
// its own file system (root only: skipped with the reason otherwise); the mount is undone
// whatever happens, which the last case checks on a test program that dies.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <gtest/gtest.h>

#include "core/app_state.h"
#include "core/config.h"
#include "filing/classification_dialog.h"
#include "filing/attachment_selection_dialog.h"
#include "filing/filed_marks.h"
#include "filing/ranger_pj.h"
#include "mail/mail_backend.h"
#include "mail/secrets_store.h"
#include "support/dovecot.h"
#include "support/fixtures.h"
#include "support/mail_fixtures.h"
#include "support/mounts.h"
#include "support/office_fixtures.h"
#include "support/pdf_fixtures.h"
#include "support/scripted_dialogs.h"

#include <csignal>
#include <unistd.h>

using namespace brv;
using mail::MailRecord;

namespace {

using Part = test::MailPart;

QByteArray message(const QString& subject, const std::vector<Part>& parts, int n)
{
    return test::multipartMail(QStringLiteral("Jean Dupont <jean@dupont.test>"), subject, parts, 20 + n);
}

QByteArray randomBytes(qsizetype n, quint32 seed)
{
    QRandomGenerator g(seed);
    QByteArray out(n, Qt::Uninitialized);
    for (auto& c : out)
        c = char(g.bounded(256));
    return out;
}

// A PDF of about 1.15 MB (a page, then padding in a comment).
QByteArray bigPdf(const QString& label, quint32 seed)
{
    return test::makeTextPdf(label, 1) + "%" + randomBytes(1150 * 1024, seed).toBase64().left(1150 * 1024) + "\n";
}

const QByteArray& big1() { static const QByteArray b = bigPdf("Un", 1); return b; }
const QByteArray& big2() { static const QByteArray b = bigPdf("Deux", 2); return b; }
const QByteArray& big3() { static const QByteArray b = bigPdf("Trois", 3); return b; }
const QByteArray& archive() { static const QByteArray b = randomBytes(6 * 1024 * 1024, 7); return b; }
const QByteArray& lettre() { static const QByteArray b = test::makeTextPdf("Lettre", 1); return b; }

struct CliRun {
    int code = -1;
    QByteArray out;
    QString err;
    QJsonObject json() const { return QJsonDocument::fromJson(out).object(); }
};

class DisksTest : public test::PrivateHomeTest {
public:
    static void SetUpTestSuite()
    {
        QString why;
        if (!test::Dovecot::available(&why))
            return;
        test::DovecotOptions o;
        o.messages = {
            {"1.eml", message("Trois gros PDF",
                              {{"gros1.pdf", "application/pdf", big1()},
                               {"gros2.pdf", "application/pdf", big2()},
                               {"gros3.pdf", "application/pdf", big3()}},
                              1)},
            {"2.eml", message("Word puis PDF",
                              {{"Avenant.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                                test::docxBytes("Avenant")},
                               {"Bail.pdf", "application/pdf", test::makeTextPdf("Bail", 1)},
                               {"Plan.pdf", "application/pdf", test::makeTextPdf("Plan", 1)}},
                              2)},
            {"3.eml", message("Casse des noms",
                              {{"Facture.pdf", "application/pdf", test::makeTextPdf("Facture", 1)},
                               {"facture.PDF", "application/pdf", test::makeTextPdf("Autre facture", 1)},
                               {"CON", "text/plain", "console"}},
                              3)},
            {"4.eml", message("Archive", {{"archive.bin", "application/octet-stream", archive()}, {"lettre.pdf", "application/pdf", lettre()}},
                              4)},
        };
        server_ = new test::Dovecot(o);
    }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }

protected:
    void SetUp() override
    {
        PrivateHomeTest::SetUp();
        if (!server_ || !server_->ok())
            GTEST_SKIP() << "Dovecot not available " << (server_ ? server_->error().toStdString() : std::string());
        core::_save_user_config(test::imapFilingConfig(*server_));
        core::appState().MAIL_PROVIDER = "imap";
        test::storeImapPassword(*server_);
        for (auto& m : mail::get_last_emails(10).mails)
            mails_[m.subject] = m;
        ASSERT_EQ(mails_.size(), 4u);
    }

    void useRoot(const QString& root)
    {
        QJsonObject c = core::_load_user_config();
        c["dossier_racine_pj"] = root;
        core::_save_user_config(c);
        core::appState().dossier_racine_pj = root;
    }
    CliRun cli(const QStringList& args)
    {
        QProcess p;
        p.start(QStringLiteral(BRIEVON_CLI_PATH), args);
        EXPECT_TRUE(p.waitForFinished(300000));
        return {p.exitCode(), p.readAllStandardOutput(), QString::fromUtf8(p.readAllStandardError())};
    }
    QStringList files(const QString& dir, QDir::Filters extra = {}) const
    {
        QStringList l = QDir(dir).entryList(QDir::Files | extra);
        l.sort();
        return l;
    }
    bool marked(const QString& subject) const { return filing::is_pj_ranged(mails_.at(subject)); }
    // No file of the folder is a leftover of an interrupted write.
    void expectNoLeftover(const QString& dir) const
    {
        for (const QString& n : files(dir, QDir::Hidden))
            EXPECT_FALSE(n.startsWith(".brvtmp_")) << dir.toStdString() << "/" << n.toStdString();
    }

public:
    // ---- the cases -------------------------------------------------------------------

    // Three 1.15 MB PDFs filed onto a 5 MB disk: the copies that did not fit are named, the
    // command exits 3, no mail is marked, and every file there is whole.
    void fullDisk()
    {
        QString why;
        auto disk = test::TestMount::tmpfs(tmp(), 5 * 1024 * 1024, &why);
        if (!disk)
            GTEST_SKIP() << why.toStdString();
        useRoot(disk->path());
        const CliRun r = cli({"file", mails_.at("Trois gros PDF").id, "--client", "DUPONT", "--case", "Bail", "--no-ocr"});
        EXPECT_EQ(r.code, 3) << r.err.toStdString();
        const QJsonArray e = r.json().value("errors").toArray();
        EXPECT_FALSE(e.isEmpty()) << r.out.toStdString();
        EXPECT_TRUE(r.err.contains("Rangement incomplet")) << r.err.toStdString();
        const QString dossier = disk->path() + "/DUPONT/Bail";
        EXPECT_EQ(files(dossier + "/ORIG"), (QStringList{"gros1.pdf", "gros2.pdf", "gros3.pdf"}));
        const QStringList pdfs = files(dossier + "/PDF");
        EXPECT_LT(pdfs.size(), 3);
        EXPECT_EQ(e.size(), 3 - pdfs.size()) << r.out.toStdString();
        for (const QString& p : pdfs)
            EXPECT_EQ(readFile(dossier + "/PDF/" + p), readFile(dossier + "/ORIG/" + p)) << p.toStdString();
        expectNoLeftover(dossier + "/ORIG");
        expectNoLeftover(dossier + "/PDF");
        EXPECT_FALSE(marked("Trois gros PDF"));

        // Through the window, filed again: the identical originals are found, the PDFs that
        // still do not fit are named.
        test::ScriptedDialogs dialogs;
        dialogs.answerExec([](QDialog* d) {
            auto* s = qobject_cast<filing::AttachmentSelectionDialog*>(d);
            s->button(QStringLiteral("Tout cocher"))->click();
            s->button(QStringLiteral("Ranger la sélection ✅"))->click();
            return s->result();
        });
        dialogs.answerExec([](QDialog* d) {
            auto* c = qobject_cast<filing::ClassificationDialog*>(d);
            c->chooseClient("DUPONT");
            c->chooseDossier("Bail");
            c->confirm();
            return c->result();
        });
        filing::RangerPjInput in;
        in.currentMail = mails_.at("Trois gros PDF");
        filing::ranger_pieces_jointes(in);
        const auto boxes = dialogs.callsOf("warning");
        ASSERT_FALSE(boxes.empty());
        EXPECT_TRUE(boxes.back().text.startsWith("Rangement incomplet ⚠️")) << boxes.back().text.toStdString();
        EXPECT_FALSE(marked("Trois gros PDF"));
        const QString path = disk->path();
        disk.reset();
        EXPECT_FALSE(test::TestMount::isMounted(path));
    }

    // The disk turns read-only while LibreOffice converts the first file: the PDFs that
    // could not be written are named, the command exits 3.
    void diskTurnedReadOnly()
    {
        QString why;
        auto disk = test::TestMount::tmpfs(tmp(), 64 * 1024 * 1024, &why);
        if (!disk)
            GTEST_SKIP() << why.toStdString();
        useRoot(disk->path());
        const QString script = writeFile(tmp() + "/fake/soffice", "#!/bin/sh\nmount -o remount,ro \"" +
                                                                     QFile::encodeName(disk->path()) + "\"\nexit 0\n");
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QJsonObject c = core::_load_user_config();
        c["libreoffice_path"] = script;
        core::_save_user_config(c);
        const CliRun r = cli({"file", mails_.at("Word puis PDF").id, "--client", "DUPONT", "--case", "Bail", "--no-ocr"});
        EXPECT_EQ(r.code, 3) << r.err.toStdString();
        QStringList errors;
        for (const QJsonValue& v : r.json().value("errors").toArray())
            errors << v.toString();
        ASSERT_EQ(errors.size(), 3) << r.out.toStdString();
        EXPECT_TRUE(errors[0].startsWith("Avenant.docx : pas de PDF")) << errors[0].toStdString();
        EXPECT_TRUE(errors[1].startsWith("Bail.pdf : pas de PDF (Écriture impossible")) << errors[1].toStdString();
        EXPECT_TRUE(errors[2].startsWith("Plan.pdf : pas de PDF")) << errors[2].toStdString();
        EXPECT_EQ(files(disk->path() + "/DUPONT/Bail/ORIG"), (QStringList{"Avenant.docx", "Bail.pdf", "Plan.pdf"}));
        EXPECT_TRUE(files(disk->path() + "/DUPONT/Bail/PDF").isEmpty());
        EXPECT_FALSE(marked("Word puis PDF"));
    }

    // An exFAT disk: no hard links, one name for "Facture.pdf" and "facture.pdf", and
    // characters Windows refuses: everything is filed, numbered, under accepted names.
    void exfatDisk()
    {
        QString why;
        auto disk = test::TestMount::exfat(tmp(), 64 * 1024 * 1024, &why);
        if (!disk)
            GTEST_SKIP() << why.toStdString();
        useRoot(disk->path());
        const CliRun r = cli({"file", mails_.at("Casse des noms").id, "--client", "SCI \"Les Tilleuls\"", "--case", "Bail ?"});
        ASSERT_EQ(r.code, 0) << r.err.toStdString() << r.out.toStdString();
        const QString dossier = disk->path() + "/SCI _Les Tilleuls_/Bail _";
        EXPECT_EQ(files(dossier + "/ORIG"), (QStringList{"CON_.txt", "Facture.pdf", "facture_2.pdf"}));
        EXPECT_EQ(files(dossier + "/PDF"), (QStringList{"CON_.pdf", "Facture.pdf", "facture_2.pdf"}));
        EXPECT_TRUE(readFile(dossier + "/PDF/facture_2.pdf") == readFile(dossier + "/ORIG/facture_2.pdf"));
        EXPECT_TRUE(QFileInfo::exists(dossier + "/OCR/Facture_OCR.txt"));
        EXPECT_TRUE(QFileInfo::exists(dossier + "/OCR/facture_2_OCR.txt"));
        for (const char* sub : {"/ORIG", "/PDF", "/OCR", "/mail_source"})
            expectNoLeftover(dossier + sub);
        EXPECT_TRUE(marked("Casse des noms"));
        // Again: nothing new (the identical files are found by their content).
        const CliRun again = cli({"file", mails_.at("Casse des noms").id, "--client", "SCI \"Les Tilleuls\"", "--case", "Bail ?"});
        EXPECT_EQ(again.code, 0) << again.err.toStdString();
        EXPECT_EQ(files(dossier + "/ORIG").size(), 3);
        EXPECT_EQ(files(dossier + "/mail_source"), QStringList{"mail.pdf"});
    }

    // A command killed (kill -9) while it writes onto exFAT leaves at most a leftover that
    // never counts: the next run files the attachment whole and removes the leftover.
    void killedOnExfat()
    {
        QString why;
        auto disk = test::TestMount::exfat(tmp(), 128 * 1024 * 1024, &why);
        if (!disk)
            GTEST_SKIP() << why.toStdString();
        useRoot(disk->path());
        const QString id = mails_.at("Archive").id;
        const QString dossier = disk->path() + "/DUPONT/Bail";
        // How long a whole run takes here, so that the kills land while it writes.
        QElapsedTimer clock;
        clock.start();
        ASSERT_EQ(cli({"file", id, "--client", "DUPONT", "--case", "Mesure", "--no-ocr"}).code, 0);
        const int whole = int(clock.elapsed());
        QRandomGenerator g(25);
        for (int round = 0; round < 8; ++round) {
            QProcess p;
            p.start(QStringLiteral(BRIEVON_CLI_PATH), {"file", id, "--client", "DUPONT", "--case", "Bail", "--no-ocr"});
            ASSERT_TRUE(p.waitForStarted());
            QThread::msleep(ulong(whole * (30 + g.bounded(65)) / 100));
            ::kill(pid_t(p.processId()), SIGKILL);
            p.waitForFinished();
            // Whatever is there under a document's name is whole.
            for (const QString& n : files(dossier + "/ORIG"))
                EXPECT_TRUE(readFile(dossier + "/ORIG/" + n) == (n == "archive.bin" ? archive() : lettre())) << n.toStdString();
        }
        // What a killed write leaves, for sure: a full copy under the temporary name.
        QDir().mkpath(dossier + "/ORIG");
        for (const QString& n : files(dossier + "/ORIG"))
            QFile::remove(dossier + "/ORIG/" + n);
        writeFile(dossier + "/ORIG/.brvtmp_Ab12Cd", archive());
        const CliRun r = cli({"file", id, "--client", "DUPONT", "--case", "Bail", "--no-ocr"});
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_EQ(files(dossier + "/ORIG"), (QStringList{"archive.bin", "lettre.pdf"}));
        EXPECT_TRUE(readFile(dossier + "/ORIG/archive.bin") == archive());
        QStringList orig;
        for (const QJsonValue& v : r.json().value("orig").toArray())
            orig << v.toString();
        EXPECT_TRUE(orig.contains("archive.bin")) << r.out.toStdString();
        for (const char* sub : {"/ORIG", "/PDF", "/mail_source"})
            expectNoLeftover(dossier + sub);
    }

    // A test program that dies (abort) with a mount made leaves no mount; one killed
    // outright has its mount undone by the next program that mounts.
    void mountsAlwaysUndone()
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting a test file system needs root";
        for (const char* how : {"abort", "kill"}) {
            const QString parent = tmp() + "/" + how;
            QDir().mkpath(parent);
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("BRV_TEST_MOUNT_PARENT", parent);
            env.insert("BRV_TEST_MOUNT_END", how);
            child.setProcessEnvironment(env);
            child.start(QCoreApplication::applicationFilePath(),
                        {"--gtest_also_run_disabled_tests", "--gtest_filter=DisksChild.DISABLED_MountThenDie"});
            ASSERT_TRUE(child.waitForFinished(60000));
            const QStringList made = QDir(parent).entryList({"brvtest_mnt_*"}, QDir::Dirs);
            ASSERT_EQ(made.size(), 1) << how;
            const QString point = parent + "/" + made[0];
            if (QString(how) == "kill") {
                EXPECT_TRUE(test::TestMount::isMounted(point)) << "a SIGKILL cannot be caught";
                QString why;
                auto next = test::TestMount::tmpfs(tmp(), 1024 * 1024, &why);   // sweeps what dead programs left
                ASSERT_TRUE(next) << why.toStdString();
            }
            EXPECT_FALSE(test::TestMount::isMounted(point)) << how;
        }
    }

protected:
    static test::Dovecot* server_;
    std::map<QString, MailRecord> mails_;
};
test::Dovecot* DisksTest::server_ = nullptr;

struct Row {
    const char* name;
    void (DisksTest::*run)();
};

class DisksTable : public DisksTest, public ::testing::WithParamInterface<Row> {};

TEST_P(DisksTable, Case) { (this->*GetParam().run)(); }

INSTANTIATE_TEST_SUITE_P(Issue, DisksTable,
                         ::testing::Values(Row{"FullDisk", &DisksTest::fullDisk}, Row{"DiskTurnedReadOnly", &DisksTest::diskTurnedReadOnly},
                                           Row{"ExfatDisk", &DisksTest::exfatDisk}, Row{"KilledOnExfat", &DisksTest::killedOnExfat},
                                           Row{"MountsAlwaysUndone", &DisksTest::mountsAlwaysUndone}),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// Run only as the child of MountsAlwaysUndone: mounts, then dies without any clean-up of
// its own.
TEST(DisksChild, DISABLED_MountThenDie)
{
    const QString parent = qEnvironmentVariable("BRV_TEST_MOUNT_PARENT");
    ASSERT_FALSE(parent.isEmpty());
    QString why;
    auto m = test::TestMount::tmpfs(parent, 1024 * 1024, &why);
    ASSERT_TRUE(m) << why.toStdString();
    if (qEnvironmentVariable("BRV_TEST_MOUNT_END") == QLatin1String("kill"))
        ::kill(::getpid(), SIGKILL);
    std::abort();
}

}  // namespace
