// The cleaning of mail bodies keeps every line a person wrote and drops only style-sheet
// leftovers (the reading pane and the archived mail text page both show its result).
#include <gtest/gtest.h>

#include "mail/text_clean.h"
#include "support/qt_printers.h"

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

TEST(TagRemoval, OnlyHtmlBodiesLoseTheirTags)
{
    const struct {
        const char* name;
        QString body;
        QString cleaned;
    } cases[] = {
        {"plain text: angle brackets in prose stay",
         QStringLiteral("Le loyer doit rester < 900 EUR et le préavis > 30 jours."),
         QStringLiteral("Le loyer doit rester < 900 EUR et le préavis > 30 jours.")},
        {"plain text: a quoted address stays",
         QStringLiteral("> De : Jean Martin <jean.martin@client.fr>\n> Envoyé : lundi\n<Jean Martin> reste"),
         QStringLiteral("> De : Jean Martin <jean.martin@client.fr>\n> Envoyé : lundi\n<Jean Martin> reste")},
        {"plain text: entities decoded as before, braces of a letter kept, CSS dropped",
         QStringLiteral("R&eacute;f. {2026-118} &lt;x&gt;\np.MsoNormal {margin:0}\n/* note */ fin"),
         QStringLiteral("Réf. {2026-118} <x>\n\n/* note */ fin")},
        {"HTML: tags, comments, styles and scripts go, escaped prose and addresses stay",
         QStringLiteral("<html><head><style>p{color:red}</style><script>x<y</script></head><body><!-- c -->"
                        "<p>Le loyer doit rester &lt; 900 EUR et le pr&eacute;avis &gt; 30 jours.</p>"
                        "<div>De : Jean Martin &lt;jean.martin@client.fr&gt;</div></body></html>"),
         QStringLiteral("Le loyer doit rester < 900 EUR et le préavis > 30 jours. De : Jean Martin <jean.martin@client.fr>")},
        {"HTML: an escaped tag is markup once decoded",
         QStringLiteral("<p>avant &lt;b&gt; apr&egrave;s</p>"), QStringLiteral("avant après")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mail::nettoyer_texte(c.body), c.cleaned) << c.name;
    EXPECT_FALSE(mail::looks_like_html(QStringLiteral("Montant < 900 et > 30, <jean@x.fr>")));
    EXPECT_TRUE(mail::looks_like_html(QStringLiteral("Bonjour<br>Jean")));
    EXPECT_TRUE(mail::looks_like_html(QStringLiteral("<o:p></o:p>")));
    // A file known to be HTML is cleaned as HTML even without a known element.
    EXPECT_EQ(mail::nettoyer_html(QStringLiteral("<custom-el>texte</custom-el>")), QStringLiteral("texte"));
}

}  // namespace
