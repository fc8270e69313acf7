#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include "engines/pdf_pages.h"
#include "filing/test_step5_pages.h"
#include "support/fixtures.h"
#include "support/scripted_dialogs.h"
#include "toolbox/split.h"

using namespace brv;

namespace {

class SplitTest : public test::PrivateHomeTest {
protected:
    void SetUp() override
    {
        test::PrivateHomeTest::SetUp();
        std::vector<QStringList> p;
        for (int k = 1; k <= 12; ++k)
            p.push_back({QStringLiteral("Feuille %1").arg(k)});
        src_ = writeFile(tmp() + QStringLiteral("/douze.pdf"), test::textPdf(p, 14));
        out_ = tmp() + QStringLiteral("/sortie");
        QDir().mkpath(out_);
    }
    QStringList outFiles() const { return QDir(out_).entryList(QDir::Files, QDir::Name); }
    QStringList texts(const QString& name) const
    {
        QStringList t;
        const QString path = QDir(out_).filePath(name);
        for (int k = 1; k <= engines::pdf_page_count(path); ++k)
            t << test::pdfText(path, k).trimmed();
        return t;
    }
    QString src_, out_;
};

TEST_F(SplitTest, PageListTable)
{
    using R = toolbox::PageRanges;
    const struct {
        QString list;
        R ranges;
        QString error;  // expected error text, empty when valid
    } cases[] = {
        {QStringLiteral("1,4,7-9,12"), R{{1, 1}, {4, 4}, {7, 9}, {12, 12}}, {}},
        {QStringLiteral(" 9 - 7 "), R{{7, 9}}, {}},
        {QStringLiteral("3,3"), R{{3, 3}, {3, 3}}, {}},
        {QStringLiteral(",,,"), {}, QStringLiteral("Format invalide : ',,,'\nExemple : 1,4,7-9,12")},
        {QStringLiteral(" , ,"), {}, QStringLiteral("Format invalide : ', ,'\nExemple : 1,4,7-9,12")},
        {QStringLiteral("2-2, ,5"), R{{2, 2}, {5, 5}}, {}},
        {QStringLiteral("0"), {}, QStringLiteral("Pages hors limites (1 à 12) : '0'")},
        {QStringLiteral("13"), {}, QStringLiteral("Pages hors limites (1 à 12) : '13'")},
        {QStringLiteral("1,2-13"), {}, QStringLiteral("Pages hors limites (1 à 12) : '2-13'")},
        {QStringLiteral("99999999999999999999"), {}, QStringLiteral("Pages hors limites (1 à 12) : '99999999999999999999'")},
        {QStringLiteral("1;2"), {}, QStringLiteral("Format invalide : '1;2'\nExemple : 1,4,7-9,12")},
        {QStringLiteral("a"), {}, QStringLiteral("Format invalide : 'a'\nExemple : 1,4,7-9,12")},
        {QStringLiteral("2, 1-"), {}, QStringLiteral("Format invalide : '1-'\nExemple : 1,4,7-9,12")},
        {QStringLiteral("1-2-3"), {}, QStringLiteral("Format invalide : '1-2-3'\nExemple : 1,4,7-9,12")},
        {QStringLiteral("-3"), {}, QStringLiteral("Format invalide : '-3'\nExemple : 1,4,7-9,12")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list.toStdString());
        try {
            EXPECT_EQ(toolbox::_parse_page_list(c.list, 12), c.ranges);
            EXPECT_TRUE(c.error.isEmpty());
        } catch (const toolbox::PageListError& e) {
            EXPECT_EQ(e.text(), c.error);
        }
    }
}

TEST_F(SplitTest, WritesOneDocumentPerRange)
{
    const toolbox::SplitOutcome r = toolbox::split_pdf(src_, QStringLiteral("1,4,7-9,12"), out_);
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(r.title, QStringLiteral("OK"));
    EXPECT_EQ(r.message, QStringLiteral("Décompilation terminée ✅\nFichiers créés : 4\nDossier : ") + out_);
    EXPECT_EQ(outFiles(), (QStringList{QStringLiteral("p1.pdf"), QStringLiteral("p12.pdf"), QStringLiteral("p4.pdf"),
                                       QStringLiteral("p7-9.pdf")}));
    EXPECT_EQ(texts(QStringLiteral("p7-9.pdf")),
              (QStringList{QStringLiteral("Feuille 7"), QStringLiteral("Feuille 8"), QStringLiteral("Feuille 9")}));
    EXPECT_EQ(texts(QStringLiteral("p12.pdf")), QStringList{QStringLiteral("Feuille 12")});
}

TEST_F(SplitTest, RepeatedRangesNeverReplaceAFile)
{
    ASSERT_TRUE(toolbox::split_pdf(src_, QStringLiteral("3,3"), out_).ok);
    EXPECT_EQ(outFiles(), (QStringList{QStringLiteral("p3.pdf"), QStringLiteral("p3_2.pdf")}));
    ASSERT_TRUE(toolbox::split_pdf(src_, QStringLiteral("3,3, 9-7"), out_).ok);
    EXPECT_EQ(outFiles(), (QStringList{QStringLiteral("p3.pdf"), QStringLiteral("p3_2.pdf"), QStringLiteral("p3_3.pdf"),
                                       QStringLiteral("p3_4.pdf"), QStringLiteral("p7-9.pdf")}));
    writeFile(out_ + QStringLiteral("/p7-9_2.pdf"), "le mien");
    ASSERT_TRUE(toolbox::split_pdf(src_, QStringLiteral("7-9"), out_).ok);
    EXPECT_TRUE(QFileInfo::exists(out_ + QStringLiteral("/p7-9_3.pdf")));
    EXPECT_EQ(readFile(out_ + QStringLiteral("/p7-9_2.pdf")), QByteArray("le mien"));
}

TEST_F(SplitTest, AnInvalidListWritesNothing)
{
    for (const char* list : {"1,2,0", "4,13", "1,a", ",,"}) {
        const toolbox::SplitOutcome r = toolbox::split_pdf(src_, QString::fromLatin1(list), out_);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.title, QStringLiteral("Erreur"));
    }
    EXPECT_TRUE(outFiles().isEmpty());
}

