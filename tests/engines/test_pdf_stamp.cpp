// Stamps above unchanged pages, the bordereau's layout and the merge with bookmarks.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <atomic>
#include <functional>

#include "core/errors.h"
#include "engines/bordereau_pdf.h"
#include "engines/pdf_pages.h"
#include "engines/pdf_stamp.h"
#include "engines/pdf_writer.h"
#include "filing/test_step5_pages.h"
#include "support/fixtures.h"
#include "support/pdf_fixtures.h"

using namespace brv;

namespace {

QString run(const QString& program, const QStringList& args, int* code = nullptr)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(120000);
    if (code)
        *code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The PDF bytes after change(pdf) through qpdf.
QByteArray reshaped(const QByteArray& bytes, const std::function<void(QPDF&)>& change)
{
    QPDF pdf;
    pdf.processMemoryFile("fixture", bytes.constData(), size_t(bytes.size()));
    change(pdf);
    QPDFWriter w(pdf);
    w.setOutputMemory();
    w.write();
    std::shared_ptr<Buffer> b = w.getBufferSharedPointer();
    return QByteArray(reinterpret_cast<const char*>(b->getBuffer()), qsizetype(b->getSize()));
}

QByteArray pagesOf(const std::vector<std::pair<double, double>>& sizes)
{
    engines::PdfWriter pdf;
    int i = 0;
    for (const auto& [w, h] : sizes) {
        pdf.addPage(w, h);
        pdf.setFont(engines::FontWeight::Regular, 10);
        pdf.drawText(8, h / 2, QStringLiteral("Format %1").arg(++i));
    }
    return pdf.toBytes();
}

// Where pdftotext finds the first word `word` of a page, as the page is shown.
struct Box {
    double xMin = -1, yMin = -1, xMax = -1, yMax = -1;
};
Box wordBox(const QString& path, int page, const QString& word)
{
    const QString xml = run(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), QStringLiteral("-f"), QString::number(page),
                                                          QStringLiteral("-l"), QString::number(page), path, QStringLiteral("-")});
    const QRegularExpression re(QStringLiteral("<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" yMax=\"([\\d.]+)\">") +
                                QRegularExpression::escape(word) + QStringLiteral("</word>"));
    const auto m = re.match(xml);
    if (!m.hasMatch())
        return {};
    return {m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3).toDouble(), m.captured(4).toDouble()};
}

// The fonts pdffonts lists: name (without its subset tag) and whether it is embedded.
QStringList fontsOf(const QString& path)
{
    QStringList out;
    const QStringList lines = run(QStringLiteral("pdffonts"), {path}).split(u'\n');
    for (const QString& l : lines.mid(2)) {
        const QStringList cols = l.simplified().split(u' ');
        if (cols.size() < 6)
            continue;
        QString name = cols[0];
        if (name.size() > 7 && name[6] == u'+')
            name = name.mid(7);
        out << name + (cols[cols.size() - 5] == QLatin1String("yes") ? QStringLiteral(" embedded") : QStringLiteral(" NOT embedded"));
    }
    return out;
}

struct Shown {
    double w, h;
};

class StampTest : public test::PrivateHomeTest {
protected:
    QString save(const QString& name, const QByteArray& bytes) { return writeFile(QDir(tmp()).filePath(name), bytes); }
    const engines::ExhibitStamp stamp_{QStringLiteral("Pièce n° 3"),
                                       {QStringLiteral("Cabinet Durand & Associés"), QStringLiteral("Avocat au Barreau de Lyon")},
                                       true};
};

