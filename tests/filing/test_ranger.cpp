// "Ranger PJ" end to end: mails read from a private Dovecot through the IMAP backend,
// the selection and classification windows driven, the case folder checked on disk.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <gtest/gtest.h>
#include <vips/vips8>
#include <zip.h>

#include "core/actions.h"
#include "core/app_state.h"
#include "core/config.h"
#include "app/wiring.h"
#include "filing/attachment_selection_dialog.h"
#include "filing/classification_dialog.h"
#include "filing/filed_marks.h"
#include "filing/ranger_pj.h"
#include "engines/text_typeset.h"
#include "mail/mail_backend.h"
#include "mail/mail_source.h"
#include "mail/secrets_store.h"
#include "maillist/list_view.h"
#include "maillist/mail_list.h"
#include "support/dovecot.h"
#include "support/fixtures.h"
#include "support/office_fixtures.h"
#include "support/pdf_fixtures.h"
#include "support/scripted_dialogs.h"

using namespace brv;
using mail::AttachmentRecord;
using mail::MailRecord;

namespace {

const QString kTitle = QStringLiteral("📂 Ranger PJ");

using test::docxBytes;
using test::zipBytes;

QByteArray xlsxBytes()
{
    return zipBytes({{"[Content_Types].xml", "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
                     {"xl/workbook.xml", "<?xml version=\"1.0\"?><workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"/>"}});
}

QByteArray rotatedJpeg()
{
    vips::VImage img = (vips::VImage::black(300, 100, vips::VImage::option()->set("bands", 3)) + 90).cast(VIPS_FORMAT_UCHAR).copy();
    img.set("orientation", 6);
    VipsBlob* blob = img.jpegsave_buffer();
    size_t len = 0;
    const char* d = static_cast<const char*>(vips_blob_get(blob, &len));
    QByteArray out(d, qsizetype(len));
    vips_area_unref(VIPS_AREA(blob));
    return out;
}

struct Part {
    QString name, type;
    QByteArray bytes;
};

QByteArray message(const QString& from, const QString& subject, const QString& body, const std::vector<Part>& parts, int n)
{
    QByteArray m;
    m += "From: " + from.toUtf8() + "\r\nTo: cabinet@example.test\r\nSubject: " + subject.toUtf8() +
         "\r\nDate: Mon, 14 Dec 2026 10:0" + QByteArray::number(n) + ":00 +0100\r\nMessage-ID: <m" + QByteArray::number(n) +
         "@example.test>\r\nMIME-Version: 1.0\r\n";
    if (parts.empty())
        return m + "Content-Type: text/plain; charset=utf-8\r\n\r\n" + body.toUtf8() + "\r\n";
    m += "Content-Type: multipart/mixed; boundary=\"BND\"\r\n\r\n--BND\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
         body.toUtf8() + "\r\n";
    for (const Part& p : parts) {
        m += "--BND\r\nContent-Type: " + p.type.toUtf8() + "; name=\"" + p.name.toUtf8() +
             "\"\r\nContent-Disposition: attachment; filename=\"" + p.name.toUtf8() +
             "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
        const QByteArray b64 = p.bytes.toBase64();
        for (int i = 0; i < b64.size(); i += 76)
            m += b64.mid(i, 76) + "\r\n";
    }
    return m + "--BND--\r\n";
}

bool hasLabelColour(QWidget* w, const QString& colour)
{
    if (!w)
        return false;
    for (auto* l : w->findChildren<QLabel*>())
        if (l->palette().color(QPalette::WindowText).name() == colour)
            return true;
    return false;
}

class RangerTest : public test::PrivateHomeTest {
protected:
    static void SetUpTestSuite()
    {
        QString why;
        if (!test::Dovecot::available(&why))
            return;
        const QString dupont = QStringLiteral("Jean Dupont <jean@dupont.test>");
        const QString martin = QStringLiteral("Claire Martin <claire@martin.test>");
        test::DovecotOptions o;
        o.messages = {
            {"1.eml", message(dupont, "Pieces du bail", "Veuillez trouver les pieces.",
                              {{"Bail signe.pdf", "application/pdf", test::makeTextPdf("Bail", 2)},
                               {"Avenant.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                                docxBytes("Avenant au bail commercial")},
                               {"photo.jpg", "image/jpeg", rotatedJpeg()}},
                              1)},
            {"2.eml", message(dupont, "Sans piece jointe", "Simple message.", {}, 2)},
            {"3.eml", message(dupont, "Tableau", "Le tableau.",
                              {{"comptes.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", xlsxBytes()}}, 3)},
            {"4.eml", message(martin, "Premier envoi", "Un.",
                              {{"a.pdf", "application/pdf", test::makeTextPdf("A", 1)}, {"b.rtf", "application/rtf", "{\\rtf1\\ansi Note B}"}}, 4)},
            {"5.eml", message(martin, "Second envoi", "Deux.",
                              {{"c.pdf", "application/pdf", test::makeTextPdf("C", 1)}, {"d.rtf", "application/rtf", "{\\rtf1\\ansi Note D}"}}, 5)},
        };
        server_ = new test::Dovecot(o);
    }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override
    {
        PrivateHomeTest::SetUp();
        if (!server_ || !server_->ok())
            GTEST_SKIP() << "Dovecot not available" << (server_ ? server_->error().toStdString() : std::string());
        root_ = home() + "/Cabinet";
        QDir().mkpath(root_ + "/DUPONT/Bail");
        QDir().mkpath(root_ + "/MARTIN/Divorce");
        QJsonObject c;
        c["mail_provider"] = "imap";
        c["imap_host"] = "127.0.0.1";
        c["imap_port"] = server_->port();
        c["imap_ssl"] = false;
        c["imap_user"] = server_->user();
        c["dossier_racine_pj"] = root_;
        c["libreoffice_ok"] = true;
        c["libreoffice_path"] = "/usr/bin/soffice";
        core::_save_user_config(c);
        core::appState().MAIL_PROVIDER = "imap";
        core::appState().dossier_racine_pj = root_;
        mail::set_password(mail::imap_secret_account(server_->user(), QStringLiteral("127.0.0.1"), server_->port()),
                           server_->password());
        for (auto& m : mail::get_last_emails(20).mails)
            mails_[m.subject] = m;
        ASSERT_EQ(mails_.size(), 5u);
    }

    // The selection window: tick the given rows (all when empty), then confirm.
    void selectRows(std::vector<int> rows, int expectedCount)
    {
        dialogs_.answerExec([rows, expectedCount](QDialog* d) {
            auto* s = qobject_cast<filing::AttachmentSelectionDialog*>(d);
            EXPECT_NE(s, nullptr);
            if (!s)
                return int(QDialog::Rejected);
            EXPECT_EQ(s->windowTitle(), QStringLiteral("📎 Sélection des pièces jointes"));
            EXPECT_EQ(s->count(), expectedCount);
            for (int i = 0; i < s->count(); ++i)
                EXPECT_FALSE(s->box(i)->isChecked());
            if (rows.empty())
                s->button(QStringLiteral("Tout cocher"))->click();
            for (int r : rows)
                s->box(r)->setChecked(true);
            s->button(QStringLiteral("Ranger la sélection ✅"))->click();
            return s->result();
        });
    }
    void classify(const QString& client, const QString& dossier)
    {
        dialogs_.answerExec([client, dossier](QDialog* d) {
            auto* c = qobject_cast<filing::ClassificationDialog*>(d);
            EXPECT_NE(c, nullptr);
            if (!c)
                return int(QDialog::Rejected);
            c->chooseClient(client);
            c->chooseDossier(dossier);
            c->confirm();
            return c->result() == QDialog::Accepted ? int(QDialog::Accepted) : int(QDialog::Rejected);
        });
    }
    std::vector<test::ScriptedDialogs::Call> boxes() const
    {
        std::vector<test::ScriptedDialogs::Call> out;
        for (const auto& c : dialogs_.calls())
            if (c.kind == "info" || c.kind == "warning" || c.kind == "error")
                out.push_back(c);
        return out;
    }
    QStringList files(const QString& dir) const
    {
        QStringList l = QDir(dir).entryList(QDir::Files);
        l.sort();
        return l;
    }
    filing::RangerPjInput single(const QString& subject, int position = 0)
    {
        filing::RangerPjInput in;
        in.currentMail = mails_.at(subject);
        in.position = position;
        in.refreshRow = [this](int i, const MailRecord& m) { refreshed_.emplace_back(i, m.subject); };
        return in;
    }

    static test::Dovecot* server_;
    QString root_;
    std::map<QString, MailRecord> mails_;
    std::vector<std::pair<int, QString>> refreshed_;
    test::ScriptedDialogs dialogs_;
};
test::Dovecot* RangerTest::server_ = nullptr;

TEST_F(RangerTest, MailWithPdfDocxAndRotatedJpegThroughTheButton)
{
    // Through the window's wiring: list state, the card panel, the named action.
    QWidget window;
    maillist::resetListState();
    maillist::resetListUi();
    auto* panel = maillist::build_cards_panel(&window);
    Q_UNUSED(panel);
    maillist::listState().mails_affiches = {mails_.at("Sans piece jointe"), mails_.at("Pieces du bail")};
    maillist::listState().current = 1;
    maillist::render_mail_list_ui(maillist::listState().mails_affiches);
    app::register_filing_actions(&window);

    selectRows({}, 3);
    classify("DUPONT", "Bail");
    ASSERT_TRUE(core::actions().trigger(QString::fromLatin1(core::action::ranger_pieces_jointes)));

    const QString dossier = root_ + "/DUPONT/Bail";
    EXPECT_EQ(files(dossier + "/ORIG"), (QStringList{"Avenant.docx", "Bail signe.pdf", "photo.jpg"}));
    EXPECT_EQ(files(dossier + "/PDF"), (QStringList{"Avenant.pdf", "Bail signe.pdf", "photo.pdf"}));
    EXPECT_EQ(files(dossier + "/mail_source"), QStringList{"mail.pdf"});
    EXPECT_EQ(test::pdfInfoPages(dossier + "/PDF/Bail signe.pdf"), 2);
    EXPECT_EQ(test::pdfInfoPages(dossier + "/PDF/Avenant.pdf"), 1);
    EXPECT_EQ(test::pdfInfoPages(dossier + "/PDF/photo.pdf"), 1);
    EXPECT_TRUE(test::pdfPageTexts(dossier + "/PDF/Avenant.pdf").join(" ").contains("Avenant au bail commercial"));

    const auto b = boxes();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].title, kTitle);
    EXPECT_EQ(b[0].text, QStringLiteral("Rangement terminé ✅\n\n- Documents copiés : 3\n- PDF générés : 3\n\n"
                                        "Les originaux sont dans ORIG/, les PDF dans PDF/."));
    const QJsonArray marks = core::_load_user_config().value("pj_ranged_ids").toArray();
    ASSERT_EQ(marks.size(), 1);
    EXPECT_EQ(marks[0].toString(), filing::_mail_unique_id(mails_.at("Pieces du bail")));
    EXPECT_TRUE(hasLabelColour(maillist::card_widget(1), "#006400"));
    EXPECT_FALSE(hasLabelColour(maillist::card_widget(0), "#006400"));
    maillist::resetListUi();
    maillist::resetListState();
}

TEST_F(RangerTest, RenamedImageKeepsItsContentExtension)
{
    dialogs_.answerExec([](QDialog* d) {
        auto* s = qobject_cast<filing::AttachmentSelectionDialog*>(d);
        s->box(2)->setChecked(true);
        s->renameTicked();
        EXPECT_EQ(s->box(2)->text(), "contrat.pdf");
        s->button(QStringLiteral("Ranger la sélection ✅"))->click();
        return s->result();
    });
    dialogs_.answerText(QString("contrat.pdf"));   // the rename prompt inside the window
    classify("DUPONT", "Bail");
    filing::ranger_pieces_jointes(single("Pieces du bail"));
    const QString dossier = root_ + "/DUPONT/Bail";
    EXPECT_EQ(files(dossier + "/ORIG"), QStringList{"contrat.jpg"});
    EXPECT_EQ(files(dossier + "/PDF"), QStringList{"contrat.pdf"});
    // Upright: the 300 x 100 picture tagged "turn 90°" is 100 pt wide, 300 pt high.
    QProcess p;
    p.start("pdfinfo", {dossier + "/PDF/contrat.pdf"});
    p.waitForFinished();
    EXPECT_TRUE(QString::fromUtf8(p.readAllStandardOutput()).contains(QRegularExpression("Page size:\\s+100 x 300 pts")));
    EXPECT_TRUE(filing::is_pj_ranged(mails_.at("Pieces du bail")));
}

TEST_F(RangerTest, MailWithoutAttachmentsSavesTheMailText)
{
    classify("DUPONT", "Bail");
    filing::ranger_pieces_jointes(single("Sans piece jointe", 4));
    const QString src = root_ + "/DUPONT/Bail/mail_source";
    EXPECT_EQ(files(src), QStringList{"mail.pdf"});
    const auto b = boxes();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].title, kTitle);
    EXPECT_EQ(b[0].text, "Rangement terminé ✅\n\nMail source sauvegardé :\n- " + src + "/mail.pdf\n- " + src +
                             "/mail.eml (si disponible)");
    EXPECT_TRUE(filing::is_pj_ranged(mails_.at("Sans piece jointe")));
    EXPECT_EQ(refreshed_, (std::vector<std::pair<int, QString>>{{4, "Sans piece jointe"}}));
    EXPECT_TRUE(dialogs_.callsOf("exec").size() == 1u);   // no selection window

    // Filed again into the same case: the identical mail text is not written twice, and the
    // summary names the one already there.
    classify("DUPONT", "Bail");
    filing::ranger_pieces_jointes(single("Sans piece jointe", 4));
    EXPECT_EQ(files(src), QStringList{"mail.pdf"});
    const auto b2 = boxes();
    ASSERT_EQ(b2.size(), 2u);
    EXPECT_EQ(b2[1].text, "Rangement terminé ✅\n\nMail source sauvegardé :\n- " + src + "/mail.pdf (déjà présent, identique)\n- " +
                              src + "/mail.eml (si disponible)");
}

// A spreadsheet that LibreOffice cannot read (an empty workbook): stored as .xlsx, no PDF,
// the failed conversion named, no mark.
TEST_F(RangerTest, UnconvertibleSpreadsheetGivesNoPdfAndNoMark)
{
    selectRows({0}, 1);
    classify("DUPONT", "Bail");
    filing::ranger_pieces_jointes(single("Tableau"));
    EXPECT_EQ(files(root_ + "/DUPONT/Bail/ORIG"), QStringList{"comptes.xlsx"});
    EXPECT_TRUE(files(root_ + "/DUPONT/Bail/PDF").isEmpty());
    const auto b = boxes();
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(b.back().title, kTitle);
    EXPECT_EQ(b.back().kind, "warning");
    EXPECT_TRUE(b.back().text.startsWith(QStringLiteral("Rangement incomplet ⚠️\n\n- Documents copiés : 1\n- PDF générés : 0\n")))
        << b.back().text.toStdString();
    EXPECT_TRUE(b.back().text.contains(QStringLiteral("Non enregistré :\n- comptes.xlsx : pas de PDF (LibreOffice n'a pas produit de PDF)")))
        << b.back().text.toStdString();
    EXPECT_FALSE(filing::is_pj_ranged(mails_.at("Tableau")));
    EXPECT_TRUE(refreshed_.empty());
}

// Filed again: nothing copied twice, the summary says what was already there.
TEST_F(RangerTest, FilingAgainAddsNoIdenticalCopy)
{
    for (int round = 0; round < 2; ++round) {
        selectRows({}, 3);
        classify("DUPONT", "Bail");
        filing::ranger_pieces_jointes(single("Pieces du bail"));
    }
    const QString dossier = root_ + "/DUPONT/Bail";
    EXPECT_EQ(files(dossier + "/ORIG"), (QStringList{"Avenant.docx", "Bail signe.pdf", "photo.jpg"}));
    EXPECT_EQ(files(dossier + "/PDF"), (QStringList{"Avenant.pdf", "Bail signe.pdf", "photo.pdf"}));
    const auto b = boxes();
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[1].kind, "info");
    EXPECT_EQ(b[1].text, QStringLiteral("Rangement terminé ✅\n\n- Documents copiés : 0\n- Déjà présente : Bail signe.pdf\n"
                                        "- Déjà présente : Avenant.docx\n- Déjà présente : photo.jpg\n"
                                        "- PDF générés : 3\n\nLes originaux sont dans ORIG/, les PDF dans PDF/."));
    EXPECT_TRUE(filing::is_pj_ranged(mails_.at("Pieces du bail")));
}

// A mail text that cannot be written is no success: told in the summary, no filed mark.
TEST_F(RangerTest, UnwritableMailTextIsReportedAndNotMarked)
{
    const QString src = root_ + "/DUPONT/Bail/mail_source";
    QFile blocker(src);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    classify("DUPONT", "Bail");
    filing::ranger_pieces_jointes(single("Sans piece jointe", 4));
    selectRows({}, 3);
    classify("DUPONT", "Bail");
    filing::ranger_pieces_jointes(single("Pieces du bail", 1));

    const auto b = boxes();
    ASSERT_EQ(b.size(), 2u);
    const QString why = "mail.pdf : impossible de créer le dossier " + src;
    EXPECT_EQ(b[0].kind, "warning");
    EXPECT_TRUE(b[0].text.startsWith("Rangement incomplet ⚠️\n\nLe mail source n'a pas pu être enregistré :\n- " + why))
        << b[0].text.toStdString();
    EXPECT_EQ(b[1].kind, "warning");
    EXPECT_TRUE(b[1].text.startsWith(QStringLiteral("Rangement incomplet ⚠️\n\n- Documents copiés : 3\n- PDF générés : 3\n\n"
                                                     "Les originaux sont dans ORIG/, les PDF dans PDF/.\n\nNon enregistré :\n- ") + why))
        << b[1].text.toStdString();
    EXPECT_FALSE(b[1].text.contains("Rangement terminé"));
    EXPECT_FALSE(filing::is_pj_ranged(mails_.at("Sans piece jointe")));
    EXPECT_FALSE(filing::is_pj_ranged(mails_.at("Pieces du bail")));
    EXPECT_TRUE(refreshed_.empty());
}

TEST_F(RangerTest, TwoCheckedMailsOfOneSenderEachKeepTheirRecord)
{
    filing::RangerPjInput in;
    in.checkedCount = 2;
    in.checkedMails = {mails_.at("Premier envoi"), mails_.at("Second envoi")};
    in.refreshRow = [this](int i, const MailRecord& m) { refreshed_.emplace_back(i, m.subject); };
    in.positionOf = [](const MailRecord& m) -> std::optional<int> { return m.subject == "Premier envoi" ? 7 : 8; };
    selectRows({}, 4);
    classify("MARTIN", "Divorce");
    filing::ranger_pieces_jointes(in);

    // Each checked mail keeps its own mail text page; both are filed whole and turn green.
    const QString dossier = root_ + "/MARTIN/Divorce";
    EXPECT_EQ(files(dossier + "/ORIG"), (QStringList{"a.pdf", "b.rtf", "c.pdf", "d.rtf"}));
    EXPECT_EQ(files(dossier + "/PDF"), (QStringList{"a.pdf", "b.pdf", "c.pdf", "d.pdf"}));
    EXPECT_EQ(files(dossier + "/mail_source"), (QStringList{"mail.pdf", "mail_2.pdf"}));
    EXPECT_TRUE(test::pdfPageTexts(dossier + "/mail_source/mail.pdf").join(" ").contains("Premier envoi"));
    EXPECT_TRUE(test::pdfPageTexts(dossier + "/mail_source/mail_2.pdf").join(" ").contains("Second envoi"));
    const auto b = boxes();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].text, QStringLiteral("Rangement terminé ✅\n\n- Mails cochés : 2\n- Documents copiés : 4\n- PDF générés : 4\n\n"
                                        "Les originaux sont dans ORIG/, les PDF dans PDF/."));
    EXPECT_TRUE(filing::is_pj_ranged(mails_.at("Premier envoi")));
    EXPECT_TRUE(filing::is_pj_ranged(mails_.at("Second envoi")));
    EXPECT_EQ(refreshed_, (std::vector<std::pair<int, QString>>{{7, "Premier envoi"}, {8, "Second envoi"}}));
}

