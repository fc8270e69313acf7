// Step 4: PDF generation from ORIG into PDF, both modes.
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>
#include <vips/vips8>
#include <zip.h>

#include "core/app_state.h"
#include "core/config.h"
#include "core/errors.h"
#include "engines/libreoffice.h"
#include "engines/office_convert.h"
#include "filing/step4.h"
#include "engines/text_typeset.h"
#include "support/fixtures.h"
#include "support/pdf_fixtures.h"
#include "support/scripted_dialogs.h"

using namespace brv;
using engines::ParaStyle;

namespace {

QString run(const QString& prog, const QStringList& args)
{
    QProcess p;
    p.start(prog, args);
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString pdfText(const QString& pdf) { return run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")}); }
QString pdfInfo(const QString& pdf) { return run(QStringLiteral("pdfinfo"), {pdf}); }
int pdfPages(const QString& pdf)
{
    const auto m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(pdfInfo(pdf));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}
QString pdfPageSize(const QString& pdf)
{
    const auto m = QRegularExpression(QStringLiteral("Page size:\\s+([0-9.]+ x [0-9.]+) pts")).match(pdfInfo(pdf));
    return m.hasMatch() ? m.captured(1) : QString();
}
QString pdfFonts(const QString& pdf) { return run(QStringLiteral("pdffonts"), {pdf}); }

// Word boxes of the first page: (word, height) in reading order.
std::vector<std::pair<QString, double>> pdfWords(const QString& pdf)
{
    const QString html = run(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")});
    std::vector<std::pair<QString, double>> out;
    static const QRegularExpression re(
        QStringLiteral("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)</word>"));
    for (auto it = re.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        out.emplace_back(m.captured(5), m.captured(4).toDouble() - m.captured(2).toDouble());
    }
    return out;
}

// A ZIP archive from (name, content) pairs; "mimetype" entries are stored uncompressed.
bool writeZip(const QString& path, const std::vector<std::pair<const char*, QByteArray>>& entries)
{
    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z)
        return false;
    std::vector<QByteArray> keep;
    keep.reserve(entries.size());
    for (const auto& [name, content] : entries) {
        keep.push_back(content);
        zip_source_t* s = zip_source_buffer(z, keep.back().constData(), keep.back().size(), 0);
        const zip_int64_t idx = zip_file_add(z, name, s, ZIP_FL_ENC_UTF_8);
        if (idx < 0)
            return false;
        if (QByteArray(name) == "mimetype")
            zip_set_file_compression(z, idx, ZIP_CM_STORE, 0);
    }
    return zip_close(z) == 0;
}

bool writeDocx(const QString& path, const QString& text)
{
    const QByteArray types =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/word/document.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>";
    const QByteArray rels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
        "Target=\"word/document.xml\"/></Relationships>";
    const QByteArray doc =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>"
        "<w:p><w:r><w:t>" + text.toUtf8() + "</w:t></w:r></w:p></w:body></w:document>";
    return writeZip(path, {{"[Content_Types].xml", types}, {"_rels/.rels", rels}, {"word/document.xml", doc}});
}

bool writeOdt(const QString& path, const QString& text)
{
    const QByteArray manifest =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" manifest:version=\"1.2\">"
        "<manifest:file-entry manifest:full-path=\"/\" manifest:media-type=\"application/vnd.oasis.opendocument.text\"/>"
        "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
        "</manifest:manifest>";
    const QByteArray content =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.2\">"
        "<office:body><office:text><text:p>" + text.toUtf8() + "</text:p></office:text></office:body>"
        "</office:document-content>";
    return writeZip(path, {{"mimetype", "application/vnd.oasis.opendocument.text"},
                           {"META-INF/manifest.xml", manifest},
                           {"content.xml", content}});
}

class Step4Test : public test::PrivateHomeTest {
protected:
    void SetUp() override
    {
        PrivateHomeTest::SetUp();
        root_ = home() + QStringLiteral("/Cabinet");
        dossier_ = root_ + QStringLiteral("/DUPONT/Bail");
        QDir().mkpath(dossier_ + QStringLiteral("/ORIG"));
        core::appState().dossier_racine_pj = root_;
        core::update_user_config(QStringLiteral("dossier_racine_pj"), root_);
        mail_.id = QStringLiteral("m1");
        mail_.from = QStringLiteral("Jean Dupont <jean@dupont.test>");
    }
    void TearDown() override
    {
        engines::officeTimeoutMs() = 90000;
        PrivateHomeTest::TearDown();
    }
    QString orig(const QString& name) const { return dossier_ + QStringLiteral("/ORIG/") + name; }
    QString pdf(const QString& name) const { return dossier_ + QStringLiteral("/PDF/") + name; }
    QStringList step4(const QStringList& names)
    {
        return filing::etape4_generer_pdf(mail_, names, dossier_);
    }
    // A one-file text conversion; returns the PDF path (empty on failure).
    QString typeset(const QByteArray& content, const QString& name = QStringLiteral("note.txt"))
    {
        writeFile(orig(name), content);
        const QStringList r = step4({name});
        return r.size() == 1 ? r.first() : QString();
    }
    void configureSoffice(const QString& path)
    {
        QJsonObject c = core::_load_user_config();
        c[QStringLiteral("libreoffice_ok")] = true;
        c[QStringLiteral("libreoffice_path")] = path;
        core::_save_user_config(c);
    }

    QString root_, dossier_;
    mail::MailRecord mail_;
    test::ScriptedDialogs dialogs_;
};

// ---- paragraph rules ----------------------------------------------------------------

struct StyleCase {
    const char* name;
    QString text;
    std::vector<ParaStyle> expected;   // styles of the paragraphs, spaces left out
};

TEST(TextLayout, ParagraphStyleRules)
{
    const QString words12 = QStringLiteral("Objet du courrier relatif au bail commercial de la rue des Lilas");   // 12 words, 70 chars
    const QString words20 = QStringLiteral("un deux trois quatre cinq six sept huit neuf dix onze douze treize quatorze quinze seize dix-sept dix-huit dix-neuf vingt");
    const StyleCase cases[] = {
        {"short word in capitals then blank", QStringLiteral("CONTRAT\n\nTexte du contrat qui suit ici et continue.\nEt encore une ligne."),
         {ParaStyle::TavelTitle, ParaStyle::TavelBody, ParaStyle::TavelTitle}},
        {"12 words first line then text", words12 + QStringLiteral("\nLa suite du texte.\nFin."),
         {ParaStyle::TavelSubtitle, ParaStyle::TavelBody, ParaStyle::TavelTitle}},
        {"20 words first line", words20 + QStringLiteral("\nLa suite.\nFin."),
         {ParaStyle::TavelBody, ParaStyle::TavelBody, ParaStyle::TavelTitle}},
        {"line before a blank stands alone", QStringLiteral("Premier\nCourt avant un blanc\n\nDernier"),
         {ParaStyle::TavelTitle, ParaStyle::TavelTitle, ParaStyle::TavelTitle}},
        {"middle line without blank is body", QStringLiteral("Premier\nmilieu court\nDernier"),
         {ParaStyle::TavelTitle, ParaStyle::TavelBody, ParaStyle::TavelTitle}},
        {"56 characters alone is a subtitle", QStringLiteral("Premier\n") + QString(56, QLatin1Char('x')) + QStringLiteral("\n\nFin"),
         {ParaStyle::TavelTitle, ParaStyle::TavelSubtitle, ParaStyle::TavelTitle}},
        {"bullets", QStringLiteral("Titre\n- un\n• deux\n* trois\nfin de liste ici"),
         {ParaStyle::TavelTitle, ParaStyle::TavelBullet, ParaStyle::TavelBullet, ParaStyle::TavelBullet, ParaStyle::TavelTitle}},
    };
    for (const StyleCase& c : cases) {
        std::vector<ParaStyle> got;
        for (const auto& b : engines::layoutTextLines(engines::splitTextLines(c.text)))
            if (!b.isSpace)
                got.push_back(b.style);
        std::vector<QString> gotNames, wantNames;
        for (auto s : got)
            gotNames.push_back(engines::styleName(s));
        for (auto s : c.expected)
            wantNames.push_back(engines::styleName(s));
        EXPECT_EQ(gotNames, wantNames) << c.name;
    }
}

TEST(TextLayout, BlankRunsAndBulletText)
{
    const auto blocks = engines::layoutTextLines(engines::splitTextLines(
        QStringLiteral("A\n\n\n\nB\n-   tiret\n• puce\n* étoile\n–\tdemi-cadratin\n-1500 EUR\n--\n-x\n*gras*\n•collé\n- \n\nC")));
    QStringList shape;
    for (const auto& b : blocks)
        shape << (b.isSpace ? QStringLiteral("space:%1").arg(b.space)
                            : (b.style == engines::ParaStyle::TavelBullet ? QStringLiteral("B:") : QString()) + b.text);
    // Only "- ", "* " or "• " followed by text make a bullet; the rest stays as written.
    EXPECT_EQ(shape, (QStringList{"A", "space:6", "B", QStringLiteral("B:• tiret"), QStringLiteral("B:• puce"),
                                  QStringLiteral("B:• étoile"), QStringLiteral("B:• demi-cadratin"), "-1500 EUR", "--",
                                  "-x", "*gras*", QStringLiteral("•collé"), "-", "space:6", "C"}));
}

TEST(TextLayout, TypographyAndParagraphSafety)
{
    EXPECT_EQ(engines::normalizeTypography(QStringLiteral("l’été « x » “a” ‘b’ 1–2—3…\u00a0!")),
              QStringLiteral("l'été « x » \"a\" 'b' 1-2-3... !"));
    EXPECT_EQ(engines::paragraphSafe(QStringLiteral("a\tb\u4e2d\U0001F600é") + QChar(0) + QStringLiteral("z")),
              QStringLiteral("a    b\u4e2d\U0001F600éz"));
    EXPECT_EQ(engines::splitTextLines(QString()), QStringList{QString()});
    EXPECT_EQ(engines::splitTextLines(QStringLiteral("a\r\nb\rc\n")), (QStringList{"a", "b", "c"}));
}

TEST(Step4Kinds, ByExtensionInLowerCase)
{
    using K = filing::ConvertKind;
    const std::pair<const char*, K> cases[] = {
        {"a.xlsx", K::Office}, {"a.CSV", K::Office}, {"a.doc", K::Office},  {"a.odp", K::Office}, {"a.pptx", K::Office},
        {"a.odg", K::Office},  {"a.html", K::Html},   {"a.xls", K::Office}, {"a.ppt", K::Office}, {"a.ods", K::Office},
        {"a.JPG", K::Image},   {"a.heic", K::Image},  {"a.webp", K::Image}, {"a.tif", K::Image},  {"a.txt", K::Text},
        {"a.Rtf", K::Text},    {"a.PDF", K::Pdf},     {"a.zip", K::Other},  {"a.bin", K::Other},  {"sans", K::Other},
    };
    for (const auto& [name, kind] : cases)
        EXPECT_EQ(filing::step4_kind(QString::fromLatin1(name)), kind) << name;
    EXPECT_EQ(filing::step4_target_name("rapport.final.docx"), "rapport.final.pdf");
    for (const char* n : {".sb-12.pdf", "x.sb-3", "A.TMP", "b.partial"})
        EXPECT_TRUE(filing::step4_is_leftover(QString::fromLatin1(n))) << n;
    for (const char* n : {"sb-1.pdf", "tmp.pdf", "partial.pdf"})
        EXPECT_FALSE(filing::step4_is_leftover(QString::fromLatin1(n))) << n;
}

// A conversion that yields no PDF throws a French text (the details go to the log).
TEST_F(Step4Test, FailedConversionsThrowAFrenchText)
{
    using K = filing::ConvertKind;
    const QString work = tmp() + QStringLiteral("/work");
    QDir().mkpath(work);
    const QString garbage = writeFile(orig("photo.png"), "pas une image");
    const QString missing = orig("absent.txt");
    struct Case {
        K kind;
        QString source, soffice, text;
    } const cases[] = {
        {K::Image, garbage, {}, QStringLiteral("Image illisible : photo.png")},
        {K::Text, missing, {}, QStringLiteral("Lecture impossible : ") + missing},
        {K::Html, orig("absent.html"), {}, QStringLiteral("Lecture impossible : ") + orig("absent.html")},
        {K::Pdf, orig("absent.pdf"), {}, QStringLiteral("Copie impossible : ") + orig("absent.pdf")},
        {K::Office, orig("a.docx"), tmp() + QStringLiteral("/pas_de_soffice"),
         QStringLiteral("Chemin LibreOffice (soffice) introuvable")},
        {K::Other, garbage, {}, QStringLiteral("Type de fichier non converti")},
    };
    for (const Case& c : cases) {
        try {
            filing::step4_convert_file(c.kind, c.source, work, c.soffice);
            ADD_FAILURE() << "no failure for " << c.text.toStdString();
        } catch (const core::UserError& e) {
            EXPECT_EQ(e.text(), c.text);
        }
    }
    EXPECT_TRUE(QDir(work).isEmpty());
}

// ---- text files end to end ----------------------------------------------------------

TEST_F(Step4Test, TypesetTextShowsStylesAndLiteralCharacters)
{
    const QString out = typeset(QStringLiteral("CONTRAT\n\nLigne avec < et > et & telle quelle, et l’apostrophe.\n"
                                               "- premier point\n• second point\nCaractère 中 et Ελλάδα, 文 inconnu.\nFin")
                                    .toUtf8());
    ASSERT_FALSE(out.isEmpty());
    EXPECT_EQ(out, pdf(QStringLiteral("note.pdf")));
    const QString text = pdfText(out);
    EXPECT_TRUE(text.contains(QStringLiteral("Ligne avec < et > et & telle quelle, et l'apostrophe."))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("• premier point"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("• second point")));
    // Every character is kept, the one no installed face has too (drawn as U+FFFD).
    EXPECT_TRUE(text.contains(QStringLiteral("Caractère 中 et Ελλάδα, 文 inconnu."))) << text.toStdString();
    const QString fonts = pdfFonts(out);
    EXPECT_TRUE(fonts.contains(QStringLiteral("LiberationSans-Bold"))) << fonts.toStdString();
    EXPECT_TRUE(fonts.contains(QRegularExpression(QStringLiteral("\\+LiberationSans\\s"))));
    EXPECT_FALSE(fonts.contains(QStringLiteral("Helvetica")));

    // Heights of the word boxes follow the sizes: title 14, body 10.
    const auto words = pdfWords(out);
    ASSERT_GE(words.size(), 3u);
    EXPECT_EQ(words[0].first, QStringLiteral("CONTRAT"));
    EXPECT_NEAR(words[0].second / words[1].second, 14.0 / 10.0, 0.05);
}

TEST_F(Step4Test, LongTextFlowsOverPages)
{
    QByteArray body;
    for (int i = 0; i < 400; ++i)
        body += "Paragraphe numero " + QByteArray::number(i) + " avec assez de mots pour remplir une partie de la ligne, "
                "et meme davantage afin de passer a la ligne suivante dans la largeur du texte.\n";
    const QString out = typeset(body);
    ASSERT_FALSE(out.isEmpty());
    EXPECT_GT(pdfPages(out), 10);
    EXPECT_EQ(pdfPageSize(out), QStringLiteral("595.28 x 841.89"));
    const QString text = pdfText(out);
    EXPECT_TRUE(text.contains(QStringLiteral("Paragraphe numero 399 avec")));
}

TEST_F(Step4Test, RtfKeepsItsLinesAndLatin1FallbackReads)
{
    const QString rtf = typeset("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\f0\\fs24 Madame,\\par Veuillez trouver \\b ci-joint\\b0  le "
                                "bail de la soci\\'e9t\\'e9 (\\u8364? 900).\\par}",
                                QStringLiteral("lettre.rtf"));
    ASSERT_FALSE(rtf.isEmpty());
    const QString text = pdfText(rtf);
    EXPECT_FALSE(text.contains(QStringLiteral("Arial")));
    EXPECT_TRUE(text.contains(QStringLiteral("Madame,\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Veuillez trouver ci-joint le bail de la société (€ 900)."))) << text.toStdString();

    const QString latin = typeset(QByteArray("R\xe9sum\xe9 du dossier\n"), QStringLiteral("latin.txt"));
    ASSERT_FALSE(latin.isEmpty());
    EXPECT_TRUE(pdfText(latin).contains(QStringLiteral("Résumé du dossier")));
}

// ---- images -------------------------------------------------------------------------

TEST_F(Step4Test, ImagesPageSizeTransparencyAndOrientation)
{
    // 2000 x 1000 RGB.
    vips::VImage big = vips::VImage::black(2000, 1000, vips::VImage::option()->set("bands", 3)) + 128;
    big.cast(VIPS_FORMAT_UCHAR).jpegsave(QFile::encodeName(orig("grand.jpg")).constData());
    // A fully transparent PNG (black pixels, alpha 0): on white it must read white.
    vips::VImage rgba = vips::VImage::black(40, 30, vips::VImage::option()->set("bands", 4));
    rgba.cast(VIPS_FORMAT_UCHAR).copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .pngsave(QFile::encodeName(orig("transparent.png")).constData());
    // A palette PNG with a transparent colour.
    vips::VImage half = vips::VImage::black(20, 20, vips::VImage::option()->set("bands", 4)).cast(VIPS_FORMAT_UCHAR)
                            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    half.pngsave(QFile::encodeName(orig("palette.png")).constData(), vips::VImage::option()->set("palette", true));
    ASSERT_TRUE(readFile(orig("palette.png")).contains("PLTE"));
    ASSERT_TRUE(readFile(orig("palette.png")).contains("tRNS"));
    // 300 x 100 with EXIF orientation 6 (to be turned 90°): upright it is 100 x 300.
    vips::VImage tagged = (vips::VImage::black(300, 100, vips::VImage::option()->set("bands", 3)) + 50).cast(VIPS_FORMAT_UCHAR).copy();
    tagged.set("orientation", 6);
    tagged.jpegsave(QFile::encodeName(orig("photo.jpg")).constData());

    const QStringList r = step4({"grand.jpg", "transparent.png", "photo.jpg", "palette.png"});
    ASSERT_EQ(r, (QStringList{pdf("grand.pdf"), pdf("transparent.pdf"), pdf("photo.pdf"), pdf("palette.pdf")}));
    EXPECT_EQ(pdfPageSize(r[0]), QStringLiteral("2000 x 1000"));
    EXPECT_EQ(pdfPageSize(r[1]), QStringLiteral("40 x 30"));
    EXPECT_EQ(pdfPageSize(r[2]), QStringLiteral("100 x 300"));
    EXPECT_EQ(pdfPages(r[0]), 1);
    EXPECT_TRUE(run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), r[0]}).contains(QStringLiteral("jpeg")));

