// The cleaning of mail bodies keeps every line a person wrote and drops only style-sheet
// leftovers (the reading pane and the archived mail text page both show its result).
#include <gtest/gtest.h>

#include "mail/text_clean.h"

using namespace brv;

namespace {

TEST(StyleSheetResidue, HumanLinesStayLeftoversGo)
{
    const struct {
        const char* line;
        bool residue;
    } cases[] = {
        // French lines with ":" and ";" are text.
        {"Audience : 12 mars 2026 à 14:30", false},
        {"Réf : 2026/118 ; dossier DUPONT", false},
        {"Ref: 2026/118; dossier DUPONT", false},
        {"Horaires : 9:00-12:00 ; 14:00-18:00", false},
        {"Note : voir pièce ; merci : Jean", false},
        {"Objet: rdv; lieu: cabinet", false},
        {"De : Maître Martin ; À : Jean", false},
        {"color: red", false},                // one declaration without ";" reads as text
        {"Pour info ; a:b; c:d", false},
        // Style-sheet leftovers.
        {"p.MsoNormal { margin: 0cm; }", true},
        {"}", true},
        {"@media screen {", true},
        {"font-family: Arial, sans-serif; color: #333333;", true},
        {"  margin:0cm; margin-bottom:.0001pt; font-size:11.0pt;", true},
        {"mso-style-priority:99; -webkit-text-size-adjust:100%;", true},
        {"color: red;", true},
        {"background: url(http://exemple.test/x.png) no-repeat;", true},
        {"font-family: \"Calibri\"; font-size:11pt", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mail::is_style_sheet_residue(QString::fromUtf8(c.line)), c.residue) << c.line;
}

TEST(StyleSheetResidue, CleanedBodyKeepsTheLinesOfTheLetter)
{
    const QString body = QStringLiteral(
        "Maître,\n\nAudience : 12 mars 2026 à 14:30\nRéf : 2026/118 ; dossier DUPONT\n"
        "font-family: Calibri, sans-serif; color: #1f497d;\n.MsoNormal {margin:0}\nCordialement");
    EXPECT_EQ(mail::nettoyer_texte(body),
              QStringLiteral("Maître,\n\nAudience : 12 mars 2026 à 14:30\nRéf : 2026/118 ; dossier DUPONT\n\nCordialement"));
    // The same lines inside HTML.
    const QString html = QStringLiteral(
        "<html><body><p>Audience : 12 mars 2026 à 14:30</p>\n<p>R&eacute;f : 2026/118 ; dossier DUPONT</p></body></html>");
    const QString out = mail::nettoyer_texte(html);
    EXPECT_TRUE(out.contains(QStringLiteral("Audience : 12 mars 2026 à 14:30"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("Réf : 2026/118 ; dossier DUPONT"))) << out.toStdString();
}

}  // namespace
