#include <QDir>
#include <QFileInfo>
#include <QWidget>
#include <gtest/gtest.h>

#include "core/app_state.h"
#include "filing/test_step5_pages.h"
#include "support/fixtures.h"
#include "support/scripted_dialogs.h"
#include "toolbox/searchable.h"

using namespace brv;

namespace {

const QString kTitle = QStringLiteral("PDF cherchable");

class SearchableToolTest : public test::PrivateHomeTest {};

TEST_F(SearchableToolTest, WritesTheCopyBesideTheSourceAndReportsFailures)
{
    QWidget root;
    core::appState().rootWindow = &root;
    const QString src = writeFile(tmp() + QStringLiteral("/courrier.pdf"),
                                  test::scanPdf({{QStringLiteral("Courrier LIMA")}, {QStringLiteral("Suite MIKE")}}, tmp()));
    const QString damaged = writeFile(tmp() + QStringLiteral("/abime.pdf"), "%PDF-1.4\nrien\n");
    test::ScriptedDialogs d;
    d.answerFile(src).answerFile(damaged).answerFile(std::nullopt);
    toolbox::pdf_cherchable();
    toolbox::pdf_cherchable();
    toolbox::pdf_cherchable();  // cancelled: nothing more

    const auto files = d.callsOf(QStringLiteral("file"));
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].title, QStringLiteral("Choisir un PDF à rendre cherchable"));
    const QString copy = QDir(tmp()).filePath(QStringLiteral("courrier_CHERCHABLE.pdf"));
    const auto infos = d.callsOf(QStringLiteral("info"));
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].title, kTitle);
    EXPECT_EQ(infos[0].text, QStringLiteral("PDF cherchable créé ✅\n\n") + copy);
    EXPECT_EQ(infos[0].parent, &root);
    EXPECT_TRUE(test::pdfText(copy, 2).contains(QStringLiteral("MIKE")));
    const auto errors = d.callsOf(QStringLiteral("error"));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].title, kTitle);
    EXPECT_EQ(errors[0].text,
              QStringLiteral("Erreur PDF cherchable : Le PDF « abime.pdf » est endommagé ou n'est pas un PDF valide."));
    EXPECT_FALSE(QFileInfo::exists(tmp() + QStringLiteral("/abime_CHERCHABLE.pdf")));
    core::appState().rootWindow = nullptr;
}

}  // namespace