    // Render the transparent page and look at its pixels.
    const QString png = tmp() + QStringLiteral("/render");
    run(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("72"),
                                     QStringLiteral("-singlefile"), r[1], png});
    vips::VImage page = vips::VImage::new_from_file(QFile::encodeName(png + QStringLiteral(".png")).constData());
    EXPECT_GT(page.min(), 245.0);
    run(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("72"),
                                     QStringLiteral("-singlefile"), r[3], png + QStringLiteral("2")});
    vips::VImage page2 = vips::VImage::new_from_file(QFile::encodeName(png + QStringLiteral("2.png")).constData());
    EXPECT_GT(page2.min(), 245.0);
}

// Pages of a PDF may not exceed 14400 points nor fall under 3: a very large scan or a
// 1-pixel image still gets its PDF, the page kept within those bounds (the image itself
// keeps every pixel).
TEST_F(Step4Test, ImagesBeyondThePdfPageLimitsStillGetAPage)
{
    vips::VImage wide = vips::VImage::black(15000, 50, vips::VImage::option()->set("bands", 3)) + 128;
    wide.cast(VIPS_FORMAT_UCHAR).jpegsave(QFile::encodeName(orig("plan.jpg")).constData());
    vips::VImage dot = vips::VImage::black(1, 1, vips::VImage::option()->set("bands", 3)) + 10;
    dot.cast(VIPS_FORMAT_UCHAR).pngsave(QFile::encodeName(orig("pixel.png")).constData());

    const QStringList r = step4({"plan.jpg", "pixel.png"});
    ASSERT_EQ(r, (QStringList{pdf("plan.pdf"), pdf("pixel.pdf")}));
    EXPECT_EQ(pdfPageSize(r[0]), QStringLiteral("14400 x 48"));
    EXPECT_EQ(pdfPageSize(r[1]), QStringLiteral("3 x 3"));
    EXPECT_TRUE(run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), r[0]}).contains(QStringLiteral("15000")));
}

