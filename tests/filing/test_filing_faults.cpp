// Every file reaches its record, or the user is told: one case per situation a firm meets
// (a later mail with a same-named document, two PDF folders side by side, LibreOffice
// failing, several mails at once, deep nesting, empty and Outlook attachments, names a
// share refuses, a main folder gone, filing again, what scripts read). Mails come from a
// private Dovecot through the IMAP backend; the case folder is checked on disk.
// The full disk, the read-only disk and exFAT are in test_filing_disks.cpp, two filings
// at once in test_filing_concurrency.cpp.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <functional>
#include <gtest/gtest.h>

#include "core/app_state.h"
#include "core/config.h"
#include "engines/office_convert.h"
#include "filing/attachment_selection_dialog.h"
#include "filing/classification_dialog.h"
#include "filing/clients_map.h"
#include "filing/filed_marks.h"
#include "filing/folders.h"
#include "filing/ranger_pj.h"
#include "filing/step5.h"
#include "mail/mail_backend.h"
#include "mail/secrets_store.h"
#include "support/dovecot.h"
#include "support/fixtures.h"
#include "support/mail_fixtures.h"
#include "support/office_fixtures.h"
#include "support/pdf_fixtures.h"
#include "support/scripted_dialogs.h"

using namespace brv;
using mail::MailRecord;

