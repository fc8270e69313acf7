// Text rules of the cards and the reading pane, and the mail text cleaning.
#include <gtest/gtest.h>

#include "mail/text_clean.h"
#include "maillist/card_text.h"
#include "support/fixtures.h"

using namespace brv;
using namespace brv::maillist;

namespace {

struct Pair {
    const char* in;
    const char* out;
};

TEST(CardText, Initials)
{
    const Pair cases[] = {
        {"Jean Dupont <jean.dupont@example.fr>", "JD"},
        {"<jean.dupont@example.fr>", "?"},
        {"élodie", "É"},
        {"jean.dupont@example.fr", "JD"},
        {"  Marie-Claire Durand  ", "MC"},
        {"", "?"},
        {"123 456", "?"},
        {"Étude Lefèvre & Associés", "ÉL"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(_mail_card_initials(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(CardText, EllipsisAndOneLine)
{
    const QString seventy = QString(55, 'a') + QStringLiteral("    ") + QString(11, 'b');
    ASSERT_EQ(seventy.size(), 70);
    // First 59 characters, trailing blanks removed, then "...".
    EXPECT_EQ(_mail_card_ellipsis(seventy, 62), QString(55, 'a') + QStringLiteral("..."));
    EXPECT_EQ(_mail_card_ellipsis(QString(62, 'x'), 62), QString(62, 'x'));
    EXPECT_EQ(_mail_card_ellipsis(QStringLiteral("  court  "), 10), QStringLiteral("court"));
    EXPECT_EQ(_mail_card_one_line(QStringLiteral(" a\r\nb \t\tc\n")), QStringLiteral("a b c"));

    // An emoji is one character: it is counted once and never cut in half.
    const QString party = QString::fromUtf8("\xF0\x9F\x8E\x89");   // U+1F389
    const QString emojis = party.repeated(10);
    EXPECT_EQ(_mail_card_ellipsis(emojis, 10), emojis);
    EXPECT_EQ(_mail_card_ellipsis(emojis, 6), party.repeated(3) + QStringLiteral("..."));
    EXPECT_EQ(_mail_card_ellipsis(QString(58, 'a') + party + QStringLiteral("bcd"), 62),
              QString(58, 'a') + party + QStringLiteral("bcd"));
    EXPECT_EQ(resume_simple(emojis, 10), emojis);
    EXPECT_EQ(resume_simple(emojis, 4), party.repeated(4) + QStringLiteral("..."));
}

TEST(CardText, Dates)
{
    const Pair shortCases[] = {
        {"Tue, 3 Jun 2025 10:00:00 +0200", "03/06"},
        {"3 Jun 2025 10:00 -0500 (EST)", "03/06"},
        {"2025-12-24T08:30:00Z", "24/12"},
        {"2025-01-05T23:59:00+01:00", "05/01"},
        {"pas une date", ""},
        {"", ""},
    };
    for (const auto& c : shortCases)
        EXPECT_EQ(_mail_card_date_short(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;

    const Pair reading[] = {
        {"Tue, 3 Jun 2025 09:05:00 +0200", "3 juin 2025 à 09:05"},
        {"Mon, 18 Aug 2025 23:30:00 -0700", "18 août 2025 à 23:30"},   // the zone the date carries
        {"2025-02-01T07:00:00Z", "1 février 2025 à 07:00"},
        {"Mon, 21 Dec 2026 03:10:00 +0100", "21 décembre 2026 à 03:10"},
        {"  demain matin ", "demain matin"},
        {"", ""},
    };
    for (const auto& c : reading)
        EXPECT_EQ(_format_date_fr_reading(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(CardText, NormalizedSender)
{
    EXPECT_EQ(_normalize_sender_email(QStringLiteral("Jean Dupont <Jean.Dupont@Example.FR>")),
              QStringLiteral("jean.dupont@example.fr"));
    EXPECT_EQ(_normalize_sender_email(QStringLiteral("JEAN.DUPONT@EXAMPLE.FR")), QStringLiteral("jean.dupont@example.fr"));
    EXPECT_EQ(_normalize_sender_email(QStringLiteral("  Service\nCompta ")), QStringLiteral("service compta"));
}

TEST(CardText, SummaryAndCounter)
{
    EXPECT_EQ(resume_simple(QStringLiteral("Bonjour Maître, voici les pièces demandées"), 20),
              QStringLiteral("Bonjour Maître,..."));
    EXPECT_EQ(resume_simple(QStringLiteral("court"), 20), QStringLiteral("court"));
    EXPECT_EQ(resume_simple(QString(30, 'x'), 10), QString(10, 'x') + QStringLiteral("..."));
    EXPECT_EQ(_chk_counter_label(0), QStringLiteral("0 mail sélectionné"));
    EXPECT_EQ(_chk_counter_label(1), QStringLiteral("1 mail sélectionné"));
    EXPECT_EQ(_chk_counter_label(3), QStringLiteral("3 mails sélectionnés"));
}

TEST(CardText, RefreshColours)
{
    mail::MailRecord m;
    EXPECT_EQ(_compute_mail_fg(m, false), QStringLiteral("#000000"));
    m._is_read = true;
    EXPECT_EQ(_compute_mail_fg(m, false), QStringLiteral("#8c8c8c"));
    EXPECT_EQ(_draw_mail_fg(m, false), QStringLiteral("#777777"));
    m.attachments.push_back({});
    EXPECT_EQ(_compute_mail_fg(m, false), QStringLiteral("#ff8c00"));
    EXPECT_EQ(_draw_mail_fg(m, false), QStringLiteral("#d97706"));
    EXPECT_EQ(_compute_mail_fg(m, true), QStringLiteral("#006400"));
    EXPECT_EQ(_draw_mail_fg(m, true), QStringLiteral("#15803d"));
}

// ---- nettoyer_texte -----------------------------------------------------------------

TEST(TextClean, HtmlMailShowsOnlyReadableText)
{
    const QString html = QStringLiteral(
        "<html><head><STYLE type=\"text/css\">p { color: red; }\nbody{margin:0}</STYLE>"
        "<script>var x = 1 < 2;</script></head>\n<body><!-- note\ncachée --><p>Ma&icirc;tre,</p>\n"
        "<p>Voici l&rsquo;acte &lt;b&gt; sign&eacute; &amp; dat&#233; &#x2014; merci.</p></body></html>");
    EXPECT_EQ(mail::nettoyer_texte(html), QStringLiteral("Maître, \n Voici l’acte signé & daté — merci."));
}

TEST(TextClean, Table)
{
    const Pair cases[] = {
        {"", ""},
        {"   ", ""},
        {"Rendez-vous à 10:30:00 au cabinet\nMerci", "Rendez-vous à 10:30:00 au cabinet\nMerci"},
        {"Objet : dossier Martin\nSuite", "Objet : dossier Martin\nSuite"},
        {"a\n\n\n\nb", "a\n\nb"},                                          // three blank lines: one
        {"a \t\r b", "a b"},
        {"/* commentaire */ texte", "/* commentaire */ texte"},            // plain text: no markup
        {"&lt;b&gt;gras&lt;/b&gt;", "<b>gras</b>"},                         // plain text: decoded, kept
        {"<p>&lt;b&gt;gras&lt;/b&gt;</p>", "gras"},                         // HTML: decoded tags are markup
        {"<div>/* commentaire */ texte</div>", "texte"},
        {"&amp;lt; reste", "&lt; reste"},                                  // one decoding only
        {"<p>a</p>\n  \n\t\n<p>b</p>", "a \n\n b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mail::nettoyer_texte(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(TextClean, CharacterReferences)
{
    const Pair cases[] = {
        {"&eacutes &notit; &notin; &AMP &unknown;", "és ¬it; ∉ & &unknown;"},  // legacy names without ";"
        {"&#0; &#128; &#x110000; &#65 &#xD800;", "\xEF\xBF\xBD \xE2\x82\xAC \xEF\xBF\xBD A \xEF\xBF\xBD"},
        {"&NotNestedGreaterGreater; &fjlig; &nbsp;", "\xE2\xAA\xA2\xCC\xB8 fj \xC2\xA0"},   // two code points
        {"& &# &#x; AT&T", "& &# &#x; AT&T"},
        {"&Eacute;tude &laquo;Martin&raquo;", "Étude «Martin»"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mail::decode_html_references(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(TextClean, LongSingleLineStaysFast)
{
    // A one-line HTML mail of a few hundred kilobytes with a single colon.
    QString big = QStringLiteral("Note: ");
    for (int i = 0; i < 40000; ++i)
        big += QStringLiteral("<span>mot </span>");
    const QString out = mail::nettoyer_texte(big);
    EXPECT_TRUE(out.startsWith(QStringLiteral("Note: mot mot")));
}

}  // namespace