// Every page of a multi-page image becomes a page of its PDF, each at its own size.
TEST_F(Step4Test, EveryPageOfAMultiPageImage)
{
    // A TIFF of three pages (a fax).
    std::vector<vips::VImage> pages;
    for (int i = 0; i < 3; ++i)
        pages.push_back((vips::VImage::black(170, 220) + 60 * i).cast(VIPS_FORMAT_UCHAR));
    vips::VImage strip = vips::VImage::arrayjoin(pages, vips::VImage::option()->set("across", 1));
    strip.set("page-height", 220);
    strip.tiffsave(QFile::encodeName(orig("fax.tif")).constData());
    // A GIF of four frames.
    std::vector<vips::VImage> frames;
    for (int i = 0; i < 4; ++i)
        frames.push_back((vips::VImage::black(40, 30, vips::VImage::option()->set("bands", 3)) + 50 * i).cast(VIPS_FORMAT_UCHAR));
    vips::VImage anim = vips::VImage::arrayjoin(frames, vips::VImage::option()->set("across", 1));
    anim.set("page-height", 30);
    anim.gifsave(QFile::encodeName(orig("anim.gif")).constData());

    const QStringList r = step4({"fax.tif", "anim.gif"});
    ASSERT_EQ(r, (QStringList{pdf("fax.pdf"), pdf("anim.pdf")}));
    EXPECT_EQ(pdfPages(r[0]), 3);
    EXPECT_EQ(pdfPages(r[1]), 4);
    const QString sizes = run(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("3"), r[0]});
    EXPECT_EQ(sizes.count(QStringLiteral("170 x 220 pts")), 3) << sizes.toStdString();
}