TEST_F(RangerTest, NothingTickedOrNoMail)
{
    // Nothing ticked: no classification window, nothing on disk.
    dialogs_.answerExec([](QDialog* d) {
        auto* s = qobject_cast<filing::AttachmentSelectionDialog*>(d);
        s->button(QStringLiteral("Ranger la sélection ✅"))->click();
        return s->result();
    });
    filing::ranger_pieces_jointes(single("Pieces du bail"));
    // Cancelled after ticking.
    dialogs_.answerExec([](QDialog* d) {
        auto* s = qobject_cast<filing::AttachmentSelectionDialog*>(d);
        s->button(QStringLiteral("Tout cocher"))->click();
        s->button(QStringLiteral("Annuler"))->click();
        return s->result();
    });
    filing::ranger_pieces_jointes(single("Pieces du bail"));
    filing::ranger_pieces_jointes(filing::RangerPjInput{});
    filing::RangerPjInput checkedButGone;
    checkedButGone.checkedCount = 1;
    filing::ranger_pieces_jointes(checkedButGone);
    filing::RangerPjInput noAttachments;
    noAttachments.checkedCount = 1;
    noAttachments.checkedMails = {mails_.at("Sans piece jointe")};
    filing::ranger_pieces_jointes(noAttachments);

    QStringList texts;
    for (const auto& c : boxes()) {
        EXPECT_EQ(c.title, kTitle);
        texts << c.text;
    }
    EXPECT_EQ(texts, (QStringList{"Aucune pièce jointe sélectionnée. Rien à faire.", "Aucune pièce jointe sélectionnée. Rien à faire.",
                                  "Sélectionne d'abord un mail.", "Sélectionne d'abord un mail.",
                                  "Aucune pièce jointe à ranger dans les mails sélectionnés."}));
    EXPECT_EQ(dialogs_.callsOf("exec").size(), 2u);
    EXPECT_FALSE(QFileInfo::exists(root_ + "/DUPONT/Bail/ORIG"));
    EXPECT_FALSE(QFileInfo::exists(root_ + "/DUPONT/Bail/mail_source"));
}