// Every page of a small corpus (text, scan, the four rotations, a crop box, resources
// inherited from the page tree, tiny and huge pages) gets the stamp at the top right of
// the page as it is shown, above its content and images kept byte for byte.
TEST_F(StampTest, EveryPageOfEveryKindGetsTheStampAboveItsUnchangedContent)
{
    const QByteArray text = test::textPdf({{QStringLiteral("Première page du contrat")}, {QStringLiteral("Deuxième")}});
    struct Doc {
        QString name;
        QByteArray bytes;
        std::vector<Shown> shown;
    };
    const double A4w = engines::PdfWriter::kA4Width, A4h = engines::PdfWriter::kA4Height;
    std::vector<Doc> docs{
        {"texte.pdf", text, {{A4w, A4h}, {A4w, A4h}}},
        {"scan.pdf", test::scanPdf({{QStringLiteral("Courrier numérisé")}}, tmp()), {{A4w, A4h}}},
        {"tourne.pdf",
         reshaped(test::textPdf({{QStringLiteral("Zéro")}, {QStringLiteral("Quart")}, {QStringLiteral("Demi")}, {QStringLiteral("Trois")}}),
                  [](QPDF& q) {
                      int turn = 0;
                      for (QPDFPageObjectHelper& p : QPDFPageDocumentHelper(q).getAllPages())
                          p.getObjectHandle().replaceKey("/Rotate", QPDFObjectHandle::newInteger(90 * turn++));
                  }),
         {{A4w, A4h}, {A4h, A4w}, {A4w, A4h}, {A4h, A4w}}},
        {"rogne.pdf",
         reshaped(text,
                  [](QPDF& q) {
                      QPDFPageObjectHelper p = QPDFPageDocumentHelper(q).getAllPages().front();
                      p.getObjectHandle().replaceKey("/CropBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(40, 300, 440, 800)));
                  }),
         {{400, 500}, {A4w, A4h}}},
        {"herite.pdf",
         reshaped(text,
                  [](QPDF& q) {
                      // The fonts live on the page tree; the pages have no resources of their own.
                      std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(q).getAllPages();
                      QPDFObjectHandle res = pages.front().getObjectHandle().getKey("/Resources");
                      q.getRoot().getKey("/Pages").replaceKey("/Resources", res);
                      for (QPDFPageObjectHelper& p : pages)
                          p.getObjectHandle().removeKey("/Resources");
                  }),
         {{A4w, A4h}, {A4w, A4h}}},
        {"formats.pdf", pagesOf({{180, 120}, {2400, 1700}, {300, 1400}}), {{180, 120}, {2400, 1700}, {300, 1400}}},
    };
    for (const Doc& d : docs) {
        SCOPED_TRACE(d.name.toStdString());
        const QString src = save(d.name, d.bytes);
        const QByteArray before = readFile(src);
        const engines::StampOutcome r = engines::stamp_pdf(src, stamp_);
        ASSERT_FALSE(r.cancelled);
        const QString out = save(QStringLiteral("tampon_") + d.name, r.pdf);
        EXPECT_EQ(readFile(src), before);   // the source stays as it was
        const int pages = int(d.shown.size());
        ASSERT_EQ(r.pages, pages);
        ASSERT_EQ(engines::pdf_page_count(out), pages);

        const auto contentsBefore = test::pdfRawContents(src), contentsAfter = test::pdfRawContents(out);
        for (int i = 0; i < pages; ++i) {
            SCOPED_TRACE(i + 1);
            const QString t = test::pdfText(out, i + 1);
            EXPECT_TRUE(t.contains(QStringLiteral("Pièce n° 3"))) << t.toStdString();
            EXPECT_TRUE(t.contains(QRegularExpression(QStringLiteral("%1\\s*/\\s*%2").arg(i + 1).arg(pages)))) << t.toStdString();
            EXPECT_TRUE(t.contains(QStringLiteral("Cabinet Durand & Associés"))) << t.toStdString();
            // The page's own text is still there.
            const QString own = test::pdfText(src, i + 1).simplified();
            EXPECT_TRUE(own.isEmpty() || t.simplified().contains(own)) << own.toStdString();
            // The stamp sits in the top right corner as the page is shown.
            const Box b = wordBox(out, i + 1, QStringLiteral("Pièce"));
            const Shown s = d.shown[size_t(i)];
            EXPECT_GT(b.xMin, s.w * 0.4) << b.xMin << " of " << s.w;
            EXPECT_LT(b.xMax, s.w + 0.5);
            EXPECT_GE(b.yMin, 0);
            EXPECT_LT(b.yMax, s.h * 0.34) << b.yMax << " of " << s.h;
            // Its own content streams, unchanged, in a graphics state of their own.
            const auto& was = contentsBefore[size_t(i)];
            const auto& now = contentsAfter[size_t(i)];
            ASSERT_EQ(now.size(), was.size() + 2);
            EXPECT_EQ(now.front(), "q\n");
            EXPECT_EQ(now.back().rfind("\nQ\n", 0), 0u);
            EXPECT_EQ(std::vector<std::string>(now.begin() + 1, now.end() - 1), was);
        }
        EXPECT_EQ(test::pdfRawImages(out), test::pdfRawImages(src));
        EXPECT_EQ(test::pdfImageList(out), test::pdfImageList(src));
        int code = -1;
        const QString check = run(QStringLiteral("qpdf"), {QStringLiteral("--check"), out}, &code);
        EXPECT_EQ(code, 0) << check.toStdString();
    }
}

// Every character of the stamp reaches the page, drawn with one embedded face.
TEST_F(StampTest, UnicodeStampTextInOneEmbeddedFace)
{
    const QString src = save(QStringLiteral("lettre.pdf"), test::makeTextPdf(QStringLiteral("L"), 3));
    const engines::ExhibitStamp stamp{QStringLiteral("Pièce n° 12"),
                                      {QStringLiteral("SCP Łukasz Wąsowicz & Æsa Ørsted — Œuvre"),
                                       QStringLiteral("Avocats au Barreau de Strasbourg • Toque 123 € ½"),
                                       QStringLiteral("Москва · Αθήνα")},
                                      true};
    const QString out = save(QStringLiteral("tampon.pdf"), engines::stamp_pdf(src, stamp).pdf);
    for (int p = 1; p <= 3; ++p) {
        const QString t = test::pdfText(out, p);
        for (const QString& l : stamp.lines)
            EXPECT_TRUE(t.contains(l)) << p << " " << l.toStdString() << "\n" << t.toStdString();
        EXPECT_TRUE(t.contains(QStringLiteral("Pièce n° 12")));
    }
    QStringList added = fontsOf(out);
    for (const QString& f : fontsOf(src))
        added.removeOne(f);
    EXPECT_EQ(added, QStringList{QStringLiteral("LiberationSans-Bold,Bold embedded")}) << fontsOf(out).join(u'\n').toStdString();
}

// A joined document gets each range's stamp, the count within the range, and the face
// once for all of them.
TEST_F(StampTest, RangesOfAJoinedDocument)
{
    const QString src = save(QStringLiteral("joint.pdf"), test::makeTextPdf(QStringLiteral("J"), 5));
    const engines::StampOutcome r = engines::stamp_pdf_ranges(
        src, {{{QStringLiteral("Pièce n° 1"), {}, true}, 2}, {{QStringLiteral("Pièce n° 2"), {QStringLiteral("Cabinet")}, true}, 3}});
    const QString out = save(QStringLiteral("joint_tampon.pdf"), r.pdf);
    const char* expected[] = {"Pièce n° 1 1 / 2", "Pièce n° 1 2 / 2", "Pièce n° 2 1 / 3", "Pièce n° 2 2 / 3", "Pièce n° 2 3 / 3"};
    const QStringList pages = test::pdfPageTexts(out);
    ASSERT_EQ(pages.size(), 5);
    for (int i = 0; i < 5; ++i) {
        const QString t = pages[i].simplified().replace(QStringLiteral(" /"), QStringLiteral("/")).replace(QStringLiteral("/ "), QStringLiteral("/"));
        EXPECT_TRUE(t.contains(QString::fromUtf8(expected[i]).replace(QStringLiteral(" / "), QStringLiteral("/")))) << t.toStdString();
    }
    EXPECT_EQ(fontsOf(out).filter(QStringLiteral("Liberation")).size(), 1);
    EXPECT_NE(test::failureText([&] { engines::stamp_pdf_ranges(src, {{{QStringLiteral("Pièce n° 1"), {}, true}, 4}}); }),
              QStringLiteral("(no failure)"));
}

TEST_F(StampTest, TheBoxStaysInTheCornerAtEveryPageSize)
{
    const std::vector<std::pair<double, double>> sizes{{595.28, 841.89}, {841.89, 595.28}, {100, 100},  {180, 120},
                                                       {3000, 2000},     {200, 1000},      {1000, 200}, {40, 40}};
    for (const auto& [w, h] : sizes) {
        SCOPED_TRACE(QStringLiteral("%1 x %2").arg(w).arg(h).toStdString());
        const engines::StampBox b = engines::stamp_box(stamp_, 12, 120, w, h);
        EXPECT_GT(b.x, 0);
        EXPECT_GT(b.y, 0);
        EXPECT_LT(b.x + b.w, w);
        EXPECT_LT(b.y + b.h, h);
        EXPECT_LE(b.w, 0.6 * w + 1e-6);
        EXPECT_LE(b.h, h / 3 + 1e-6);
        EXPECT_LT(w - (b.x + b.w), 0.05 * std::max(w, h) + 15);   // at the right
        EXPECT_LT(h - (b.y + b.h), 0.05 * std::max(w, h) + 15);   // at the top
    }
    // On an A4 page the label is set at its full size; bigger pages get a bigger stamp.
    EXPECT_DOUBLE_EQ(engines::stamp_box(stamp_, 1, 1, 595.28, 841.89).scale, 1.0);
    EXPECT_GT(engines::stamp_box(stamp_, 1, 1, 3000, 2000).w, 2 * engines::stamp_box(stamp_, 1, 1, 595.28, 841.89).w);
}

TEST_F(StampTest, FailuresNameTheFileAndAStopWritesNothing)
{
    const QString damaged = save(QStringLiteral("abîmé.pdf"), "%PDF-1.4\nrien de bon\n");
    struct Case {
        QString path, text;
    };
    for (const Case& c : std::vector<Case>{
             {damaged, QStringLiteral("Le PDF « abîmé.pdf » est endommagé ou n'est pas un PDF valide.")},
             {tmp() + QStringLiteral("/absent.pdf"), QStringLiteral("Le fichier PDF « absent.pdf » est introuvable ou illisible.")}})
        EXPECT_EQ(test::failureText([&] { engines::stamp_pdf(c.path, stamp_); }), c.text);

    const QString src = save(QStringLiteral("long.pdf"), test::makeTextPdf(QStringLiteral("P"), 30));
    std::atomic_bool stop{false};
    int calls = 0;
    const engines::StampOutcome r = engines::stamp_pdf(src, stamp_, &stop, [&](int done, int total) {
        EXPECT_EQ(total, 30);
        ++calls;
        if (done == 5)
            stop = true;
    });
    EXPECT_TRUE(r.cancelled);
    EXPECT_TRUE(r.pdf.isEmpty());
    EXPECT_EQ(calls, 5);
}

TEST_F(StampTest, MergedDocumentHasOneBookmarkPerInput)
{
    const QString a = save(QStringLiteral("a.pdf"), test::makeTextPdf(QStringLiteral("A"), 2));
    const QString b = save(QStringLiteral("b.pdf"), test::makeTextPdf(QStringLiteral("B"), 3));
    const QString c = save(QStringLiteral("c.pdf"), test::makeTextPdf(QStringLiteral("C"), 1));
    const QString out = save(QStringLiteral("joint.pdf"),
                             engines::merge_pdfs_with_bookmarks({{a, QStringLiteral("Pièce n° 1 - Contrat")},
                                                                 {b, QStringLiteral("Pièce n° 2 - Lettre « recommandée »")},
                                                                 {c, QStringLiteral("Pièce n° 3 - Œuvre")}},
                                                                QStringLiteral("Pièces communiquées")));
    EXPECT_EQ(test::pdfPageTexts(out), (QStringList{"A1", "A2", "B1", "B2", "B3", "C1"}));
    const QJsonObject json =
        QJsonDocument::fromJson(run(QStringLiteral("qpdf"), {QStringLiteral("--json"), QStringLiteral("--json-key=outlines"), out}).toUtf8())
            .object();
    const QJsonArray outlines = json.value(QStringLiteral("outlines")).toArray();
    ASSERT_EQ(outlines.size(), 3);
    const QStringList titles{"Pièce n° 1 - Contrat", "Pièce n° 2 - Lettre « recommandée »", "Pièce n° 3 - Œuvre"};
    const int firstPages[] = {1, 3, 6};
    for (int i = 0; i < 3; ++i) {
        const QJsonObject o = outlines[i].toObject();
        EXPECT_EQ(o.value(QStringLiteral("title")).toString(), titles[i]);
        EXPECT_EQ(o.value(QStringLiteral("destpageposfrom1")).toInt(), firstPages[i]);
    }
    EXPECT_TRUE(run(QStringLiteral("pdfinfo"), {out}).contains(QStringLiteral("Pièces communiquées")));
}

TEST_F(StampTest, BordereauRunsOverPagesWithEveryRow)
{
    engines::BordereauDocument doc;
    doc.leftBlock = {{QStringLiteral("Me Jeanne Durand"), true}, {QStringLiteral("Avocat au Barreau de Lyon")}};
    doc.rightBlock = {{QStringLiteral("Tribunal judiciaire de Lyon"), true}, {QStringLiteral("RG n° 24/01234")},
                      {QStringLiteral("DUPONT c/ MARTIN"), true}};
    doc.title = QStringLiteral("Bordereau de pièces communiquées du 21 décembre 2026");
    doc.numberHeading = QStringLiteral("N°");
    doc.titleHeading = QStringLiteral("Pièce");
    doc.dateHeading = QStringLiteral("Date");
    doc.rows.push_back({QStringLiteral("0"), QStringLiteral("Lettre de Łukasz Wąsowicz (Œuvre, Ærø, Москва) — 1 250 € ½"), QStringLiteral("s. d.")});
    for (int i = 1; i <= 70; ++i) {
        QString title = QStringLiteral("Document numéro %1").arg(i);
        if (i % 10 == 0)   // long titles wrap inside their cell
            title += QStringLiteral(" : ") + QStringLiteral("attestation détaillée de l'huissier ").repeated(6);
        doc.rows.push_back({QString::number(i), title, QStringLiteral("%1/03/2024").arg(i % 28 + 1, 2, 10, QLatin1Char('0'))});
    }
    doc.closing = {{QStringLiteral("Fait à Lyon, le 21 décembre 2026")}, {QString()}, {QStringLiteral("Me Jeanne Durand"), true}};
    doc.documentTitle = doc.title;
    const QString out = save(QStringLiteral("bordereau.pdf"), engines::bordereau_pdf(doc));
    const int pages = test::pdfInfoPages(out);
    ASSERT_GE(pages, 3);
    const QStringList texts = test::pdfPageTexts(out);
    ASSERT_EQ(texts.size(), pages);
    QString all;
    for (int p = 0; p < pages; ++p) {
        EXPECT_TRUE(texts[p].contains(QStringLiteral("page %1 / %2").arg(p + 1).arg(pages))) << p;
        EXPECT_TRUE(texts[p].contains(QStringLiteral("Pièce"))) << p;   // the heading on every page
        all += texts[p].simplified() + QLatin1Char(' ');
    }
    EXPECT_TRUE(texts.first().contains(QStringLiteral("Bordereau de pièces communiquées du 21 décembre 2026")));
    EXPECT_TRUE(texts.last().contains(QStringLiteral("Fait à Lyon, le 21 décembre 2026")));
    for (const auto& r : doc.rows) {
        // Every word of every row is set, in order (a wrapped title reads on).
        EXPECT_TRUE(all.contains(r.title.simplified().split(u' ').mid(0, 3).join(u' '))) << r.title.toStdString();
        EXPECT_TRUE(all.contains(r.date)) << r.date.toStdString();
    }
    EXPECT_EQ(all.count(QStringLiteral("huissier")), 7 * 6);   // nothing of a long title is lost
    EXPECT_TRUE(run(QStringLiteral("pdfinfo"), {out}).contains(QStringLiteral("Title:           Bordereau de pièces communiquées du 21 décembre 2026")));
    EXPECT_TRUE(all.contains(QStringLiteral("Lettre de Łukasz Wąsowicz (Œuvre, Ærø, Москва) — 1 250 € ½")));
    for (const QString& f : fontsOf(out))
        EXPECT_TRUE(f.endsWith(QStringLiteral(" embedded")) && !f.contains(QStringLiteral("NOT"))) << f.toStdString();
    EXPECT_FALSE(fontsOf(out).isEmpty());
}

}  // namespace