// ---- the step's own rules -----------------------------------------------------------

TEST_F(Step4Test, StalePdfKeptLeftoversRemovedPdfCopiedOthersSkipped)
{
    writeFile(orig("ancien.txt"), "Nouveau contenu");
    writeFile(pdf("ancien.pdf"), "%PDF-1.4 ancien");
    for (const char* n : {".sb-1234-conv.pdf", "x.tmp", "y.PARTIAL", "z.sb-5.pdf", "garde.pdf"})
        writeFile(pdf(QString::fromLatin1(n)), "x");
    writeFile(orig("archive.zip"), "PK\x03\x04");
    const QString src = writeFile(orig("Scan.PDF"), "%PDF-1.4 contenu du scan");
    const QDateTime old = QDateTime::currentDateTime().addDays(-30);
    {
        QFile f(src);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
    }

    const QStringList r = step4({"ancien.txt", "archive.zip", "absent.docx", "Scan.PDF"});
    EXPECT_EQ(r, (QStringList{pdf("ancien.pdf"), pdf("Scan.pdf")}));
    EXPECT_EQ(readFile(pdf("ancien.pdf")), QByteArray("%PDF-1.4 ancien"));
    EXPECT_EQ(readFile(pdf("Scan.pdf")), QByteArray("%PDF-1.4 contenu du scan"));
    EXPECT_EQ(QFileInfo(pdf("Scan.pdf")).lastModified().toSecsSinceEpoch(), old.toSecsSinceEpoch());
    QStringList left = QDir(dossier_ + "/PDF").entryList(QDir::Files | QDir::Hidden);
    left.removeAll(".pdf_sources.json");   // the record of which source each PDF was made from
    left.sort();
    EXPECT_EQ(left, (QStringList{"Scan.pdf", "ancien.pdf", "garde.pdf"}));
    EXPECT_TRUE(dialogs_.calls().empty());
}

