// Attachment and output names too long for the file system are shortened, never lost.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <gtest/gtest.h>

#include "core/app_state.h"
#include "core/errors.h"
#include "core/files.h"
#include "filing/classification_dialog.h"
#include "filing/step3.h"
#include "filing/step5.h"
#include "mail/mail_record.h"
#include "filing/case_folder_fixture.h"
#include "support/fixtures.h"
#include "support/pdf_fixtures.h"
#include "support/scripted_dialogs.h"
#include "toolbox/compress.h"

using namespace brv;
using mail::AttachmentRecord;
using mail::MailRecord;

namespace {

using test::att;

class LongNameTest : public test::CaseFolderTest {};

}  // namespace

TEST(FileNames, TooLongStemsAreCutAtACharacterBoundary)
{
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // 4 bytes, two UTF-16 units
    const core::NameForAttempt name = core::numberedName(QString(100, QChar(0xE9)) + emoji.repeated(20), QStringLiteral(".pdf"));
    for (int attempt : {0, 1, 12}) {
        const QString n = name(attempt);
        EXPECT_LE(n.toUtf8().size(), 255) << attempt;
        EXPECT_FALSE(n.contains(QChar(0xFFFD)));
        EXPECT_TRUE(n.toUtf8().isValidUtf8());
        EXPECT_TRUE(n.startsWith(QString(100, QChar(0xE9))));
    }
    EXPECT_TRUE(name(1).endsWith(QStringLiteral("_2.pdf")));
    // Names that fit are unchanged.
    EXPECT_EQ(core::numberedName(QString(251, 'a'), QStringLiteral(".pdf"))(0), QString(251, 'a') + ".pdf");
}

TEST_F(LongNameTest, AttachmentWithANameTooLongForTheDiskIsStillFiled)
{
    const QString longName = QString::fromUtf8("Conclusions récapitulatives ") + QString(200, QChar(0xE9)) + QStringLiteral(".pdf");
    for (int round = 0; round < 2; ++round) {
        // A different file of the same name each round (an identical one is not copied again).
        const std::vector<AttachmentRecord> atts{att(longName, round == 0 ? "%PDF-1.4 long" : "%PDF-1.4 long, v2")};
        test::ScriptedDialogs dialogs;
        classifyTo(dialogs);
        const auto r = filing::etape3_copie_pj(mailWith(atts), atts, false);
        EXPECT_TRUE(dialogs.callsOf("warning").empty());
        ASSERT_EQ(r.names.size(), 1) << round;
        EXPECT_TRUE(r.names[0].startsWith(QString::fromUtf8("Conclusions récapitulatives ééé")));
        EXPECT_TRUE(r.names[0].endsWith(round == 0 ? QStringLiteral("é.pdf") : QStringLiteral("_2.pdf")));
        EXPECT_EQ(readFile(caseDir() + "/ORIG/" + r.names[0]), round == 0 ? QByteArray("%PDF-1.4 long") : QByteArray("%PDF-1.4 long, v2"));
    }
}

TEST_F(LongNameTest, CompressedCopyOfAPdfWithALongNameIsWritten)
{
    // A PDF that compression makes smaller (a result that is not is not kept).
    const QString src = writeFile(tmp() + "/" + QString(124, QChar(0xE9)) + ".pdf", test::makeImagePdf(400, 300));
    const auto gs = toolbox::_find_ghostscript();
    ASSERT_TRUE(gs.has_value());
    for (int round = 0; round < 2; ++round) {
        const auto r = toolbox::compress_pdf_file(*gs, src, QStringLiteral("/screen"));
        ASSERT_TRUE(r.ok) << r.message.toStdString();
        EXPECT_TRUE(QFileInfo::exists(r.output_path));
        EXPECT_LE(QFileInfo(r.output_path).fileName().toUtf8().size(), 255);
        EXPECT_TRUE(r.output_path.endsWith(round == 0 ? QStringLiteral("_COMPRESSE.pdf") : QStringLiteral("_COMPRESSE_2.pdf")));
    }
}

TEST_F(LongNameTest, OcrOfAPdfWithALongNameWritesItsOutputsAndSkipsItNextTime)
{
    // 62 emoji: 248 bytes, a valid PDF name; with "_OCR.pdf" it would pass 255 bytes.
    const QString name = QString::fromUtf8("\xF0\x9F\x93\x84").repeated(62) + QStringLiteral(".pdf");
    const QString pdfDir = tmp() + QStringLiteral("/Affaire/PDF");
    const QString pdf = writeFile(pdfDir + "/" + name, test::makeTextPdf(QStringLiteral("Bonjour le monde"), 1));
    const auto first = filing::etape5::run({pdf}, pdfDir);
    EXPECT_EQ(first.ocr, 1) << first.failures.join(QStringLiteral(" | ")).toStdString();
    const QStringList outputs = QDir(first.ocrFolder).entryList({QStringLiteral("*_OCR.*")}, QDir::Files);
    EXPECT_EQ(outputs.size(), 2) << outputs.join(QStringLiteral(" ")).toStdString();
    const auto second = filing::etape5::run({pdf}, pdfDir);
    EXPECT_EQ(second.ignored, 1);
    EXPECT_EQ(QDir(first.ocrFolder).entryList({QStringLiteral("*_OCR*")}, QDir::Files).size(), 2);
}