// ---- the selection window on its own -------------------------------------------------

TEST(SafeAttachmentName, Rules)
{
    const std::pair<QString, QString> cases[] = {
        {"rapport.pdf", "rapport.pdf"},
        {"", "piece_jointe"},
        {"dossier/sous/scan.jpg", "scan.jpg"},
        {QString("a") + QChar(0) + "b.txt", "ab.txt"},
        {"   ", "piece_jointe"},
        {"dossier/", "piece_jointe"},
    };
    for (const auto& [in, want] : cases) {
        AttachmentRecord a;
        a.filename = in;
        EXPECT_EQ(filing::_safe_att_filename(a), want) << in.toStdString();
    }
    EXPECT_EQ(filing::renamed_attachment_name("contrat", "scan.jpg"), "contrat.jpg");
    EXPECT_EQ(filing::renamed_attachment_name("  contrat.pdf ", "scan.jpg"), "contrat.pdf");
    EXPECT_EQ(filing::renamed_attachment_name("", "scan.jpg"), "piece_jointe.jpg");
    EXPECT_EQ(filing::renamed_attachment_name("x/y/nom", "sans"), "nom");
    EXPECT_EQ(filing::renamed_attachment_name(".profil", "a.txt"), ".profil.txt");
}

class SelectionDialogTest : public test::PrivateHomeTest {
protected:
    test::ScriptedDialogs dialogs_;
};