// An HTML attachment becomes the PDF of its readable text; nothing it links is fetched.
TEST_F(Step4Test, HtmlBecomesItsReadableText)
{
    writeFile(orig("page.html"), "<html><head><style>p { color: red; }</style></head><body>"
                                 "<p>Audience : 12 mars 2026 &agrave; 14:30</p><img src=\"http://127.0.0.1:9/x.png\"></body></html>");
    const QStringList r = step4({"page.html"});
    ASSERT_EQ(r, QStringList{pdf("page.pdf")});
    const QString text = test::pdfPageTexts(pdf("page.pdf")).join(" ");
    EXPECT_TRUE(text.contains(QStringLiteral("Audience : 12 mars 2026 à 14:30"))) << text.toStdString();
    EXPECT_FALSE(text.contains("color"));
}

// Two sources of one filing with the same stem each get their PDF, counted once each;
// filed again, both PDFs stand for them and nothing is written twice.
TEST_F(Step4Test, SameStemSourcesGetTheirOwnPdfs)
{
    writeFile(orig("contrat.txt"), "Contrat de bail, version texte");
    writeFile(orig("contrat.pdf"), test::makeTextPdf(QStringLiteral("Contrat signe"), 1));
    writeFile(orig("contrat.rtf"), "{\\rtf1\\ansi Contrat RTF}");
    const QStringList r = step4({"contrat.txt", "contrat.pdf", "contrat.rtf"});
    EXPECT_EQ(r, (QStringList{pdf("contrat.pdf"), pdf("contrat_2.pdf"), pdf("contrat_3.pdf")}));
    EXPECT_TRUE(test::pdfPageTexts(pdf("contrat.pdf")).join(" ").contains("version texte"));
    EXPECT_EQ(readFile(pdf("contrat_2.pdf")), readFile(orig("contrat.pdf")));
    EXPECT_TRUE(test::pdfPageTexts(pdf("contrat_3.pdf")).join(" ").contains("Contrat RTF"));

    const QStringList again = step4({"contrat.txt", "contrat.pdf", "contrat.rtf"});
    EXPECT_EQ(again, r);
    EXPECT_EQ(QDir(dossier_ + "/PDF").entryList(QDir::Files).size(), 3);
    // A name given twice is one source, and its PDF is the one made from it.
    EXPECT_EQ(step4({"contrat.pdf", "contrat.pdf"}), QStringList{pdf("contrat_2.pdf")});
}

