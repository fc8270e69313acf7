// The RTF reader of .rtf files and of winmail.dat bodies: text in its code pages, \uN and
// their fallbacks, hidden groups, tables, damaged and hostile input, and the HTML that
// Outlook carries inside RTF.
#include <gtest/gtest.h>

#include "core/rtf_text.h"

using namespace brv;

TEST(RtfText, TextOfDocuments)
{
    const struct {
        const char* name;
        QByteArray rtf;
        QString text;
    } cases[] = {
        // What an .rtf file to typeset holds.
        {"escapes in the declared code page, \\uN with its fallback skipped, tables left out",
         "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}{\\f1 Times New Roman;}}"
         "{\\colortbl;\\red255\\green0\\blue0;}{\\stylesheet{\\s0 Normal;}}{\\info{\\title Secret}{\\author Ma\\'eetre}}"
         "{\\*\\generator Riched20 10.0;}\\viewkind4\\uc1\\pard\\f0\\fs24 Soci\\'e9t\\'e9 \\'ab Dupont \\'bb : 1 500 \\u8364? \\'80\\par\n"
         "Deuxi\\'e8me ligne\\line suite\\tab fin\\par}",
         QStringLiteral("Société « Dupont » : 1 500 € €\nDeuxième ligne\nsuite\tfin\n")},
        {"a font's charset gives the code page of its bytes",
         "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0\\fcharset0 Arial;}{\\f1\\fcharset238 Arial CE;}{\\f2\\fcharset204 Arial Cyr;}}"
         "\\f1 Dvo\\'f8\\'e1k \\'a3ukasz\\f0  et \\f2\\'cc\\'ee\\'f1\\'ea\\'e2\\'e0\\par}",
         QStringLiteral("Dvořák Łukasz et Москва\n")},
        {"the declared code page, \\uc2 fallbacks, surrogate pairs, pictures and fields",
         "{\\rtf1\\ansi\\ansicpg1253 \\'c1\\'e8\\'de\\'ed\\'e1 \\uc2\\u-10179\\'3f\\'3f\\u-8704\\'3f\\'3f{\\pict\\pngblip 89504e47}"
         "{\\field{\\*\\fldinst HYPERLINK \"http://x\"}{\\fldrslt lien}} \\{\\}\\\\ \\emdash\\~\\bin3 \\x}ok\\par}",
         QStringLiteral("Αθήνα 😀lien {}\\ —\u00A0ok\n")},
        {"hidden destinations and list text",
         "{\\rtf1{\\*\\listtable{\\list x}}{\\pntext \\'95\\tab}Point un\\par{\\*\\bkmkstart a}fin}",
         QStringLiteral("•\tPoint un\nfin")},
        // What the RTF bodies of winmail.dat hold.
        {"paragraphs and line breaks", "{\\rtf1\\ansi Un\\par Deux\\line Trois}", QStringLiteral("Un\nDeux\nTrois")},
        {"windows-1250", "{\\rtf1\\ansi\\ansicpg1250 \\'8aafr\\'e1nek}", QStringLiteral("Šafránek")},
        {"\\u quotes", "{\\rtf1\\uc1 \\u8220?cit\\'e9\\u8221?}", QStringLiteral("“cité”")},
        {"\\uc2 fallback of two bytes", "{\\rtf1\\uc2 A\\u269\\'63\\'68B}", QStringLiteral("AčB")},
        {"font table, generator and information",
         "{\\rtf1{\\fonttbl{\\f0 Arial;}}{\\*\\generator Msftedit;}{\\info{\\author X}}Corps}", QStringLiteral("Corps")},
        {"tabs, cells and rows", "{\\rtf1 a\\tab b\\cell c\\row}", QStringLiteral("a\tb\tc\n")},
        {"a field's result without its instruction", "{\\rtf1 {\\field{\\*\\fldinst HYPERLINK \"http://x\"}{\\fldrslt lien}}}",
         QStringLiteral("lien")},
        {"escaped braces and backslash", "{\\rtf1 accolades \\{ \\} et \\\\}", QStringLiteral("accolades { } et \\")},
        {"a picture's data", "{\\rtf1 {\\pict\\pngblip 89504e47}image}", QStringLiteral("image")},
        {"\\bin data that looks like groups", "{\\rtf1 \\bin4 {{{{fin}", QStringLiteral("fin")},
        {"an escape cut short at the end", "{\\rtf1 inachev\\'e", QStringLiteral("inachev")},
        // Fonts, objects, nested tables and fallbacks.
        {"the default font's charset, \\plain back to it, a table without \";\"",
         "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fcharset204 Arial Cyr;}{\\f1\\fcharset0 Arial;}}"
         "\\'cc\\'ee {\\f1\\'e9}\\f1\\'e9\\plain\\'cc{\\fonttbl\\f2\\fcharset238 CE\\f3\\fcharset0 Arial}\\f2\\'a5\\f3\\'a5}",
         QStringLiteral("Мо ééМĄ¥")},
        {"an object's data left out, its shown result kept, in a header too",
         "{\\rtf1 {\\object\\objemb{\\*\\objclass Word.Document.8}\\objw100{\\*\\objdata 0105000002}"
         "{\\result {\\rtlch Texte de l'objet}}}{\\header {\\object{\\result Cabinet}}}.}",
         QStringLiteral("Texte de l'objet\nCabinet\n.")},
        {"nested tables' cells", "{\\rtf1 a\\nestcell b\\nestcell{\\*\\nesttableprops\\nestrow}c\\cell\\row}",
         QStringLiteral("a\tb\tc\t\n")},
        {"a formatting word is no fallback; a fallback never reaches into a group; \\uc0",
         "{\\rtf1\\uc1\\u8364\\b ?x \\u8364{\\b y}\\uc0\\u8364?}", QStringLiteral("€x €y€?")},
        {"special characters", "{\\rtf1 a\\_b\\-c\\emspace d\\enspace e\\qmspace f\\endash\\bullet\\lquote\\rquote\\ldblquote\\rdblquote}",
         QStringLiteral("a\u2011bc\u2003d\u2002e\u2005f\u2013\u2022\u2018\u2019\u201C\u201D")},
        {"a line end after a backslash is a paragraph", "{\\rtf1 un\\\r\ndeux\r\n trois}", QStringLiteral("un\ndeux trois")},
        {"no header; headers and footers kept on lines of their own",
         "texte {\\footer pied}{\\headerl en-t\\'eate{\\b  gras}}seul{\\*\\footer cach\\'e9}",
         QStringLiteral("texte \npied\nen-tête gras\nseul")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::rtf_to_text(c.rtf), c.text) << c.name;

    // Groups far deeper than kept, and a stray closing brace: read without harm.
    EXPECT_EQ(core::rtf_to_text(QByteArray(5000, '{') + "x" + QByteArray(5001, '}')), QStringLiteral("x"));
    // What the groups past the kept depth change ends with them.
    EXPECT_EQ(core::rtf_to_text(QByteArray(999, '{') + "a{{\\*\\x y}}c" + QByteArray(999, '}') + "fin"), QStringLiteral("acfin"));
}

TEST(RtfText, EveryCodePageDecodes)
{
    // A document's code page, named by \ansicpgN, \mac or \pc, or by a font's charset:
    // each decodes its own bytes (the decoder behind every name exists).
    const struct {
        QByteArray declared;
        QByteArray bytes;
        QString text;
    } cases[] = {
        {"\\ansicpg1250", "\\'8a", "Š"},         {"\\ansicpg1251", "\\'c0", "А"},      {"\\ansicpg1253", "\\'c1", "Α"},
        {"\\ansicpg1254", "\\'fd", "ı"},         {"\\ansicpg1255", "\\'e0", "א"},      {"\\ansicpg1256", "\\'c7", "ا"},
        {"\\ansicpg1257", "\\'e0", "ą"},         {"\\ansicpg1258", "\\'d0", "Đ"},      {"\\ansicpg874", "\\'a1", "ก"},
        {"\\ansicpg437", "\\'82", "é"},          {"\\ansicpg850", "\\'82", "é"},       {"\\ansicpg10000", "\\'8e", "é"},
        {"\\ansicpg20866", "\\'c1", "а"},        {"\\ansicpg28592", "\\'a1", "Ą"},     {"\\ansicpg65001", "\\'c3\\'a9", "é"},
        {"\\ansicpg932", "\\'82\\'a0", "あ"},    {"\\ansicpg936", "\\'c4\\'e3", "你"}, {"\\ansicpg949", "\\'b0\\'a1", "가"},
        {"\\ansicpg950", "\\'a4\\'a4", "中"},    {"\\mac", "\\'8e", "é"},              {"\\pc", "\\'82", "é"},
        {"\\pca", "\\'82", "é"},                 {"\\ansicpg99999", "\\'e9", "é"},     // unknown: windows-1252
        {"{\\fonttbl{\\f0\\fcharset128 MS Mincho;}}\\f0", "\\'82\\'a0", "あ"},
        {"{\\fonttbl{\\f0\\fcharset134 SimSun;}}\\f0", "\\'c4\\'e3", "你"},
        {"{\\fonttbl{\\f0\\fcharset177 David;}}\\f0", "\\'e0", "א"},
        {"{\\fonttbl{\\f0\\cpg1251\\fcharset0 Arial;}}\\f0", "\\'c0", "А"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::rtf_to_text("{\\rtf1" + c.declared + " " + c.bytes + "}"), c.text) << c.declared.toStdString();
}

TEST(RtfText, HtmlCarriedInside)
{
    const QByteArray fromHtml =
        "{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 \\deff0{\\fonttbl{\\f0\\fswiss Arial;}}"
        "{\\*\\htmltag19 <html>}{\\*\\htmltag64 <p>}{\\*\\htmltag84 <a href=\"http://x\">}"
        "\\htmlrtf {\\field{\\*\\fldinst HYPERLINK \"http://x\"}{\\fldrslt\\htmlrtf0 lien\\htmlrtf }}\\htmlrtf0 "
        "{\\*\\htmltag92 </a>}{\\*\\htmltag72 </p>}\\htmlrtf \\par\\htmlrtf0 "
        "{\\*\\htmltag64 <p>}Ma\\'eetre \\u8364?{\\*\\mhtmltag84 cid:x}{\\*\\htmltag72 </p>}{\\*\\htmltag27 </html>}}";
    const core::RtfText source = core::read_rtf(fromHtml, core::RtfHtml::Source);
    EXPECT_TRUE(source.html);
    EXPECT_EQ(source.text, QStringLiteral("<html><p><a href=\"http://x\">lien</a></p><p>Maître €</p></html>"));

    // Read as any RTF: the text an RTF reader shows.
    const core::RtfText rendition = core::read_rtf(fromHtml, core::RtfHtml::AsRtf);
    EXPECT_FALSE(rendition.html);
    EXPECT_EQ(rendition.text, QStringLiteral("lien\nMaître €"));

    // A document without HTML reads the same in both modes.
    const QByteArray plain = "{\\rtf1\\ansi \\htmlrtf Un\\htmlrtf0\\par{\\*\\htmltag64 <p>}Deux}";
    const core::RtfText s = core::read_rtf(plain, core::RtfHtml::Source);
    EXPECT_FALSE(s.html);
    EXPECT_EQ(s.text, QStringLiteral("Un\nDeux"));
    EXPECT_EQ(core::rtf_to_text(plain), s.text);
}