// An empty source, or one of another kind named ".pdf", is refused before it is read.
TEST_F(SplitTest, ASourceThatIsNotAPdfIsRefused)
{
    for (const QByteArray& content : {QByteArray(), QByteArray("PK\x03\x04 zip"), QByteArray("bonjour")}) {
        const QString src = writeFile(tmp() + QStringLiteral("/faux.pdf"), content);
        const toolbox::SplitOutcome r = toolbox::split_pdf(src, QStringLiteral("1"), out_);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, QStringLiteral("Impossible de décompiler le PDF.\n\nDétail : Le fichier « faux.pdf » est vide ou n'est pas un PDF."));
    }
    EXPECT_TRUE(outFiles().isEmpty());
}

TEST_F(SplitTest, ToolDialogsAndMessages)
{
    const QString broken = writeFile(tmp() + QStringLiteral("/casse.pdf"), "pas un PDF");
    test::ScriptedDialogs d;
    // Cancel at each question ends silently.
    d.answerFile(std::nullopt);
    toolbox::decompiler_pdf();
    d.answerFile(src_).answerText(std::nullopt);
    toolbox::decompiler_pdf();
    d.answerFile(src_).answerText(QStringLiteral("   "));
    toolbox::decompiler_pdf();
    d.answerFile(src_).answerText(QStringLiteral("2")).answerFolder(std::nullopt);
    toolbox::decompiler_pdf();
    EXPECT_TRUE(d.callsOf(QStringLiteral("info")).empty());
    EXPECT_TRUE(d.callsOf(QStringLiteral("error")).empty());
    const auto files = d.callsOf(QStringLiteral("file"));
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(files[0].title, QStringLiteral("Choisir le PDF à décompiler"));
    const auto prompts = d.callsOf(QStringLiteral("text"));
    ASSERT_FALSE(prompts.empty());
    EXPECT_EQ(prompts[0].title, QStringLiteral("Décompiler un PDF"));
    EXPECT_EQ(prompts[0].text, QStringLiteral("Pages à extraire (ex: 1,4,7-9,12) :"));
    EXPECT_EQ(d.callsOf(QStringLiteral("folder")).at(0).title, QStringLiteral("Choisir le dossier de sortie"));

    d.clear();
    d.answerFile(src_).answerText(QStringLiteral("2-3")).answerFolder(out_);
    toolbox::decompiler_pdf();
    d.answerFile(src_).answerText(QStringLiteral("1,x")).answerFolder(out_);
    toolbox::decompiler_pdf();
    d.answerFile(broken).answerText(QStringLiteral("1")).answerFolder(out_);
    toolbox::decompiler_pdf();
    const auto infos = d.callsOf(QStringLiteral("info"));
    const auto errors = d.callsOf(QStringLiteral("error"));
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].title, QStringLiteral("OK"));
    EXPECT_EQ(infos[0].text, QStringLiteral("Décompilation terminée ✅\nFichiers créés : 1\nDossier : ") + out_);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].title, QStringLiteral("Erreur"));
    EXPECT_EQ(errors[0].text, QStringLiteral("Format invalide : 'x'\nExemple : 1,4,7-9,12"));
    EXPECT_EQ(errors[1].title, QStringLiteral("Erreur"));
    EXPECT_TRUE(errors[1].text.startsWith(QStringLiteral("Impossible de décompiler le PDF.\n\nDétail : Le fichier « casse.pdf » est vide ou n'est pas un PDF.")))
        << errors[1].text.toStdString();
    EXPECT_EQ(outFiles(), QStringList{QStringLiteral("p2-3.pdf")});
}

}  // namespace

namespace {

TEST_F(SplitTest, CommandLinePrintsTheReport)
{
    QProcess ok;
    ok.start(QStringLiteral(BRIEVON_CLI_PATH), {QStringLiteral("split"), src_, QStringLiteral("1, 3-4"), out_});
    ASSERT_TRUE(ok.waitForFinished(60000));
    EXPECT_EQ(ok.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(ok.readAllStandardOutput()),
              QStringLiteral("Décompilation terminée ✅\nFichiers créés : 2\nDossier : ") + out_ + QStringLiteral("\n"));
    EXPECT_EQ(outFiles(), (QStringList{QStringLiteral("p1.pdf"), QStringLiteral("p3-4.pdf")}));

    QProcess bad;
    bad.start(QStringLiteral(BRIEVON_CLI_PATH), {QStringLiteral("split"), src_, QStringLiteral("2-20"), out_});
    ASSERT_TRUE(bad.waitForFinished(60000));
    EXPECT_EQ(bad.exitCode(), 1);
    EXPECT_EQ(QString::fromUtf8(bad.readAllStandardError()), QStringLiteral("Pages hors limites (1 à 12) : '2-20'\n"));
}

}  // namespace