TEST_F(Step4Test, PreconditionBoxes)
{
    // Nothing to convert: the PDF folder is neither created nor cleaned.
    EXPECT_TRUE(step4({"absent.txt"}).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dossier_ + "/PDF"));

    // Standalone mode.
    EXPECT_TRUE(filing::etape4_generer_pdf(std::nullopt, {"a.txt"}, QString(), true).isEmpty());
    EXPECT_TRUE(filing::etape4_generer_pdf(std::nullopt, {"a.txt"}, tmp() + "/vide", true).isEmpty());
    // Filing mode without ORIG; then without a main folder.
    EXPECT_TRUE(filing::etape4_generer_pdf(mail_, {"a.txt"}, root_ + "/DUPONT").isEmpty());
    core::appState().dossier_racine_pj.clear();
    core::update_user_config(QStringLiteral("dossier_racine_pj"), QString());
    EXPECT_TRUE(filing::etape4_generer_pdf(mail_, {"a.txt"}, dossier_).isEmpty());
    EXPECT_TRUE(filing::etape4_generer_pdf(std::nullopt, {"a.txt"}, dossier_).isEmpty());

    const std::vector<std::tuple<QString, QString, QString>> want{
        {"info", "Étape 4", "Aucun fichier à convertir (sélection vide ou fichiers manquants)."},
        {"error", "Créer PDF", "Mode standalone : dossier_cible manquant."},
        {"error", "Créer PDF", "Mode standalone : dossier ORIG introuvable."},
        {"info", "Étape 4", "Dossier ORIG introuvable. Lance d'abord le rangement (copie PJ)."},
        {"info", "Étape 4", "Choisis d'abord le dossier principal du cabinet (bouton « Dossier principal cabinet »)."},
        {"info", "Étape 4", "Sélectionne d'abord un mail."},
    };
    ASSERT_EQ(dialogs_.calls().size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(dialogs_.calls()[i].kind, std::get<0>(want[i])) << i;
        EXPECT_EQ(dialogs_.calls()[i].title, std::get<1>(want[i])) << i;
        EXPECT_EQ(dialogs_.calls()[i].text, std::get<2>(want[i])) << i;
    }
}