namespace {

const QString kTitle = QStringLiteral("📂 Ranger PJ");

using Part = test::MailPart;

QByteArray message(const QString& from, const QString& subject, const std::vector<Part>& parts, int n)
{
    return test::multipartMail(from, subject, parts, n);
}

const QString kDupont = QStringLiteral("Jean Dupont <jean@dupont.test>");
const QString kMartin = QStringLiteral("Claire Martin <claire@martin.test>");

QByteArray facturePdf() { return test::makeTextPdf(QStringLiteral("Facture de mars"), 1); }

struct CliRun {
    int code = -1;
    QByteArray out;
    QString err;
    QJsonObject json() const { return QJsonDocument::fromJson(out).object(); }
};

QStringList strings(const QJsonValue& v)
{
    QStringList out;
    for (const QJsonValue& x : v.toArray())
        out << x.toString();
    return out;
}

class FaultsTest : public test::PrivateHomeTest {
public:
    static void SetUpTestSuite()
    {
        QString why;
        if (!test::Dovecot::available(&why))
            return;
        const QByteArray pdf = facturePdf();
        test::DovecotOptions o;
        o.messages = {
            {"1.eml", message(kDupont, "Facture PDF", {{"Facture.pdf", "application/pdf", pdf}}, 1)},
            {"2.eml", message(kDupont, "Facture Word",
                              {{"Facture.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                                test::docxBytes("Facture corrigee au format Word")}},
                              2)},
            {"3.eml", message(kDupont, "Deux pieces",
                              {{"Avenant.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                                test::docxBytes("Avenant signe")},
                               {"Bail.pdf", "application/pdf", test::makeTextPdf("Bail", 1)}},
                              3)},
            {"4.eml", message(kDupont, "Profond 101", {{"plan101.pdf", "application/pdf", test::makeTextPdf("Plan", 1), 100}}, 4)},
            {"5.eml", message(kDupont, "Profond 140",
                              {{"note.pdf", "application/pdf", test::makeTextPdf("Note", 1)},
                               {"plan140.pdf", "application/pdf", test::makeTextPdf("Plan", 1), 140}},
                              5)},
            {"6.eml", message(kDupont, "Profond seul", {{"seul.pdf", "application/pdf", test::makeTextPdf("Seul", 1), 140}}, 6)},
            {"7.eml", message(kDupont, "Piece vide",
                              {{"vide.txt", "text/plain", QByteArray()}, {"lettre.pdf", "application/pdf", test::makeTextPdf("Lettre", 1)}},
                              7)},
            {"8.eml", message(kDupont, "Outlook",
                              {{"message.msg", "application/vnd.ms-outlook",
                                test::msgBytes("Convocation", "Vous etes convoque.", {{"annexe.pdf", test::makeTextPdf("Annexe", 1)}})},
                               {"budget.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                                test::protectedOoxmlBytes()},
                               {"releve.pdf", "application/pdf", test::makeTextPdf("Releve", 1)}},
                              8)},
            {"9.eml", message(kMartin, "Premier envoi", {{"a.pdf", "application/pdf", test::makeTextPdf("A", 1)}}, 9)},
            {"10.eml", message(kMartin, "Second envoi",
                               {{"d.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                                 test::docxBytes("Document D")}},
                               10)},
            {"11.eml", message(kDupont, "Meme facture", {{"Facture.pdf", "application/pdf", pdf}}, 11)},
            {"12.eml", message(kDupont, "Noms Windows",
                               {{"CON", "text/plain", "console"}, {"NUL.txt", "text/plain", "nul"},
                                {"COM1.pdf", "application/pdf", test::makeTextPdf("Port", 1)}},
                               12)},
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
        root_ = home() + "/Cabinet";
        QDir().mkpath(root_ + "/DUPONT/Bail");
        QDir().mkpath(root_ + "/MARTIN/Divorce");
        config_ = test::imapFilingConfig(*server_, root_);
        core::_save_user_config(config_);
        core::appState().MAIL_PROVIDER = "imap";
        core::appState().dossier_racine_pj = root_;
        test::storeImapPassword(*server_);
        for (auto& m : mail::get_last_emails(30).mails)
            mails_[m.subject] = m;
        ASSERT_EQ(mails_.size(), 12u);
    }
    void TearDown() override
    {
        engines::officeTimeoutMs() = 90000;
        PrivateHomeTest::TearDown();
    }

    // LibreOffice replaced by a script (a crash, a hang, a marker of any run).
    QString fakeSoffice(const QByteArray& body)
    {
        const QString path = writeFile(tmp() + "/fake/soffice", "#!/bin/sh\n" + body + "\n");
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QJsonObject c = core::_load_user_config();
        c["libreoffice_path"] = path;
        core::_save_user_config(c);
        return path;
    }

    // The selection window: every box ticked (or the given rows), then confirmed.
    void selectAll(int expectedCount, std::function<void(filing::AttachmentSelectionDialog*)> more = {})
    {
        dialogs_.answerExec([expectedCount, more](QDialog* d) {
            auto* s = qobject_cast<filing::AttachmentSelectionDialog*>(d);
            EXPECT_NE(s, nullptr);
            if (!s)
                return int(QDialog::Rejected);
            EXPECT_EQ(s->count(), expectedCount);
            s->button(QStringLiteral("Tout cocher"))->click();
            if (more)
                more(s);
            s->button(QStringLiteral("Ranger la sélection ✅"))->click();
            return s->result();
        });
    }
    void classify(const QString& client = "DUPONT", const QString& dossier = "Bail")
    {
        dialogs_.answerExec([client, dossier](QDialog* d) {
            auto* c = qobject_cast<filing::ClassificationDialog*>(d);
            EXPECT_NE(c, nullptr);
            if (!c)
                return int(QDialog::Rejected);
            c->chooseClient(client);
            c->chooseDossier(dossier);
            c->confirm();
            return c->result();
        });
    }
    // Files one mail through the window's command; the summary box.
    test::ScriptedDialogs::Call fileMail(const QString& subject, int attachments)
    {
        if (attachments > 0)
            selectAll(attachments);
        classify();
        filing::RangerPjInput in;
        in.currentMail = mails_.at(subject);
        in.position = 3;
        filing::ranger_pieces_jointes(in);
        return lastBox();
    }
    test::ScriptedDialogs::Call lastBox() const
    {
        test::ScriptedDialogs::Call last;
        for (const auto& c : dialogs_.calls())
            if (c.kind == "info" || c.kind == "warning" || c.kind == "error")
                last = c;
        return last;
    }
    QStringList files(const QString& dir) const
    {
        QStringList l = QDir(dir).entryList(QDir::Files);
        l.sort();
        return l;
    }
    bool marked(const QString& subject) const { return filing::is_pj_ranged(mails_.at(subject)); }
    QString caseDir() const { return root_ + "/DUPONT/Bail"; }

    CliRun cli(const QStringList& args)
    {
        QProcess p;
        p.start(QStringLiteral(BRIEVON_CLI_PATH), args);
        EXPECT_TRUE(p.waitForFinished(300000));
        return {p.exitCode(), p.readAllStandardOutput(), QString::fromUtf8(p.readAllStandardError())};
    }
    QString idOf(const QString& subject) const { return mails_.at(subject).id; }

public:
    // ---- the cases -------------------------------------------------------------------

    // A case holds PDF/Facture.pdf from Facture.pdf; a later mail brings Facture.docx: the
    // Word file gets its own PDF (and OCR), and filing it again adds nothing.
    void pdfBelongsToItsSource()
    {
        auto first = fileMail("Facture PDF", 1);
        EXPECT_TRUE(first.text.startsWith("Rangement terminé ✅")) << first.text.toStdString();
        auto second = fileMail("Facture Word", 1);
        EXPECT_TRUE(second.text.contains("- PDF générés : 1")) << second.text.toStdString();
        EXPECT_EQ(files(caseDir() + "/PDF"), (QStringList{"Facture.pdf", "Facture_2.pdf"}));
        EXPECT_EQ(readFile(caseDir() + "/PDF/Facture.pdf"), readFile(caseDir() + "/ORIG/Facture.pdf"));
        EXPECT_TRUE(test::pdfPageTexts(caseDir() + "/PDF/Facture_2.pdf").join(" ").contains("format Word"));
        EXPECT_TRUE(marked("Facture Word"));
        // Both PDFs are OCRed, each into its own outputs.
        const CliRun ocr = cli({"ocr", caseDir() + "/PDF"});
        EXPECT_EQ(ocr.code, 0) << ocr.err.toStdString();
        EXPECT_TRUE(QFileInfo::exists(caseDir() + "/OCR/Facture_OCR.txt"));
        EXPECT_TRUE(QFileInfo::exists(caseDir() + "/OCR/Facture_2_OCR.txt"));
        // Filed again: the Word file's PDF is found, not made a third time.
        fileMail("Facture Word", 1);
        EXPECT_EQ(files(caseDir() + "/PDF"), (QStringList{"Facture.pdf", "Facture_2.pdf"}));
        // A case filed before the PDFs' sources were recorded: the copy of a PDF is still
        // known as that PDF's, so the Word file does not take it.
        QFile::remove(caseDir() + "/PDF/.pdf_sources.json");
        QFile::remove(caseDir() + "/PDF/Facture_2.pdf");
        fileMail("Facture Word", 1);
        EXPECT_EQ(files(caseDir() + "/PDF"), (QStringList{"Facture.pdf", "Facture_2.pdf"}));
        EXPECT_TRUE(test::pdfPageTexts(caseDir() + "/PDF/Facture_2.pdf").join(" ").contains("format Word"));
    }

    // X/A/contrat.pdf and X/B/contrat.pdf OCRed one after the other: each gets its outputs,
    // and each folder's fusion joins its own texts only.
    void twoFoldersShareNoOcrOutput()
    {
        const QString x = home() + "/X";
        writeFile(x + "/A/contrat.pdf", test::makeTextPdf("Alpha", 1));
        writeFile(x + "/B/contrat.pdf", test::makeTextPdf("Bravo", 1));
        const CliRun a = cli({"ocr", x + "/A"});
        const CliRun b = cli({"ocr", x + "/B"});
        ASSERT_EQ(a.code, 0) << a.err.toStdString();
        ASSERT_EQ(b.code, 0) << b.err.toStdString();
        EXPECT_TRUE(b.out.contains("Documents OCRisés : 1")) << b.out.toStdString();
        EXPECT_TRUE(readFile(x + "/OCR/contrat_OCR.txt").contains("Alpha"));
        EXPECT_TRUE(readFile(x + "/OCR/contrat_OCR_01.txt").contains("Bravo"));
        const QByteArray fusionA = readFile(x + "/OCR/OCR_FUSION.txt"), fusionB = readFile(x + "/OCR/OCR_FUSION_B.txt");
        EXPECT_TRUE(fusionA.contains("Alpha") && !fusionA.contains("Bravo")) << fusionA.toStdString();
        EXPECT_TRUE(fusionB.contains("Bravo") && !fusionB.contains("Alpha")) << fusionB.toStdString();
        // Run again: both already done, nothing mixed.
        EXPECT_TRUE(cli({"ocr", x + "/B"}).out.contains("Ignorés (déjà OCR / vides) : 1"));
        EXPECT_FALSE(readFile(x + "/OCR/OCR_FUSION.txt").contains("Bravo"));
    }

    // LibreOffice crashes, or runs out of time, on one attachment: named, no green card.
    void libreOfficeFailureIsNoSuccess()
    {
        for (const QByteArray& script : {QByteArray("kill -SEGV $$"), QByteArray("sleep 20")}) {
            fakeSoffice(script);
            engines::officeTimeoutMs() = 1500;
            const auto box = fileMail("Deux pieces", 2);
            EXPECT_EQ(box.kind, "warning");
            EXPECT_TRUE(box.text.startsWith("Rangement incomplet ⚠️")) << box.text.toStdString();
            EXPECT_TRUE(box.text.contains("Non enregistré :\n- Avenant.docx : pas de PDF (LibreOffice")) << box.text.toStdString();
            EXPECT_FALSE(box.text.contains("terminé"));
            EXPECT_FALSE(marked("Deux pieces"));
        }
        EXPECT_EQ(files(caseDir() + "/PDF"), QStringList{"Bail.pdf"});
    }

    // Two checked mails, one whose Word file cannot be converted: each keeps its mail text
    // page; only the one whose record is whole is marked and turns green.
    void severalMailsEachKeepTheirRecord()
    {
        fakeSoffice("exit 0");
        std::vector<std::pair<int, QString>> refreshed;
        filing::RangerPjInput in;
        in.checkedCount = 2;
        in.checkedMails = {mails_.at("Premier envoi"), mails_.at("Second envoi")};
        in.refreshRow = [&](int i, const MailRecord& m) { refreshed.emplace_back(i, m.subject); };
        in.positionOf = [](const MailRecord& m) -> std::optional<int> { return m.subject == "Premier envoi" ? 1 : 2; };
        selectAll(2);
        classify("MARTIN", "Divorce");
        filing::ranger_pieces_jointes(in);
        const QString dossier = root_ + "/MARTIN/Divorce";
        EXPECT_EQ(files(dossier + "/mail_source"), (QStringList{"mail.pdf", "mail_2.pdf"}));
        const auto box = lastBox();
        EXPECT_TRUE(box.text.startsWith("Rangement incomplet ⚠️\n\n- Mails cochés : 2")) << box.text.toStdString();
        EXPECT_TRUE(box.text.contains("d.docx : pas de PDF")) << box.text.toStdString();
        EXPECT_TRUE(marked("Premier envoi"));
        EXPECT_FALSE(marked("Second envoi"));
        EXPECT_EQ(refreshed, (std::vector<std::pair<int, QString>>{{1, "Premier envoi"}}));
    }

    // An attachment 101 levels deep is listed and filed; one 141 levels deep is named in the
    // summary (never dropped) and the mail is not marked; the command line says so too.
    void deepNestingIsReadOrReported()
    {
        const auto deep = fileMail("Profond 101", 1);
        EXPECT_TRUE(deep.text.startsWith("Rangement terminé ✅")) << deep.text.toStdString();
        EXPECT_TRUE(files(caseDir() + "/ORIG").contains("plan101.pdf"));
        EXPECT_TRUE(marked("Profond 101"));

        const auto deeper = fileMail("Profond 140", 1);
        EXPECT_EQ(deeper.kind, "warning");
        EXPECT_TRUE(deeper.text.startsWith("Rangement incomplet ⚠️")) << deeper.text.toStdString();
        EXPECT_TRUE(deeper.text.contains("Pièce jointe trop profondément imbriquée : plan140.pdf")) << deeper.text.toStdString();
        EXPECT_FALSE(marked("Profond 140"));

        // Only a file too deep: the mail text alone is saved, and that is said.
        const auto alone = fileMail("Profond seul", 0);
        EXPECT_TRUE(alone.text.startsWith("Rangement incomplet ⚠️\n\nMail source sauvegardé")) << alone.text.toStdString();
        EXPECT_TRUE(alone.text.contains("Pièce jointe trop profondément imbriquée : seul.pdf"));
        EXPECT_FALSE(marked("Profond seul"));
        const CliRun partial = cli({"file", idOf("Profond 140"), "--client", "DUPONT", "--case", "Cli", "--no-ocr"});
        EXPECT_EQ(partial.code, 3) << partial.err.toStdString();
        EXPECT_TRUE(partial.err.contains("Pièce jointe trop profondément imbriquée : plan140.pdf"));
        EXPECT_TRUE(strings(partial.json().value("errors")).contains("Pièce jointe trop profondément imbriquée : plan140.pdf"));
        const CliRun nothing = cli({"file", idOf("Profond seul"), "--client", "DUPONT", "--case", "Cli", "--no-mail-text"});
        EXPECT_EQ(nothing.code, 1);
        EXPECT_TRUE(nothing.err.contains("Pièce jointe trop profondément imbriquée : seul.pdf")) << nothing.err.toStdString();
    }

    // A 0-byte attachment is listed, filed as the empty original it is, and said.
    void emptyAttachmentIsListedAndFiled()
    {
        const auto box = fileMail("Piece vide", 2);
        EXPECT_EQ(files(caseDir() + "/ORIG"), (QStringList{"lettre.pdf", "vide.txt"}));
        EXPECT_EQ(QFileInfo(caseDir() + "/ORIG/vide.txt").size(), 0);
        EXPECT_TRUE(box.text.startsWith("Rangement terminé ✅")) << box.text.toStdString();
        EXPECT_TRUE(box.text.contains("PJ #1 (vide.txt) : fichier vide (0 octet), enregistré tel quel dans ORIG sous vide.txt"))
            << box.text.toStdString();
        EXPECT_TRUE(box.text.contains("vide.txt : fichier vide, pas de PDF"));
        EXPECT_EQ(files(caseDir() + "/PDF"), QStringList{"lettre.pdf"});
        EXPECT_TRUE(marked("Piece vide"));
    }

    // An Outlook .msg and a password-protected .xlsx (both OLE2): kept as they are, said in
    // the summary, never sent to LibreOffice.
    void outlookAndProtectedFilesKeptAndSaid()
    {
        const QString soffice = fakeSoffice("echo run >> \"$0.ran\"; exit 1");
        const auto box = fileMail("Outlook", 3);
        EXPECT_EQ(files(caseDir() + "/ORIG"), (QStringList{"budget.xlsx", "message.msg", "releve.pdf"}));
        EXPECT_TRUE(box.text.startsWith("Rangement terminé ✅")) << box.text.toStdString();
        EXPECT_TRUE(box.text.contains("message.msg : message Outlook gardé tel quel dans ORIG ; son texte et ses pièces jointes "
                                      "(annexe.pdf) ne sont pas convertis en PDF"))
            << box.text.toStdString();
        EXPECT_TRUE(box.text.contains("budget.xlsx : protégé par un mot de passe")) << box.text.toStdString();
        EXPECT_FALSE(QFileInfo::exists(soffice + ".ran")) << "LibreOffice was started";
        EXPECT_EQ(files(caseDir() + "/PDF"), QStringList{"releve.pdf"});
    }

    // Client `SCI "Les Tilleuls"`, case "A/B ?", attachments CON, NUL.txt, COM1.pdf: names
    // any Windows machine and share can open.
    void namesEveryShareAccepts()
    {
        const CliRun r = cli({"file", idOf("Noms Windows"), "--client", "SCI \"Les Tilleuls\"", "--case", "A/B ?", "--no-ocr"});
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        const QString dossier = root_ + "/SCI _Les Tilleuls_/A_B _";
        EXPECT_EQ(r.json().value("case_folder").toString(), dossier);
        EXPECT_EQ(files(dossier + "/ORIG"), (QStringList{"COM1_.pdf", "CON_.txt", "NUL_.txt"}));
        EXPECT_EQ(files(dossier + "/PDF"), (QStringList{"COM1_.pdf", "CON_.pdf", "NUL_.pdf"}));
        // "dupont" / "bail" is the folder DUPONT / Bail a share would show: no second one.
        const CliRun lower = cli({"file", idOf("Noms Windows"), "--client", "dupont", "--case", "bail", "--no-ocr"});
        ASSERT_EQ(lower.code, 0) << lower.err.toStdString();
        EXPECT_EQ(lower.json().value("case_folder").toString(), caseDir());
        EXPECT_EQ(QDir(root_).entryList(QDir::Dirs | QDir::NoDotAndDotDot).filter("dupont", Qt::CaseInsensitive), QStringList{"DUPONT"});
        // The new-client button cleans by the same rule and refuses what it would refuse.
        dialogs_.answerExec([](QDialog* d) {
            auto* c = qobject_cast<filing::ClassificationDialog*>(d);
            c->newClient();
            c->newClient();
            c->confirm();
            return c->result();
        });
        dialogs_.answerText(QString("Cabinet <Lyon>: \"Nord\"."));
        dialogs_.answerText(QString("Untitled"));
        EXPECT_EQ(filing::resoudre_dossier_client(mails_.at("Noms Windows")), root_ + "/Cabinet _Lyon__ _Nord_");
        EXPECT_TRUE(QFileInfo(root_ + "/Cabinet _Lyon__ _Nord_").isDir());
        EXPECT_FALSE(QFileInfo::exists(root_ + "/Untitled"));
        EXPECT_EQ(dialogs_.callsOf("info").size(), 1u);   // the refusal of "Untitled"
    }

    // The main folder moved (or its share unmounted) while the window is open: filing and
    // step 5 stop with a box naming it; nothing recreated, nothing remembered.
    void missingMainFolderIsSaid()
    {
        writeFile(root_ + "/DUPONT/Bail/PDF/x.pdf", test::makeTextPdf("X", 1));
        const QString moved = home() + "/Cabinet_deplace";
        ASSERT_TRUE(QDir().rename(root_, moved));
        dialogs_.clear();
        filing::RangerPjInput in;
        in.currentMail = mails_.at("Facture PDF");
        selectAll(1);
        filing::ranger_pieces_jointes(in);   // no classification window: an unexpected one fails here
        const auto box = lastBox();
        EXPECT_EQ(box.kind, "error");
        EXPECT_TRUE(box.text.startsWith("Le dossier principal du cabinet est introuvable :\n" + root_)) << box.text.toStdString();
        EXPECT_FALSE(QFileInfo::exists(root_));
        EXPECT_TRUE(filing::load_clients_map().empty());
        EXPECT_FALSE(marked("Facture PDF"));

        filing::etape5_ocr_pdfs(root_ + "/DUPONT/Bail/PDF");
        EXPECT_TRUE(lastBox().text.startsWith("Le dossier principal du cabinet est introuvable")) << lastBox().text.toStdString();

        const CliRun r = cli({"file", idOf("Facture PDF"), "--client", "DUPONT", "--case", "Bail"});
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(r.err.contains("Le dossier principal du cabinet est introuvable")) << r.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(root_));
    }

    // Filing the same mail again adds nothing identical; a name typed in "Renommer…" is
    // honoured even when the bytes match a file already there.
    void filingAgainAddsNothingIdentical()
    {
        fileMail("Facture PDF", 1);
        const auto again = fileMail("Meme facture", 1);
        EXPECT_TRUE(again.text.contains("- Documents copiés : 0\n- Déjà présente : Facture.pdf\n")) << again.text.toStdString();
        EXPECT_EQ(files(caseDir() + "/ORIG"), QStringList{"Facture.pdf"});
        EXPECT_EQ(files(caseDir() + "/mail_source"), (QStringList{"mail.pdf", "mail_2.pdf"}));   // two mails, two pages
        fileMail("Meme facture", 1);
        EXPECT_EQ(files(caseDir() + "/mail_source"), (QStringList{"mail.pdf", "mail_2.pdf"}));

        selectAll(1, [](filing::AttachmentSelectionDialog* s) { s->renameTicked(); });
        dialogs_.answerText(QString("Contrat signé"));
        classify();
        filing::RangerPjInput in;
        in.currentMail = mails_.at("Meme facture");
        filing::ranger_pieces_jointes(in);
        EXPECT_EQ(files(caseDir() + "/ORIG"), (QStringList{"Contrat signé.pdf", "Facture.pdf"}));
        EXPECT_TRUE(lastBox().text.contains("- Documents copiés : 1\n")) << lastBox().text.toStdString();
    }

    // What scripts read: "file" exits 3 when part of the mail could not be filed (the
    // errors on stderr and in the JSON), and "ocr" never says ✅ over a failure.
    void exitCodesScriptsCanTrust()
    {
        fakeSoffice("kill -SEGV $$");
        const CliRun part = cli({"file", idOf("Deux pieces"), "--client", "DUPONT", "--case", "Bail", "--no-ocr"});
        EXPECT_EQ(part.code, 3) << part.err.toStdString();
        EXPECT_TRUE(part.err.contains("Rangement incomplet")) << part.err.toStdString();
        const QStringList errors = strings(part.json().value("errors"));
        ASSERT_EQ(errors.size(), 1) << part.out.toStdString();
        EXPECT_TRUE(errors[0].startsWith("Avenant.docx : pas de PDF")) << errors[0].toStdString();
        EXPECT_FALSE(marked("Deux pieces"));
        const CliRun whole = cli({"file", idOf("Facture PDF"), "--client", "DUPONT", "--case", "Bail", "--no-ocr"});
        EXPECT_EQ(whole.code, 0) << whole.err.toStdString();

        const QString bad = home() + "/OcrBad";
        writeFile(bad + "/casse.pdf", "%PDF-1.4 rien de lisible");
        const CliRun failed = cli({"ocr", bad});
        EXPECT_EQ(failed.code, 1);
        EXPECT_FALSE(failed.out.contains("✅")) << failed.out.toStdString();
        EXPECT_TRUE(failed.out.startsWith("OCR échoué ❌")) << failed.out.toStdString();
        writeFile(bad + "/bon.pdf", test::makeTextPdf("Bon", 1));
        const CliRun mixed = cli({"ocr", bad});
        EXPECT_EQ(mixed.code, 3);
        EXPECT_TRUE(mixed.out.startsWith("OCR incomplet ⚠️")) << mixed.out.toStdString();
    }

protected:
    static test::Dovecot* server_;
    QString root_;
    QJsonObject config_;
    std::map<QString, MailRecord> mails_;
    test::ScriptedDialogs dialogs_;
};
test::Dovecot* FaultsTest::server_ = nullptr;

struct Row {
    const char* name;
    void (FaultsTest::*run)();
};

class FaultsTable : public FaultsTest, public ::testing::WithParamInterface<Row> {};

TEST_P(FaultsTable, Case) { (this->*GetParam().run)(); }

INSTANTIATE_TEST_SUITE_P(
    Issue, FaultsTable,
    ::testing::Values(Row{"PdfBelongsToItsSource", &FaultsTest::pdfBelongsToItsSource},
                      Row{"TwoFoldersShareNoOcrOutput", &FaultsTest::twoFoldersShareNoOcrOutput},
                      Row{"LibreOfficeFailureIsNoSuccess", &FaultsTest::libreOfficeFailureIsNoSuccess},
                      Row{"SeveralMailsEachKeepTheirRecord", &FaultsTest::severalMailsEachKeepTheirRecord},
                      Row{"DeepNestingIsReadOrReported", &FaultsTest::deepNestingIsReadOrReported},
                      Row{"EmptyAttachmentIsListedAndFiled", &FaultsTest::emptyAttachmentIsListedAndFiled},
                      Row{"OutlookAndProtectedFilesKeptAndSaid", &FaultsTest::outlookAndProtectedFilesKeptAndSaid},
                      Row{"NamesEveryShareAccepts", &FaultsTest::namesEveryShareAccepts},
                      Row{"MissingMainFolderIsSaid", &FaultsTest::missingMainFolderIsSaid},
                      Row{"FilingAgainAddsNothingIdentical", &FaultsTest::filingAgainAddsNothingIdentical},
                      Row{"ExitCodesScriptsCanTrust", &FaultsTest::exitCodesScriptsCanTrust}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