TEST_F(SelectionDialogTest, RenameTickAllAndResult)
{
    std::vector<AttachmentRecord> atts(3);
    atts[0].filename = "scan.jpg";
    atts[0].data = QByteArray("jpeg");
    atts[1].filename = "contrat.docx";
    atts[1].data = QByteArray("docx");
    atts[2].filename = "c:/x/notes.txt";
    atts[2].data = QByteArray("txt");
    filing::AttachmentSelectionDialog d(nullptr, atts, "m1");
    EXPECT_EQ(d.minimumSize(), QSize(800, 550));

    // Rename needs exactly one ticked box.
    d.renameTicked();
    d.tickAll(true);
    d.renameTicked();
    d.tickAll(false);
    d.box(0)->setChecked(true);
    dialogs_.answerText(QString("contrat"));
    d.renameTicked();
    EXPECT_EQ(d.box(0)->text(), "contrat.jpg");
    dialogs_.answerText(std::nullopt);   // cancelled: unchanged
    d.renameTicked();
    EXPECT_EQ(d.box(0)->text(), "contrat.jpg");
    d.box(2)->setChecked(true);

    const auto sel = d.selection();
    ASSERT_EQ(sel.size(), 2u);
    EXPECT_EQ(sel[0].filename, "contrat.jpg");
    EXPECT_EQ(sel[0].data, QByteArray("jpeg"));
    EXPECT_EQ(sel[1].filename, "notes.txt");

    const auto calls = dialogs_.calls();
    ASSERT_EQ(calls.size(), 4u);
    for (int i : {0, 1}) {
        EXPECT_EQ(calls[i].title, "Renommer");
        EXPECT_EQ(calls[i].text, "Coche exactement une pièce jointe à renommer.");
    }
    EXPECT_EQ(calls[2].kind, "text");
    EXPECT_EQ(calls[2].title, "Renommer");
}

