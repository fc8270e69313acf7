#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include "core/errors.h"
#include "engines/pdf_pages.h"
#include "filing/test_step5_pages.h"
#include "support/fixtures.h"

using namespace brv;

namespace {

class PdfPagesTest : public test::PrivateHomeTest {
protected:
    // A PDF of n pages whose text is "<tag> page <k>".
    QString pages(const QString& name, const QString& tag, int n)
    {
        std::vector<QStringList> p;
        for (int k = 1; k <= n; ++k)
            p.push_back({QStringLiteral("%1 page %2").arg(tag).arg(k)});
        return writeFile(tmp() + QStringLiteral("/") + name, test::textPdf(p, 14));
    }
    // The page texts of a PDF, one entry per page.
    QStringList pageTexts(const QString& path)
    {
        QStringList out;
        const int n = engines::pdf_page_count(path);
        for (int k = 1; k <= n; ++k)
            out << test::pdfText(path, k).trimmed();
        return out;
    }
    QString errorOf(const std::function<void()>& fn)
    {
        try {
            fn();
        } catch (const core::UserError& e) {
            return e.text();
        }
        return QStringLiteral("(no error)");
    }
};

TEST_F(PdfPagesTest, CountsAndCopiesPagesInOrder)
{
    const QString src = pages(QStringLiteral("src.pdf"), QStringLiteral("S"), 5);
    engines::PdfPages pdf(src);
    EXPECT_EQ(pdf.pageCount(), 5);
    const QString out = writeFile(tmp() + QStringLiteral("/p2-4.pdf"), pdf.extractPages(2, 4));
    EXPECT_EQ(pageTexts(out), (QStringList{QStringLiteral("S page 2"), QStringLiteral("S page 3"), QStringLiteral("S page 4")}));
    pdf.writePages(5, 5, tmp() + QStringLiteral("/p5.pdf"));
    EXPECT_EQ(pageTexts(tmp() + QStringLiteral("/p5.pdf")), QStringList{QStringLiteral("S page 5")});
    EXPECT_THROW(pdf.extractPages(0, 1), core::UserError);
    EXPECT_THROW(pdf.extractPages(4, 6), core::UserError);
}

TEST_F(PdfPagesTest, MergesWholeDocumentsInOrderWithRepeats)
{
    const QString a = pages(QStringLiteral("a.pdf"), QStringLiteral("A"), 2);
    const QString b = pages(QStringLiteral("b.pdf"), QStringLiteral("B"), 1);
    const QString out = writeFile(tmp() + QStringLiteral("/merged.pdf"), engines::merge_pdfs({a, b, a}));
    EXPECT_EQ(pageTexts(out), (QStringList{QStringLiteral("A page 1"), QStringLiteral("A page 2"), QStringLiteral("B page 1"),
                                           QStringLiteral("A page 1"), QStringLiteral("A page 2")}));
    engines::merge_pdfs_to_file({b, b}, tmp() + QStringLiteral("/bb.pdf"));
    EXPECT_EQ(engines::pdf_page_count(tmp() + QStringLiteral("/bb.pdf")), 2);
}

TEST_F(PdfPagesTest, FailuresNameTheFileInFrench)
{
    const QString garbage = writeFile(tmp() + QStringLiteral("/abime.pdf"), "ceci n'est pas un PDF du tout");
    const QString truncated =
        writeFile(tmp() + QStringLiteral("/tronque.pdf"), test::textPdf({{QStringLiteral("x")}}).left(40));
    const QString good = pages(QStringLiteral("bon.pdf"), QStringLiteral("G"), 1);
    const QString locked = tmp() + QStringLiteral("/verrou.pdf");
    ASSERT_EQ(QProcess::execute(QStringLiteral("qpdf"),
                                {QStringLiteral("--encrypt"), QStringLiteral("secret"), QStringLiteral("owner"),
                                 QStringLiteral("256"), QStringLiteral("--"), good, locked}),
              0);

    EXPECT_TRUE(errorOf([&] { engines::pdf_page_count(garbage); })
                    .startsWith(QStringLiteral("Le PDF « abime.pdf » est endommagé ou n'est pas un PDF valide.")));
    EXPECT_TRUE(errorOf([&] { engines::pdf_page_count(truncated); })
                    .startsWith(QStringLiteral("Le PDF « tronque.pdf » est endommagé ou n'est pas un PDF valide.")));
    EXPECT_EQ(errorOf([&] { engines::pdf_page_count(tmp() + QStringLiteral("/absent.pdf")); }),
              QStringLiteral("Le fichier PDF « absent.pdf » est introuvable ou illisible."));
    EXPECT_EQ(errorOf([&] { engines::pdf_page_count(locked); }),
              QStringLiteral("Le PDF « verrou.pdf » est protégé par un mot de passe."));
    // In a merge the failing input is named, and nothing is returned.
    EXPECT_TRUE(errorOf([&] { engines::merge_pdfs({good, garbage}); }).contains(QStringLiteral("« abime.pdf »")));
}

}  // namespace
