// Mail unique id, filed marks, temporary attachment folders and file opening.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <utime.h>

#include "core/config.h"
#include "filing/file_open.h"
#include "filing/filed_marks.h"
#include "support/fixtures.h"
#include "support/scripted_dialogs.h"

using namespace brv;
using brv::test::PrivateHomeTest;
using brv::test::ScriptedDialogs;

namespace {

class FiledMarksTest : public PrivateHomeTest {};

mail::MailRecord mailWith(const QString& id, const QMap<QString, QString>& extra = {})
{
    mail::MailRecord m;
    m.id = id;
    m.extra = extra;
    m.from = QStringLiteral("Jean Dupont <jean@example.fr>");
    m.subject = QStringLiteral("Pièces");
    m.date = QStringLiteral("Tue, 3 Jun 2025 10:00:00 +0200");
    return m;
}

TEST_F(FiledMarksTest, UniqueIdTable)
{
    EXPECT_EQ(filing::_mail_unique_id(mailWith(QStringLiteral(" 42 "))), QStringLiteral("gmail:42"));
    EXPECT_EQ(filing::_mail_unique_id(mailWith({}, {{QStringLiteral("Message-ID"), QStringLiteral(" <a@b> ")}})),
              QStringLiteral("msgid:<a@b>"));
    EXPECT_EQ(filing::_mail_unique_id(mailWith({}, {{QStringLiteral("message_id"), QStringLiteral("  ")},
                                                     {QStringLiteral("UID"), QStringLiteral("17")}})),
              QStringLiteral("uid:17"));

    // Fallback: "fb:" and 16 hex digits of the SHA-1 of the lower-cased, trimmed fields.
    const QString fb = filing::_mail_unique_id(mailWith({}));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^fb:[0-9a-f]{16}$")).match(fb).hasMatch()) << fb.toStdString();
    // sha1("jean dupont <jean@example.fr>||pièces||tue, 3 jun 2025 10:00:00 +0200")
    mail::MailRecord upper = mailWith({});
    upper.from = QStringLiteral("  JEAN DUPONT <JEAN@EXAMPLE.FR> ");
    EXPECT_EQ(filing::_mail_unique_id(upper), fb);
    EXPECT_EQ(fb, QStringLiteral("fb:") + QString::fromLatin1(
                      QCryptographicHash::hash(QStringLiteral("jean dupont <jean@example.fr>||pièces||tue, 3 jun 2025 "
                                                              "10:00:00 +0200")
                                                   .toUtf8(),
                                               QCryptographicHash::Sha1)
                          .toHex()
                          .left(16)));

    mail::MailRecord blank;
    blank.from = QStringLiteral("  ");
    EXPECT_EQ(filing::_mail_unique_id(blank), QString());
}

TEST_F(FiledMarksTest, MarksStayUniqueAndSorted)
{
    writeFile(configPath(), R"({"mail_provider": "imap", "pj_ranged_ids": "not an array"})");
    EXPECT_TRUE(filing::_get_pj_ranged_set().isEmpty());
    filing::_mark_pj_ranged(mailWith(QStringLiteral("b")));
    EXPECT_EQ(core::_load_user_config().value("pj_ranged_ids").toArray(), QJsonArray({"gmail:b"}));
    filing::_mark_pj_ranged(mailWith(QStringLiteral("a")));
    filing::_mark_pj_ranged(mailWith(QStringLiteral("b")));
    const QJsonObject cfg = core::_load_user_config();
    EXPECT_EQ(cfg.value("pj_ranged_ids").toArray(), QJsonArray({"gmail:a", "gmail:b"}));
    EXPECT_EQ(cfg.value("mail_provider").toString(), "imap");
    EXPECT_TRUE(filing::is_pj_ranged(mailWith(QStringLiteral("a"))));
    EXPECT_FALSE(filing::is_pj_ranged(mailWith(QStringLiteral("c"))));

    // A mail without any id is never marked.
    mail::MailRecord blank;
    filing::_mark_pj_ranged(blank);
    EXPECT_EQ(filing::_get_pj_ranged_set().size(), 2);
}

TEST_F(FiledMarksTest, BlankEntriesAreDroppedAndUnparseableFileIsKept)
{
    writeFile(configPath(), R"({"pj_ranged_ids": ["gmail:1", " ", "", 7]})");
    EXPECT_EQ(filing::_get_pj_ranged_set(), QSet<QString>({"gmail:1", "7"}));
    // Adding a mark keeps every mark already read as one.
    filing::_mark_pj_ranged(mailWith(QStringLiteral("2")));
    EXPECT_EQ(filing::_get_pj_ranged_set(), QSet<QString>({"gmail:1", "gmail:2", "7"}));
    EXPECT_EQ(core::_load_user_config().value("pj_ranged_ids").toArray(), QJsonArray({"7", "gmail:1", "gmail:2"}));
    writeFile(configPath(), "{broken");
    filing::_mark_pj_ranged(mailWith(QStringLiteral("x")));
    EXPECT_EQ(readFile(configPath()), "{broken");
}

void ageFolder(const QString& path, int days)
{
    const time_t t = time(nullptr) - time_t(days) * 86400;
    struct utimbuf b{t, t};
    ASSERT_EQ(utime(QFile::encodeName(path).constData(), &b), 0);
}

TEST_F(FiledMarksTest, OldTemporaryFoldersAreRemoved)
{
    const QString old8 = QDir(tmp()).filePath("brvmail_pj_old8");
    const QString old6 = QDir(tmp()).filePath("brvmail_pj_old6");
    const QString other = QDir(tmp()).filePath("autre_dossier");
    writeFile(old8 + "/a.pdf", "x");
    writeFile(old6 + "/b.pdf", "x");
    writeFile(other + "/c.pdf", "x");
    const QString looseFile = writeFile(QDir(tmp()).filePath("brvmail_pj_fichier"), "x");
    ageFolder(old8, 8);
    ageFolder(old6, 6);
    ageFolder(other, 30);
    ageFolder(looseFile, 30);
    filing::nettoyer_tmp_pj();
    EXPECT_FALSE(QFileInfo::exists(old8));
    EXPECT_TRUE(QFileInfo::exists(old6 + "/b.pdf"));
    EXPECT_TRUE(QFileInfo::exists(other + "/c.pdf"));
    EXPECT_TRUE(QFileInfo::exists(looseFile));

    const QString fresh = filing::_new_tmp_pj_dir();
    EXPECT_TRUE(QFileInfo(fresh).fileName().startsWith("brvmail_pj_"));
    EXPECT_EQ(QFileInfo(fresh).absolutePath(), QDir(tmp()).absolutePath());
}

TEST_F(FiledMarksTest, OpeningGoesThroughTheDialogsAndIgnoresMissingFiles)
{
    ScriptedDialogs dlg;
    filing::_open_file_with_default_app(QDir(tmp()).filePath("absent.pdf"));
    EXPECT_TRUE(dlg.calls().empty());
    writeFile(QDir(tmp()).filePath("doc.pdf"), "%PDF");
    QDir().mkpath(QDir(tmp()).filePath("sub"));
    filing::_open_file_with_default_app(QDir(tmp()).filePath("sub/../doc.pdf"));
    ASSERT_EQ(dlg.callsOf("open").size(), 1u);
    EXPECT_EQ(dlg.callsOf("open")[0].text, QDir::cleanPath(QDir(tmp()).filePath("doc.pdf")));
}

TEST_F(FiledMarksTest, ShownAttachmentNames)
{
    const std::pair<const char*, const char*> cases[] = {
        {"report.pdf", "report.pdf"},   {"/tmp/x/report.pdf", "report.pdf"}, {"C:\\docs\\acte.docx", "acte.docx"},
        {"", "piece_jointe"},           {"  ", "piece_jointe"},              {"..", "piece_jointe"},
        {".", "piece_jointe"},          {"a/..", "piece_jointe"},            {"dir/", "piece_jointe"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(filing::_safe_attachment_name(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
    EXPECT_EQ(filing::_safe_attachment_name(QStringLiteral("a") + QChar(0) + QStringLiteral("b.pdf")), QStringLiteral("ab.pdf"));
}

}  // namespace