TEST_F(SelectionDialogTest, OpeningAnAttachment)
{
    std::vector<AttachmentRecord> atts(5);
    atts[0].filename = "lettre.txt";
    atts[0].data = QByteArray("Bonjour");
    atts[1].filename = "vide.txt";
    atts[1].data = QByteArray();
    atts[2].filename = "distant.pdf";
    atts[2].attachmentId = "A2";
    auto src = std::make_shared<MailRecord>();
    src->id = "autre";
    atts[3].filename = "creux.pdf";
    atts[3].attachmentId = "A3";
    atts[3]._source_mail = src;
    atts[4].filename = "rien.bin";
    std::vector<std::pair<QString, QString>> asked;
    mail::set_mail_source({.downloadAttachment = [&](const QString& m, const QString& a) {
        asked.emplace_back(m, a);
        return a == "A2" ? QByteArray("%PDF-distant") : QByteArray();
    }});
    filing::AttachmentSelectionDialog d(nullptr, atts, "m1");
    for (int i = 0; i < 5; ++i)
        d.openAttachment(i);
    // A double click on a box opens it too.
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(d.box(0), &dbl);
    mail::set_mail_source({});

    const auto opened = dialogs_.callsOf("open");
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(QFileInfo(opened[2].text).fileName(), "lettre.txt");
    EXPECT_NE(opened[2].text, opened[0].text);   // a new temporary folder per opening
    EXPECT_TRUE(QFileInfo(opened[0].text).fileName() == "lettre.txt");
    EXPECT_TRUE(QFileInfo(opened[0].text).dir().dirName().startsWith("brvmail_pj_"));
    EXPECT_EQ(readFile(opened[0].text), QByteArray("Bonjour"));
    EXPECT_EQ(readFile(opened[1].text), QByteArray("%PDF-distant"));
    EXPECT_EQ(asked, (std::vector<std::pair<QString, QString>>{{"m1", "A2"}, {"autre", "A3"}}));
    QStringList errors;
    for (const auto& c : dialogs_.callsOf("error"))
        errors << c.title + " / " + c.text;
    EXPECT_EQ(errors, (QStringList{"Ouvrir / Pièce jointe vide ou illisible.",
                                   "Ouvrir / Pièce jointe indisponible (données vides après téléchargement).",
                                   "Ouvrir / Pièce jointe indisponible (pas de données)."}));
}

}  // namespace