TEST_F(Step4Test, PdfFolderThatCannotBeCreated)
{
    writeFile(orig("a.txt"), "x");
    writeFile(dossier_ + "/PDF", "a file where the folder should be");
    EXPECT_TRUE(step4({"a.txt"}).isEmpty());
    ASSERT_EQ(dialogs_.calls().size(), 1u);
    EXPECT_EQ(dialogs_.calls()[0].kind, QStringLiteral("error"));
    EXPECT_EQ(dialogs_.calls()[0].title, QStringLiteral("Étape 4"));
    EXPECT_TRUE(dialogs_.calls()[0].text.startsWith(QStringLiteral("Impossible de créer le dossier PDF :\n") + dossier_ + "/PDF\n\n"));
}

// ---- LibreOffice --------------------------------------------------------------------

TEST_F(Step4Test, OfficeTimeoutKillsTheChildAndPassesTheArguments)
{
    const QString args = tmp() + "/args.txt";
    const QString pidFile = tmp() + "/pid.txt";
    const QString script = writeFile(tmp() + "/soffice",
                                     QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '%1'\n"
                                                    "sleep 30 &\necho $! > '%2'\nwait\n")
                                         .arg(args, pidFile)
                                         .toUtf8());
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    configureSoffice(script);
    engines::officeTimeoutMs() = 1500;
    writeFile(orig("lent.docx"), "PK");
    writeFile(orig("b.txt"), "suite");

    QElapsedTimer t;
    t.start();
    const QStringList r = step4({"lent.docx", "b.txt"});
    EXPECT_LT(t.elapsed(), 15000);
    EXPECT_EQ(r, QStringList{pdf("b.pdf")});   // the next file still follows
    EXPECT_FALSE(QFileInfo::exists(pdf("lent.pdf")));
    EXPECT_TRUE(dialogs_.calls().empty());

    QStringList got = QString::fromUtf8(readFile(args)).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(got.size(), 11);
    EXPECT_TRUE(got[0].startsWith(QStringLiteral("-env:UserInstallation=file://")));
    EXPECT_TRUE(got[0].endsWith(QStringLiteral("/libreoffice_profile")));
    EXPECT_EQ(got.mid(1, 8), (QStringList{"--headless", "--nologo", "--nolockcheck", "--nodefault", "--norestore",
                                          "--convert-to", "pdf", "--outdir"}));
    EXPECT_NE(got[9], dossier_ + "/PDF");   // a private folder; the result is published afterwards
    EXPECT_EQ(got[10], orig("lent.docx"));

    // The grandchild of the launcher is gone too.
    const QString pid = QString::fromUtf8(readFile(pidFile)).trimmed();
    ASSERT_FALSE(pid.isEmpty());
    QThread::msleep(200);
    const QByteArray stat = readFile("/proc/" + pid + "/stat");
    EXPECT_TRUE(stat.isEmpty() || stat.contains(") Z ")) << stat.toStdString();
}

