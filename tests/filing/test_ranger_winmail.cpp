// "Ranger PJ" on a mail whose documents are inside Outlook's winmail.dat: the selection
// window offers the files inside, never the winmail.dat itself, which the case keeps in
// mail_source; a damaged winmail.dat is offered, kept in ORIG and named in the summary.
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QPushButton>
#include <gtest/gtest.h>

#include "filing/attachment_selection_dialog.h"
#include "filing/case_folder_fixture.h"
#include "filing/filed_marks.h"
#include "filing/ranger_pj.h"
#include "mail/mime/mime_record.h"
#include "support/pdf_fixtures.h"
#include "support/tnef_writer.h"

using namespace brv;
using test::TnefProps;
using test::TnefWriter;

namespace {

QByteArray outlookMail(const QByteArray& tnef)
{
    QByteArray m = "From: Jean Dupont <jean@dupont.fr>\r\nSubject: Contrat\r\nDate: Mon, 14 Dec 2026 10:00:00 +0100\r\n"
                   "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"B\"\r\n\r\n"
                   "--B\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nVoir le contrat.\r\n"
                   "--B\r\nContent-Type: application/ms-tnef; name=\"winmail.dat\"\r\nContent-Disposition: attachment; "
                   "filename=\"winmail.dat\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                   tnef.toBase64() + "\r\n--B--\r\n";
    return m;
}

class RangerWinmailTest : public test::CaseFolderTest {
protected:
    // The selection window: its shown names, then every box ticked and confirmed.
    void tickAll(QStringList* shown)
    {
        dialogs_.answerExec([shown](QDialog* d) {
            auto* s = qobject_cast<filing::AttachmentSelectionDialog*>(d);
            for (int i = 0; s && i < s->count(); ++i)
                *shown << s->shownName(i);
            if (!s)
                return int(QDialog::Rejected);
            s->button(QStringLiteral("Tout cocher"))->click();
            s->button(QStringLiteral("Ranger la sélection ✅"))->click();
            return s->result();
        });
    }
    QStringList files(const QString& sub) const { return QDir(caseDir() + "/" + sub).entryList(QDir::Files, QDir::Name); }
    test::ScriptedDialogs dialogs_;
};

TEST_F(RangerWinmailTest, TheFilesInsideAreOfferedAndTheWinmailIsKept)
{
    const QByteArray tnef = TnefWriter()
                                .messageClass("IPM.Microsoft Mail.Note")
                                .attachment("CONTRA~1.PDF", test::makeTextPdf("Contrat", 1),
                                            TnefProps().unicode(TnefProps::PR_ATTACH_LONG_FILENAME, "contrat_signe.pdf"))
                                .attachment("annexe.pdf", test::makeTextPdf("Annexe", 1))
                                .bytes();
    filing::RangerPjInput in;
    in.currentMail = mail::mime::message_to_record("imap:a:1:7", outlookMail(tnef));
    QStringList shown;
    tickAll(&shown);
    classifyTo(dialogs_);
    filing::ranger_pieces_jointes(in);

    EXPECT_EQ(shown, (QStringList{"contrat_signe.pdf", "annexe.pdf"}));
    EXPECT_EQ(files("ORIG"), (QStringList{"annexe.pdf", "contrat_signe.pdf"}));
    EXPECT_EQ(files("PDF"), (QStringList{"annexe.pdf", "contrat_signe.pdf"}));
    EXPECT_EQ(files("mail_source"), (QStringList{"mail.pdf", "winmail.dat"}));
    EXPECT_EQ(readFile(caseDir() + "/mail_source/winmail.dat"), tnef);
    const auto infos = dialogs_.callsOf("info");
    ASSERT_FALSE(infos.empty());
    EXPECT_TRUE(infos.back().text.startsWith(QStringLiteral("Rangement terminé ✅"))) << infos.back().text.toStdString();
    EXPECT_TRUE(filing::is_pj_ranged(*in.currentMail));
}

TEST_F(RangerWinmailTest, ADamagedWinmailIsKeptInOrigAndNamed)
{
    const QByteArray tnef = TnefWriter().attachment("contrat.pdf", test::makeTextPdf("Contrat", 1)).bytes();
    const QByteArray cut = tnef.left(tnef.size() / 2);
    filing::RangerPjInput in;
    in.currentMail = mail::mime::message_to_record("imap:a:1:8", outlookMail(cut));
    QStringList shown;
    tickAll(&shown);
    classifyTo(dialogs_);
    filing::ranger_pieces_jointes(in);

    EXPECT_EQ(shown, QStringList{"winmail.dat"});
    EXPECT_EQ(files("ORIG"), QStringList{"winmail.dat"});
    EXPECT_EQ(readFile(caseDir() + "/ORIG/winmail.dat"), cut);
    EXPECT_EQ(files("mail_source"), QStringList{"mail.pdf"});
    const auto warnings = dialogs_.callsOf("warning");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].text.contains(QString::fromUtf8("winmail.dat illisible : données tronquées à l'octet ")))
        << warnings[0].text.toStdString();
    EXPECT_FALSE(filing::is_pj_ranged(*in.currentMail));
}

}  // namespace