TEST_F(Step4Test, ConversionsAreCountedUnderOneDialogWithoutAnnuler)
{
    // A slow converter that makes nothing: its file fails, the others follow.
    const QString script = writeFile(tmp() + "/soffice", "#!/bin/sh\nsleep 1\n");
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    configureSoffice(script);
    writeFile(orig("a.txt"), "avant");
    writeFile(orig("lent.docx"), "PK");
    writeFile(orig("b.txt"), "après");

    struct Seen {
        QString title, label, steps;
        int buttons = -1;
    } seen;
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* d = qobject_cast<QProgressDialog*>(w);
            if (!d || !d->isVisible() || !d->labelText().contains(QStringLiteral("lent.docx")))
                continue;
            seen = {d->windowTitle(), d->labelText(), d->findChild<QProgressBar*>()->text(),
                    int(d->findChildren<QPushButton*>().size())};
            timer.stop();
        }
    });
    timer.start();
    const QStringList r = step4({"a.txt", "lent.docx", "b.txt"});
    EXPECT_EQ(r, (QStringList{pdf("a.pdf"), pdf("b.pdf")}));
    EXPECT_EQ(seen.title, QStringLiteral("Conversion PDF"));
    EXPECT_EQ(seen.label, QStringLiteral("Conversion PDF 2 / 3 : lent.docx"));
    EXPECT_EQ(seen.steps, QStringLiteral("1 / 3"));
    EXPECT_EQ(seen.buttons, 0);   // no "Annuler": a conversion is not stopped halfway
    EXPECT_TRUE(dialogs_.calls().empty());
}

TEST_F(Step4Test, OfficeWithoutLibreOfficeEndsTheStep)
{
    QJsonObject c = core::_load_user_config();
    c[QStringLiteral("libreoffice_ok")] = true;
    c[QStringLiteral("libreoffice_path")] = tmp() + "/nulle-part/soffice";
    core::_save_user_config(c);
    writeFile(orig("a.txt"), "avant");
    writeFile(orig("b.docx"), "PK");
    writeFile(orig("c.txt"), "après");
    // Nothing to detect: the readiness check offers the download, which is refused.
    engines::set_soffice_candidates_for_testing(QStringList{});
    dialogs_.answerOkCancel(false);
    const QStringList r = step4({"a.txt", "b.docx", "c.txt"});
    EXPECT_TRUE(r.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(pdf("a.pdf")));   // written before the stop, kept
    EXPECT_FALSE(QFileInfo::exists(pdf("c.pdf")));
    const auto errors = dialogs_.callsOf(QStringLiteral("error"));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].title, QStringLiteral("LibreOffice requis"));
    EXPECT_EQ(errors[0].text, QStringLiteral("Impossible de convertir des documents Office sans LibreOffice configuré.\n\n"
                                             "Installe/autorise LibreOffice puis relance l'application."));
    engines::set_soffice_candidates_for_testing(std::nullopt);
}

TEST_F(Step4Test, RealLibreOfficeConvertsDocxAndOdtInStandaloneAndFilingModes)
{
    const QString soffice = QStringLiteral("/usr/bin/soffice");
    if (!QFileInfo(soffice).isExecutable())
        GTEST_SKIP() << "LibreOffice missing";
    configureSoffice(soffice);
    ASSERT_TRUE(writeDocx(orig("Contrat de bail.docx"), QStringLiteral("Contrat signé le 3 mars")));
    ASSERT_TRUE(writeOdt(orig("note.odt"), QStringLiteral("Note interne du cabinet")));
    const QStringList r = step4({"Contrat de bail.docx", "note.odt"});
    ASSERT_EQ(r, (QStringList{pdf("Contrat de bail.pdf"), pdf("note.pdf")}));
    EXPECT_TRUE(pdfText(r[0]).contains(QStringLiteral("Contrat signé le 3 mars")));
    EXPECT_TRUE(pdfText(r[1]).contains(QStringLiteral("Note interne du cabinet")));
    EXPECT_EQ(pdfPages(r[0]), 1);
    EXPECT_TRUE(QFileInfo(supportDir() + "/libreoffice_profile/user").isDir());   // the private profile was used
    EXPECT_FALSE(QFileInfo::exists(home() + "/.config/libreoffice"));   // never the user's own profile
    EXPECT_TRUE(dialogs_.calls().empty());

    // Standalone: a work folder with ORIG, no mail, no main folder needed.
    core::appState().dossier_racine_pj.clear();
    const QString work = tmp() + "/creer";
    QDir().mkpath(work + "/ORIG");
    ASSERT_TRUE(writeDocx(work + "/ORIG/lettre.docx", QStringLiteral("Lettre autonome")));
    const QStringList s = filing::etape4_generer_pdf(std::nullopt, {"lettre.docx"}, work, true);
    ASSERT_EQ(s, QStringList{work + "/PDF/lettre.pdf"});
    EXPECT_TRUE(pdfText(s[0]).contains(QStringLiteral("Lettre autonome")));
}

}  // namespace
