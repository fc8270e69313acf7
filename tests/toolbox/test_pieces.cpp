// "📑 Pièces et bordereau": numbered, stamped exhibits of a case, their bordereau, the
// portal's single PDF, the network's sends and the registry that continues the numbering.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSpinBox>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <atomic>
#include <map>
#include <thread>

#include "core/app_state.h"
#include "core/config.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/progress.h"
#include "engines/libreoffice.h"
#include "engines/pdf_pages.h"
#include "engines/pdf_writer.h"
#include "engines/rgb_image.h"
#include "filing/folders.h"
#include "filing/test_step5_pages.h"
#include "support/fixtures.h"
#include "support/pdf_fixtures.h"
#include "support/scripted_dialogs.h"
#include "toolbox/compress.h"
#include "toolbox/pieces.h"
#include "toolbox/pieces_dialog.h"

using namespace brv;
using toolbox::Exhibit;
using toolbox::PieceChoice;

namespace {

QString run(const QString& program, const QStringList& args, int* code = nullptr, QString* err = nullptr)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(300000);
    if (code)
        *code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    if (err)
        *err = QString::fromUtf8(p.readAllStandardError());
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The PDF with page `page` (from 0) turned a quarter clockwise.
QByteArray turned(const QByteArray& bytes, int page)
{
    QPDF pdf;
    pdf.processMemoryFile("fixture", bytes.constData(), size_t(bytes.size()));
    QPDFPageDocumentHelper(pdf).getAllPages().at(size_t(page)).getObjectHandle().replaceKey("/Rotate",
                                                                                          QPDFObjectHandle::newInteger(90));
    QPDFWriter w(pdf);
    w.setOutputMemory();
    w.write();
    std::shared_ptr<Buffer> b = w.getBufferSharedPointer();
    return QByteArray(reinterpret_cast<const char*>(b->getBuffer()), qsizetype(b->getSize()));
}

// A one-page "scan" of random grain: its JPEG does not shrink, so its size is known.
QByteArray grainPdf(int side, quint32 seed)
{
    engines::RgbImage img;
    img.width = img.height = side;
    img.pixels.resize(qsizetype(side) * side * 3);
    QRandomGenerator rng(seed);
    for (char& c : img.pixels)
        c = char(rng.bounded(256));
    engines::PdfWriter pdf;
    pdf.addImagePage(engines::encode_jpeg(img, 92), engines::PdfWriter::kA4Width, engines::PdfWriter::kA4Height);
    return pdf.toBytes();
}

std::map<QString, QByteArray> snapshot(const QString& folder)
{
    std::map<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        QFile f(p);
        f.open(QIODevice::ReadOnly);
        files[QDir(folder).relativeFilePath(p)] = f.readAll();
    }
    return files;
}

QString allText(const QString& pdf) { return test::pdfText(pdf).simplified(); }

// The lines of a PDF as laid out on its pages (a table row reads on one line), each simplified.
QStringList layoutLines(const QString& pdf)
{
    QStringList lines;
    for (const QString& page : test::pdfPageTexts(pdf))
        for (const QString& l : page.split(u'\n'))
            if (!l.simplified().isEmpty())
                lines << l.simplified();
    return lines;
}

class PiecesTest : public test::PrivateHomeTest {
protected:
    void SetUp() override
    {
        test::PrivateHomeTest::SetUp();
        root_ = home() + QStringLiteral("/Cabinet");
        case_ = root_ + QStringLiteral("/DUPONT/Bail");
        QDir().mkpath(case_ + QStringLiteral("/PDF"));
        core::appState().dossier_racine_pj = root_;
        today_ = QDate::currentDate().toString(Qt::ISODate);
    }
    QString inCase(const QString& rel) const { return case_ + QLatin1Char('/') + rel; }
    QString put(const QString& rel, const QByteArray& bytes) { return writeFile(inCase(rel), bytes); }
    QString pieces() const { return inCase(QStringLiteral("PIECES")); }
    QString comm(int n) const { return pieces() + QStringLiteral("/%1 - %2").arg(today_).arg(n); }
    toolbox::PiecesRequest request(std::vector<PieceChoice> choices, int start = 0) const
    {
        toolbox::PiecesRequest r;
        r.caseDir = case_;
        r.mainFolder = root_;
        r.details.juridiction = QStringLiteral("Tribunal judiciaire de Lyon");
        r.details.rg = QStringLiteral("24/01234");
        r.details.demandeur = QStringLiteral("DUPONT");
        r.details.defendeur = QStringLiteral("MARTIN");
        r.details.avocat = QStringLiteral("Jeanne Durand");
        r.details.barreau = QStringLiteral("Lyon");
        r.details.toque = QStringLiteral("123");
        r.details.cabinet = QStringLiteral("Cabinet Durand & Associés");
        r.start = start;
        r.pieces = std::move(choices);
        r.stampLines = {QStringLiteral("Cabinet Durand & Associés"), QStringLiteral("Avocat au Barreau de Lyon")};
        return r;
    }
    static QStringList numbersOf(const std::vector<Exhibit>& list)
    {
        QStringList out;
        for (const Exhibit& e : list)
            out << QStringLiteral("%1:%2").arg(e.number).arg(QFileInfo(e.source).completeBaseName());
        return out;
    }
    QString root_, case_, today_;
};

// ---- names, numbering and sends ----------------------------------------------------------

TEST_F(PiecesTest, NamesAndTexts)
{
    EXPECT_EQ(toolbox::default_exhibit_title(QStringLiteral("PDF/contrat_de_bail.pdf")), QStringLiteral("Contrat de bail"));
    EXPECT_EQ(toolbox::default_exhibit_title(QStringLiteral("rapport.final.v2.PDF")), QStringLiteral("Rapport.final.v2"));
    EXPECT_EQ(toolbox::default_exhibit_title(QStringLiteral("  __épreuve   écrite_.docx")), QStringLiteral("Épreuve écrite"));
    EXPECT_EQ(toolbox::exhibit_file_name(3, QStringLiteral("Lettre du 12/03/2024 : mise en demeure?")),
              QStringLiteral("Pièce n° 3 - Lettre du 12-03-2024 - mise en demeure.pdf"));
    EXPECT_EQ(toolbox::exhibit_file_name(7, QStringLiteral("  ")), QStringLiteral("Pièce n° 7.pdf"));
    EXPECT_LE(toolbox::exhibit_file_name(12, QStringLiteral("é").repeated(300)).toUtf8().size(), 255);
    struct Portal {
        const char* in;
        const char* out;
    };
    for (const Portal& c : std::vector<Portal>{
             {"Pièce n° 3 - Éléments « reçus » l'été.pdf", "Piece n 3 - Elements recus l ete.pdf"},
             {"Bordereau de pièces communiquées.pdf", "Bordereau de pieces communiquees.pdf"},
             {"Œuvre & cœur — Straße/Zürich.PDF", "OEuvre coeur Strasse Zurich.PDF"},
             {"***.pdf", "Piece.pdf"}}) {
        EXPECT_EQ(toolbox::portal_file_name(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    }
    const QString longName = toolbox::portal_file_name(QStringLiteral("Pièce n° 12 - ") + QStringLiteral("Attestation très détaillée ").repeated(8) + QStringLiteral(".pdf"));
    EXPECT_LE(longName.size(), 80);
    EXPECT_TRUE(longName.endsWith(QStringLiteral(".pdf")));
    EXPECT_FALSE(longName.contains(QStringLiteral(" .pdf")));
    EXPECT_EQ(toolbox::french_date(QDate(2026, 12, 21)), QStringLiteral("21 décembre 2026"));
    EXPECT_EQ(toolbox::french_date(QDate(2027, 3, 1)), QStringLiteral("1er mars 2027"));
    EXPECT_EQ(toolbox::numbers_text({3}), QStringLiteral("n° 3"));
    EXPECT_EQ(toolbox::numbers_text({2, 1}), QStringLiteral("n° 1 et 2"));
    EXPECT_EQ(toolbox::numbers_text({1, 2, 3, 4, 7, 9}), QStringLiteral("n° 1 à 4, 7 et 9"));
}

TEST_F(PiecesTest, NumberingContinuesOrRenumbers)
{
    toolbox::CaseRegistry reg;
    reg.exhibits = {{1, "PDF/a.pdf", "A", ""}, {2, "PDF/b.pdf", "B", ""}, {3, "PDF/c.pdf", "C", ""}};
    const auto choice = [](const char* name) { return PieceChoice{QStringLiteral("PDF/%1.pdf").arg(QLatin1String(name)), QString::fromLatin1(name), {}}; };
    struct Case {
        const char* what;
        int start;
        std::vector<PieceChoice> choices;
        bool renumbering;
        QStringList exhibits, caseList;
        std::vector<std::pair<int, int>> renumbered;
    };
    const std::vector<Case> cases{
        {"continues", 0, {choice("d"), choice("e")}, false, {"4:d", "5:e"}, {"1:a", "2:b", "3:c", "4:d", "5:e"}, {}},
        {"leaves a gap when asked", 10, {choice("d")}, false, {"10:d"}, {"1:a", "2:b", "3:c", "10:d"}, {}},
        {"inserts", 2, {choice("d")}, true, {"1:a", "2:d", "3:b", "4:c"}, {"1:a", "2:d", "3:b", "4:c"}, {{2, 3}, {3, 4}}},
        {"inserts first", 1, {choice("d")}, true, {"1:d", "2:a", "3:b", "4:c"}, {"1:d", "2:a", "3:b", "4:c"},
         {{1, 2}, {2, 3}, {3, 4}}},
        {"reorders all", 1, {choice("c"), choice("a"), choice("b")}, true, {"1:c", "2:a", "3:b"}, {"1:c", "2:a", "3:b"},
         {{1, 2}, {2, 3}, {3, 1}}},
        {"moves one again", 0, {choice("a")}, true, {"1:b", "2:c", "3:a"}, {"1:b", "2:c", "3:a"}, {{1, 3}, {2, 1}, {3, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const toolbox::CommunicationPlan p = toolbox::plan_communication(reg, c.start, c.choices);
        EXPECT_EQ(p.renumbering, c.renumbering);
        EXPECT_EQ(numbersOf(p.exhibits), c.exhibits);
        EXPECT_EQ(numbersOf(p.caseList), c.caseList);
        EXPECT_EQ(p.renumbered, c.renumbered);
    }
    EXPECT_EQ(toolbox::next_free_number(reg), 4);
    EXPECT_EQ(toolbox::next_free_number({}), 1);
    // A first communication may start where the lawyer wants.
    EXPECT_EQ(numbersOf(toolbox::plan_communication({}, 5, {choice("a")}).exhibits), QStringList{"5:a"});
}

TEST_F(PiecesTest, SendsStayUnderTheCapInOrder)
{
    const qint64 cap = toolbox::rpva_cap_bytes(4);
    EXPECT_EQ(cap, 4000000);
    EXPECT_EQ(toolbox::rpva_cap_bytes(10), 10000000);
    struct Case {
        std::vector<qint64> sizes;
        std::vector<std::vector<int>> sends;
        std::vector<int> tooLarge;
    };
    for (const Case& c : std::vector<Case>{
             {{10, 100, 200}, {{0, 1, 2}}, {}},
             {{1000000, 2500000, 2500000, 1000000}, {{0, 1}, {2, 3}}, {}},
             {{4000000, 1}, {{0}, {1}}, {}},
             {{100, 5000000, 100}, {{0, 2}}, {1}},
             {{}, {}, {}}}) {
        const toolbox::SendPlan p = toolbox::group_sends(c.sizes, cap);
        EXPECT_EQ(p.sends, c.sends);
        EXPECT_EQ(p.tooLarge, c.tooLarge);
    }
}

TEST_F(PiecesTest, CaseFilesAndFoldersThatAreNoCase)
{
    put("PDF/b 10.pdf", test::makeTextPdf("B", 1));
    put("PDF/b 9.pdf", test::makeTextPdf("B", 1));
    put("PDF/.cache.pdf", "x");
    put("PDF/x.sb-123.pdf", "x");
    put("Conclusions.docx", "PK");
    put("Photos/constat.jpg", "x");
    put("notes.zip", "PK");
    put("ORIG/original.docx", "PK");
    put("OCR/b_OCR.pdf", "x");
    put("mail_source/mail.pdf", "x");
    put("PIECES/2026-01-01 - 1/Pièce n° 1 - B.pdf", "x");
    EXPECT_EQ(toolbox::list_case_files(case_), (QStringList{"PDF/b 9.pdf", "PDF/b 10.pdf", "Conclusions.docx", "Photos/constat.jpg"}));

    // "PIECES" is a working folder: never offered as a case, never taken for one.
    QDir().mkpath(root_ + QStringLiteral("/DUPONT/PIECES"));
    EXPECT_FALSE(filing::lister_dossiers_client(QStringLiteral("DUPONT")).contains(QStringLiteral("PIECES")));
    EXPECT_TRUE(filing::reserved_folder_names().contains(QStringLiteral("PIECES")));
    for (const QString& bad : {inCase("PDF"), inCase("PIECES"), root_, inCase("absent")})
        EXPECT_NE(test::failureText([&] { toolbox::check_case_folder(bad, core::appState().dossier_racine_pj); }), QStringLiteral("(no failure)")) << bad.toStdString();
    EXPECT_NO_THROW(toolbox::check_case_folder(case_, core::appState().dossier_racine_pj));
    // Outside the firm's tree only the folder's own name counts; above it, any name will do.
    QDir().mkpath(tmp() + QStringLiteral("/DOSSIER/Cabinet/X/Y/PDF"));
    EXPECT_NO_THROW(toolbox::check_case_folder(tmp() + QStringLiteral("/DOSSIER/Cabinet/X/Y"), core::appState().dossier_racine_pj));
    EXPECT_NE(test::failureText([&] { toolbox::check_case_folder(tmp() + QStringLiteral("/DOSSIER/Cabinet/X/Y/PDF"), core::appState().dossier_racine_pj); }),
              QStringLiteral("(no failure)"));
    EXPECT_NE(test::failureText([&] { toolbox::check_case_folder(inCase("PIECES/2026-01-01 - 1"), core::appState().dossier_racine_pj); }), QStringLiteral("(no failure)"));
    core::appState().dossier_racine_pj.clear();
    EXPECT_NE(test::failureText([&] { toolbox::check_case_folder(inCase("PIECES/2026-01-01 - 1"), core::appState().dossier_racine_pj); }), QStringLiteral("(no failure)"));
    core::appState().dossier_racine_pj = tmp() + QStringLiteral("/DOSSIER/Cabinet");
    EXPECT_NO_THROW(toolbox::check_case_folder(tmp() + QStringLiteral("/DOSSIER/Cabinet/X/Y"), core::appState().dossier_racine_pj));
    QDir().mkpath(tmp() + QStringLiteral("/DOSSIER/Cabinet/X/Y/PIECES/2026-01-01 - 1"));
    EXPECT_NE(test::failureText([&] { toolbox::check_case_folder(tmp() + QStringLiteral("/DOSSIER/Cabinet/X/Y/PIECES/2026-01-01 - 1"), core::appState().dossier_racine_pj); }),
              QStringLiteral("(no failure)"));
}

// ---- the acceptance case ---------------------------------------------------------------

TEST_F(PiecesTest, ScanTextTurnedPageAndDocxBecomeStampedExhibitsWithBordereauAndPortalPdf)
{
    const QString soffice = engines::_detect_libreoffice_soffice_path();
    ASSERT_FALSE(soffice.isEmpty()) << "LibreOffice is needed for the DOCX";
    const QString scan = put("PDF/Scan courrier.pdf",
                             test::scanPdf({{QStringLiteral("Courrier du bailleur")}, {QStringLiteral("Suite du courrier")}}, tmp()));
    const QString text = put("PDF/contrat_de_bail.pdf", test::textPdf({{QStringLiteral("Contrat de bail commercial")}}));
    const QString plan = put("PDF/plan.pdf", turned(test::textPdf({{QStringLiteral("Plan des lieux")}, {QStringLiteral("Annexe")}}), 1));
    const QString txt = writeFile(tmp() + QStringLiteral("/Conclusions récapitulatives.txt"), "Conclusions du demandeur");
    run(soffice, {QStringLiteral("-env:UserInstallation=file://") + tmp() + QStringLiteral("/lo_profile"), QStringLiteral("--headless"),
                  QStringLiteral("--convert-to"), QStringLiteral("docx"), QStringLiteral("--outdir"), case_, txt});
    ASSERT_TRUE(QFileInfo::exists(inCase("Conclusions récapitulatives.docx")));
    const auto sourcesBefore = snapshot(case_);

    toolbox::PiecesRequest req = request({{"PDF/Scan courrier.pdf", "Courrier du bailleur", "12/03/2024"},
                                          {"PDF/contrat_de_bail.pdf", "", "01/02/2023"},
                                          {"PDF/plan.pdf", "Plan des lieux", ""},
                                          {"Conclusions récapitulatives.docx", "Conclusions récapitulatives", "mars 2024"}});
    req.telerecours = true;
    req.soffice = soffice;
    const toolbox::PiecesOutcome o = toolbox::communiquer_pieces(req);
    ASSERT_FALSE(o.cancelled);
    EXPECT_EQ(o.folder, comm(1));
    const QStringList exhibits{"Pièce n° 1 - Courrier du bailleur.pdf", "Pièce n° 2 - Contrat de bail.pdf",
                               "Pièce n° 3 - Plan des lieux.pdf", "Pièce n° 4 - Conclusions récapitulatives.pdf"};
    const QString portal = "Telerecours/Pieces communiquees du " + today_ + ".pdf";
    EXPECT_EQ(o.files, (QStringList{"Bordereau de pièces communiquées.pdf"} + exhibits +
                        QStringList{"Telerecours/Bordereau de pieces communiquees.pdf", portal}));
    EXPECT_EQ(o.telerecours, portal);

    // Every page of every exhibit carries its number; the source pages are unchanged.
    const QStringList sources{scan, text, plan};
    const int pages[] = {2, 1, 2, 1};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(exhibits[i].toStdString());
        const QString out = QDir(o.folder).filePath(exhibits[i]);
        ASSERT_EQ(engines::pdf_page_count(out), pages[i]);
        for (int p = 1; p <= pages[i]; ++p) {
            const QString t = test::pdfText(out, p);
            EXPECT_TRUE(t.contains(QStringLiteral("Pièce n° %1").arg(i + 1))) << p << t.toStdString();
            EXPECT_TRUE(t.contains(QStringLiteral("Cabinet Durand & Associés"))) << p;
        }
        if (i < 3) {
            EXPECT_EQ(test::pdfImageList(out), test::pdfImageList(sources[i]));
            EXPECT_EQ(test::pdfRawImages(out), test::pdfRawImages(sources[i]));
            const auto was = test::pdfRawContents(sources[i]), now = test::pdfRawContents(out);
            for (size_t p = 0; p < was.size(); ++p)
                EXPECT_EQ(std::vector<std::string>(now[p].begin() + 1, now[p].end() - 1), was[p]) << p;
        } else {
            EXPECT_TRUE(allText(out).contains(QStringLiteral("Conclusions du demandeur")));
        }
    }
    EXPECT_EQ(test::pdfImageList(QDir(o.folder).filePath(exhibits[0])).size(), 2);
    EXPECT_EQ(snapshot(case_).size(), sourcesBefore.size() + size_t(o.files.size()) + 1);   // + the registry
    for (const auto& [rel, bytes] : sourcesBefore)
        EXPECT_EQ(readFile(inCase(rel)), bytes) << rel.toStdString();

    // The bordereau lists every exhibit with its title and date, under the case's details.
    const QString bordereau = QDir(o.folder).filePath(QStringLiteral("Bordereau de pièces communiquées.pdf"));
    const QString b = allText(bordereau);
    for (const char* s : {"Me Jeanne Durand", "Avocat au Barreau de Lyon", "Toque 123", "Cabinet Durand & Associés",
                          "Tribunal judiciaire de Lyon", "RG n° 24/01234", "DUPONT c/ MARTIN", "Courrier du bailleur",
                          "12/03/2024", "Contrat de bail", "01/02/2023", "Plan des lieux", "Conclusions récapitulatives",
                          "mars 2024", "Fait à Lyon, le"})
        EXPECT_TRUE(b.contains(QString::fromUtf8(s))) << s << "\n" << b.toStdString();
    const QString title = QStringLiteral("Bordereau de pièces communiquées du ") + toolbox::french_date(QDate::currentDate());
    EXPECT_TRUE(b.contains(title));
    EXPECT_TRUE(run(QStringLiteral("pdfinfo"), {bordereau}).contains(QStringLiteral("Title:           ") + title));
    EXPECT_EQ(test::pdfInfoPages(bordereau), 1);

    // The portal's PDF: every exhibit, one bookmark each.
    const QString joined = QDir(o.folder).filePath(portal);
    EXPECT_EQ(engines::pdf_page_count(joined), 6);
    const QJsonArray outlines =
        QJsonDocument::fromJson(run(QStringLiteral("qpdf"), {QStringLiteral("--json"), QStringLiteral("--json-key=outlines"), joined}).toUtf8())
            .object()
            .value(QStringLiteral("outlines"))
            .toArray();
    ASSERT_EQ(outlines.size(), 4);
    const int firstPages[] = {1, 3, 4, 6};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(outlines[i].toObject().value(QStringLiteral("title")).toString() + QStringLiteral(".pdf"), exhibits[i]);
        EXPECT_EQ(outlines[i].toObject().value(QStringLiteral("destpageposfrom1")).toInt(), firstPages[i]);
    }

    // Stamped as the exhibits are, page by page, with the stamp's face embedded once.
    const int exhibitOfPage[] = {1, 1, 2, 3, 3, 4};
    for (int p = 1; p <= 6; ++p)
        EXPECT_TRUE(test::pdfText(joined, p).contains(QStringLiteral("Pièce n° %1").arg(exhibitOfPage[p - 1]))) << p;
    EXPECT_EQ(run(QStringLiteral("pdffonts"), {joined}).count(QStringLiteral("LiberationSans-Bold")), 1);
    qint64 separately = 0;
    for (const QString& e : exhibits)
        separately += QFileInfo(QDir(o.folder).filePath(e)).size();
    EXPECT_LT(QFileInfo(joined).size(), separately);

    // The registry keeps the details and the numbered list.
    const toolbox::CaseRegistry reg = toolbox::load_registry(case_);
    EXPECT_EQ(reg.details, req.details);
    EXPECT_EQ(numbersOf(reg.exhibits), (QStringList{"1:Scan courrier", "2:contrat_de_bail", "3:plan", "4:Conclusions récapitulatives"}));
    EXPECT_EQ(reg.exhibits[1].title, QStringLiteral("Contrat de bail"));
    EXPECT_EQ(reg.exhibits[0].date, QStringLiteral("12/03/2024"));
    ASSERT_EQ(reg.communications.size(), 1u);
    EXPECT_EQ(reg.communications[0].folder, QFileInfo(comm(1)).fileName());
    EXPECT_EQ(reg.communications[0].numbers, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_TRUE(QDir(pieces()).entryList({QStringLiteral(".brvn_pieces_*"), QStringLiteral(".communications.lock")},
                                         QDir::AllEntries | QDir::Hidden).isEmpty());
}

TEST_F(PiecesTest, SecondRunContinuesAndAnInsertionRenumbersIntoANewFolder)
{
    for (const char* n : {"A", "B", "C", "D"})
        put(QStringLiteral("PDF/%1.pdf").arg(QLatin1String(n)), test::makeTextPdf(QString::fromLatin1(n), 1));
    toolbox::communiquer_pieces(request({{"PDF/A.pdf", "", ""}, {"PDF/B.pdf", "", ""}}));
    const auto first = snapshot(comm(1));

    const toolbox::PiecesOutcome second = toolbox::communiquer_pieces(request({{"PDF/C.pdf", "", ""}}));
    EXPECT_EQ(second.folder, comm(2));
    EXPECT_FALSE(second.plan.renumbering);
    EXPECT_EQ(second.files, (QStringList{"Bordereau de pièces communiquées.pdf", "Pièce n° 3 - C.pdf"}));
    const QStringList b2 = layoutLines(comm(2) + QStringLiteral("/Bordereau de pièces communiquées.pdf"));
    EXPECT_TRUE(b2.contains(QStringLiteral("3 C"))) << b2.join(u'\n').toStdString();
    EXPECT_FALSE(b2.contains(QStringLiteral("1 A")));
    // The details come back from the registry.
    EXPECT_TRUE(b2.join(u' ').contains(QStringLiteral("DUPONT c/ MARTIN")));
    EXPECT_EQ(toolbox::next_free_number(toolbox::load_registry(case_)), 4);
    const auto secondFiles = snapshot(comm(2));

    // D inserted as n° 2: B and C move down; the whole list is written again, anew.
    const toolbox::PiecesOutcome third = toolbox::communiquer_pieces(request({{"PDF/D.pdf", "Pièce insérée", ""}}, 2));
    EXPECT_EQ(third.folder, comm(3));
    EXPECT_TRUE(third.plan.renumbering);
    EXPECT_EQ(third.files, (QStringList{"Bordereau de pièces communiquées.pdf", "Pièce n° 1 - A.pdf", "Pièce n° 2 - Pièce insérée.pdf",
                                        "Pièce n° 3 - B.pdf", "Pièce n° 4 - C.pdf"}));
    EXPECT_TRUE(test::pdfText(comm(3) + QStringLiteral("/Pièce n° 3 - B.pdf")).contains(QStringLiteral("B1")));
    EXPECT_TRUE(test::pdfText(comm(3) + QStringLiteral("/Pièce n° 3 - B.pdf")).contains(QStringLiteral("Pièce n° 3")));
    EXPECT_TRUE(toolbox::pieces_summary(third).contains(QStringLiteral("2 → 3, 3 → 4")));
    const QStringList b3 = layoutLines(comm(3) + QStringLiteral("/Bordereau de pièces communiquées.pdf"));
    for (const char* row : {"1 A", "2 Pièce insérée", "3 B", "4 C"})
        EXPECT_TRUE(b3.contains(QString::fromUtf8(row))) << row << b3.join(u'\n').toStdString();
    EXPECT_EQ(snapshot(comm(1)), first);   // earlier communications stay as they were
    EXPECT_EQ(snapshot(comm(2)), secondFiles);
    const toolbox::CaseRegistry reg = toolbox::load_registry(case_);
    EXPECT_EQ(numbersOf(reg.exhibits), (QStringList{"1:A", "2:D", "3:B", "4:C"}));
    ASSERT_EQ(reg.communications.size(), 3u);
    EXPECT_TRUE(reg.communications[2].renumbering);
    EXPECT_EQ(reg.communications[2].numbers, (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(PiecesTest, SendsUnderTheCapWithAnExhibitCompressedAndOneReported)
{
    const QString a = put("PDF/grain A.pdf", grainPdf(1150, 1));
    const QString b = put("PDF/grain B.pdf", grainPdf(1150, 2));
    put("PDF/lettre.pdf", test::makeTextPdf("L", 1));
    const QString big = put("PDF/grand.pdf", grainPdf(2000, 3));
    const qint64 cap = toolbox::rpva_cap_bytes(4);
    ASSERT_GT(QFileInfo(a).size(), cap / 2);
    ASSERT_LT(QFileInfo(a).size(), cap);
    ASSERT_GT(QFileInfo(big).size(), cap);
    const auto gs = toolbox::_find_ghostscript();
    ASSERT_TRUE(gs.has_value());

    toolbox::PiecesRequest req =
        request({{"PDF/grain A.pdf", "", ""}, {"PDF/grain B.pdf", "", ""}, {"PDF/lettre.pdf", "", ""}, {"PDF/grand.pdf", "", ""}});
    req.rpvaMegabytes = 4;
    req.ghostscript = *gs;
    const toolbox::PiecesOutcome o = toolbox::communiquer_pieces(req);
    ASSERT_GE(o.sends.size(), 2u);
    std::vector<int> inOrder;
    for (size_t s = 0; s < o.sends.size(); ++s) {
        const QString folder = QDir(o.folder).filePath(QStringLiteral("Envoi %1").arg(s + 1));
        EXPECT_EQ(o.sends[s].folder, QStringLiteral("Envoi %1").arg(s + 1));
        qint64 total = 0;
        for (const QString& f : QDir(folder).entryList(QDir::Files))
            total += QFileInfo(QDir(folder).filePath(f)).size();
        EXPECT_LE(total, cap) << folder.toStdString();
        EXPECT_EQ(total, o.sends[s].bytes);
        EXPECT_EQ(o.sends[s].bordereau, s == 0);
        inOrder.insert(inOrder.end(), o.sends[s].numbers.begin(), o.sends[s].numbers.end());
    }
    EXPECT_EQ(inOrder, (std::vector<int>{1, 2, 3, 4}));   // every exhibit, in order
    // The big one went compressed; the exhibit at the top stays whole.
    const QString sent = QDir(o.folder).filePath(o.sends.back().folder + QStringLiteral("/Pièce n° 4 - Grand.pdf"));
    ASSERT_TRUE(QFileInfo::exists(sent));
    EXPECT_LE(QFileInfo(sent).size(), cap);
    EXPECT_EQ(engines::pdf_page_count(sent), 1);
    EXPECT_TRUE(test::pdfText(sent).contains(QStringLiteral("Pièce n° 4")));
    EXPECT_GT(QFileInfo(QDir(o.folder).filePath(QStringLiteral("Pièce n° 4 - Grand.pdf"))).size(), cap);
    ASSERT_EQ(o.notes.size(), 1);
    EXPECT_TRUE(o.notes[0].startsWith(QStringLiteral("Pièce n° 4 - Grand.pdf compressée pour l'envoi RPVA"))) << o.notes[0].toStdString();
    const QString summary = toolbox::pieces_summary(o);
    EXPECT_TRUE(summary.contains(QStringLiteral("Envoi 1 : bordereau, pièces n° 1"))) << summary.toStdString();

    // Without a way to bring it under the cap, the exhibit is reported by name and size.
    writeFile(inCase("PDF/grand bis.pdf"), readFile(big));
    req.pieces = {{"PDF/grand bis.pdf", "", ""}};
    req.ghostscript.clear();
    const toolbox::PiecesOutcome alone = toolbox::communiquer_pieces(req);
    ASSERT_EQ(alone.sends.size(), 1u);
    EXPECT_TRUE(alone.sends[0].numbers.empty());
    ASSERT_EQ(alone.notes.size(), 1);
    EXPECT_TRUE(alone.notes[0].startsWith(QStringLiteral("Pièce n° 5 - Grand bis.pdf (%1)").arg(toolbox::_fmt_file_size(
                                              QFileInfo(alone.folder + QStringLiteral("/Pièce n° 5 - Grand bis.pdf")).size()))))
        << alone.notes[0].toStdString();
    EXPECT_TRUE(alone.notes[0].contains(QStringLiteral("dépasse 4 Mo")));
    EXPECT_TRUE(toolbox::pieces_summary(alone).contains(QStringLiteral("⚠️ Pièce n° 5 - Grand bis.pdf")));
}

// ---- never overwritten, never half written -------------------------------------------------

TEST_F(PiecesTest, NothingIsWrittenOnAFailureOrAStop)
{
    for (const char* n : {"A", "B"})
        put(QStringLiteral("PDF/%1.pdf").arg(QLatin1String(n)), test::makeTextPdf(QString::fromLatin1(n), 1));
    put("PDF/abîmé.pdf", "%PDF-1.4\nrien\n");
    put("PDF/vide.pdf", "");
    writeFile(case_ + QStringLiteral("/../autre.pdf"), test::makeTextPdf("X", 1));
    const auto before = snapshot(case_);
    struct Case {
        std::vector<PieceChoice> choices;
        QString text;
    };
    for (const Case& c : std::vector<Case>{
             {{{"PDF/A.pdf", "", ""}, {"PDF/abîmé.pdf", "", ""}},
              "Pièce n° 2 (« PDF/abîmé.pdf ») : Le PDF « abîmé.pdf » est endommagé ou n'est pas un PDF valide."},
             {{{"PDF/vide.pdf", "", ""}}, "Le fichier « vide.pdf » est vide ou n'est pas un PDF."},
             {{{"../autre.pdf", "", ""}}, "« ../autre.pdf » n'est pas un fichier du dossier de l'affaire."},
             {{{"PDF/A.pdf", "", ""}, {"PDF/./A.pdf", "", ""}}, "« PDF/A.pdf » est choisi deux fois."},
             {{}, "Aucune pièce choisie."}}) {
        EXPECT_EQ(test::failureText([&] { toolbox::communiquer_pieces(request(c.choices)); }), c.text);
        EXPECT_EQ(snapshot(case_), before);
        EXPECT_FALSE(QFileInfo::exists(pieces()));
    }

    // A stop: during the run, nothing appears; earlier communications stay.
    toolbox::communiquer_pieces(request({{"PDF/A.pdf", "", ""}}));
    const auto withFirst = snapshot(case_);
    put("PDF/long1.pdf", test::makeTextPdf("L", 400));
    put("PDF/long2.pdf", test::makeTextPdf("M", 400));
    core::JobProgress progress;
    std::atomic_bool end{false};
    std::thread watcher([&] {
        while (!end) {
            if (progress.take().done >= 1) {
                progress.requestCancel();
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const toolbox::PiecesOutcome stopped =
        toolbox::communiquer_pieces(request({{"PDF/B.pdf", "", ""}, {"PDF/long1.pdf", "", ""}, {"PDF/long2.pdf", "", ""}}), &progress);
    end = true;
    watcher.join();
    EXPECT_TRUE(stopped.cancelled);
    EXPECT_TRUE(stopped.folder.isEmpty());
    EXPECT_EQ(toolbox::pieces_summary(stopped), QStringLiteral("Communication annulée : aucun fichier n'a été écrit."));
    auto now = snapshot(case_);
    now.erase(QStringLiteral("PDF/long1.pdf"));
    now.erase(QStringLiteral("PDF/long2.pdf"));
    EXPECT_EQ(now, withFirst);
}

TEST_F(PiecesTest, CommunicationsNeverReplaceEachOtherAndTheRegistryIsGuarded)
{
    put("PDF/A.pdf", test::makeTextPdf("A", 1));
    // A folder of that name is there already (even empty): the next name is taken.
    QDir().mkpath(comm(1));
    put("PIECES/" + today_ + " - 2/note.txt", "à moi");
    EXPECT_EQ(toolbox::communiquer_pieces(request({{"PDF/A.pdf", "", ""}})).folder, comm(3));
    EXPECT_TRUE(QDir(comm(1)).isEmpty());
    EXPECT_EQ(readFile(comm(2) + QStringLiteral("/note.txt")), QByteArray("à moi"));
    EXPECT_EQ(QFileInfo(comm(3)).permissions() & QFileDevice::ReadOther, QFileDevice::ReadOther);   // not a private folder

    // Another run holds the case.
    core::LockFile::Result lr{};
    {
        auto lock = core::LockFile::tryTake(pieces() + QStringLiteral("/.communications.lock"), &lr);
        ASSERT_TRUE(lock);
        EXPECT_EQ(test::failureText([&] { toolbox::communiquer_pieces(request({{"PDF/A.pdf", "", ""}})); }),
                  QStringLiteral("Une autre communication de pièces est en cours pour cette affaire."));
    }
    // A source that a renumbering needs is gone.
    put("PDF/B.pdf", test::makeTextPdf("B", 1));
    QFile::remove(inCase("PDF/A.pdf"));
    EXPECT_EQ(test::failureText([&] { toolbox::communiquer_pieces(request({{"PDF/B.pdf", "", ""}}, 1)); }),
              QStringLiteral("La pièce n° 2 (« A ») n'a plus son fichier : PDF/A.pdf\n\nRemettez-le en place pour renuméroter les pièces."));
    // A registry that cannot be read stops the numbering rather than restart it.
    const QByteArray broken = "{ \"pieces\": [ {\"numero\": 1}, {\"numero\": 1} ] }";
    writeFile(pieces() + QStringLiteral("/communications.json"), broken);
    const auto before = snapshot(case_);
    EXPECT_TRUE(test::failureText([&] { toolbox::communiquer_pieces(request({{"PDF/B.pdf", "", ""}})); })
                    .startsWith(QStringLiteral("Le registre des communications (PIECES/communications.json) est illisible")));
    EXPECT_EQ(snapshot(case_), before);
    writeFile(pieces() + QStringLiteral("/communications.json"), "pas du JSON");
    EXPECT_THROW(toolbox::load_registry(case_), core::UserError);
}

// ---- the window, the settings and the command line ------------------------------------------

TEST_F(PiecesTest, WindowTicksOrdersAndGeneratesWithTheFirmsStamp)
{
    put("PDF/A.pdf", test::makeTextPdf("A", 1));
    put("PDF/B.pdf", test::makeTextPdf("B", 2));
    put("PDF/C.pdf", test::makeTextPdf("C", 1));
    put("note interne.txt", "Note interne du cabinet");
    toolbox::communiquer_pieces(request({{"PDF/B.pdf", "Bail signé", "03/01/2022"}}));   // n° 1

    // The firm's stamp, from the settings.
    test::ScriptedDialogs dlg;
    dlg.answerExec([](QDialog* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Cachet du cabinet"));
        d->findChild<QLineEdit*>(QStringLiteral("ligne_1"))->setText(QStringLiteral("  SCP Durand   & Associés "));
        d->findChild<QLineEdit*>(QStringLiteral("ligne_3"))->setText(QStringLiteral("Toque 123"));
        d->accept();
        return d->result();
    });
    EXPECT_TRUE(toolbox::reglage_cachet_cabinet());
    EXPECT_EQ(toolbox::cachet_cabinet(), (QStringList{"SCP Durand & Associés", "Toque 123"}));
    EXPECT_EQ(core::_load_user_config().value(toolbox::kCachetKey).toArray().size(), 2);

    dlg.answerFolder(case_);
    dlg.answerExec([&](QDialog* d) {
        auto* w = static_cast<toolbox::PiecesDialog*>(d);
        EXPECT_EQ(d->windowTitle(), QStringLiteral("📑 Pièces et bordereau"));
        w->show();
        QApplication::processEvents();
        QTreeWidget* list = w->list();
        QStringList order;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            order << list->topLevelItem(i)->text(toolbox::PiecesDialog::ColFile);
        // The earlier exhibit first, then the case's other files.
        EXPECT_EQ(order, (QStringList{"PDF/B.pdf", "PDF/A.pdf", "PDF/C.pdf", "note interne.txt"}));
        EXPECT_EQ(w->rowOf("PDF/B.pdf")->text(toolbox::PiecesDialog::ColTitle), QStringLiteral("Bail signé"));
        EXPECT_EQ(w->rowOf("PDF/B.pdf")->text(toolbox::PiecesDialog::ColNumber), QStringLiteral("(1)"));
        EXPECT_EQ(w->rowOf("note interne.txt")->text(toolbox::PiecesDialog::ColTitle), QStringLiteral("Note interne"));
        EXPECT_EQ(w->startBox()->value(), 2);
        EXPECT_EQ(w->field("juridiction")->text(), QStringLiteral("Tribunal judiciaire de Lyon"));
        EXPECT_EQ(w->field("toque")->text(), QStringLiteral("123"));
        EXPECT_TRUE(w->noteLabel()->text().contains(QStringLiteral("continuent la numérotation")));

        // Tick C, the note and A; the note up by "Monter"; A dropped after C.
        for (const char* f : {"PDF/C.pdf", "note interne.txt", "PDF/A.pdf"})
            w->rowOf(QString::fromUtf8(f))->setCheckState(toolbox::PiecesDialog::ColTick, Qt::Checked);
        list->setCurrentItem(w->rowOf("note interne.txt"));
        w->moveSelected(-1);
        list->clearSelection();
        w->rowOf("PDF/A.pdf")->setSelected(true);
        QMimeData* mime = list->model()->mimeData(list->selectionModel()->selectedIndexes());
        const QRect target = list->visualItemRect(w->rowOf("PDF/C.pdf"));
        const QPointF at(target.center().x(), target.bottom() - 1);
        // As a drag arrives: it enters, moves over the rows, then drops.
        QDragEnterEvent enter(at.toPoint(), Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &enter);
        QDragMoveEvent over(at.toPoint(), Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &over);
        QDropEvent drop(at, Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &drop);
        EXPECT_TRUE(drop.isAccepted());
        delete mime;
        order.clear();
        QStringList numbers;
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            order << list->topLevelItem(i)->text(toolbox::PiecesDialog::ColFile);
            numbers << list->topLevelItem(i)->text(toolbox::PiecesDialog::ColNumber);
        }
        EXPECT_EQ(order, (QStringList{"PDF/B.pdf", "note interne.txt", "PDF/C.pdf", "PDF/A.pdf"}));
        EXPECT_EQ(numbers, (QStringList{"(1)", "2", "3", "4"}));
        w->rowOf("PDF/C.pdf")->setText(toolbox::PiecesDialog::ColTitle, QStringLiteral("Constat d'huissier"));
        w->rowOf("PDF/C.pdf")->setText(toolbox::PiecesDialog::ColDate, QStringLiteral("15/06/2024"));
        w->telerecoursBox()->setChecked(true);
        w->generateButton()->click();
        return d->result();
    });
    toolbox::ouvrir_pieces_bordereau();
    const auto folders = dlg.callsOf(QStringLiteral("folder"));
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0].title, QStringLiteral("Choisir le dossier de l'affaire"));
    EXPECT_EQ(folders[0].text, root_);   // the chooser opens in the main folder
    const auto infos = dlg.callsOf(QStringLiteral("info"));
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].title, QStringLiteral("Pièces et bordereau"));
    EXPECT_TRUE(infos[0].text.startsWith(QStringLiteral("Pièces communiquées ✅\n\n3 pièces (n° 2 à 4)"))) << infos[0].text.toStdString();
    EXPECT_TRUE(dlg.callsOf(QStringLiteral("error")).empty());
    const QString c = comm(2) + QStringLiteral("/Pièce n° 3 - Constat d'huissier.pdf");
    ASSERT_TRUE(QFileInfo::exists(c));
    const QString t = test::pdfText(c);
    EXPECT_TRUE(t.contains(QStringLiteral("Pièce n° 3")));
    EXPECT_TRUE(t.contains(QStringLiteral("SCP Durand & Associés")));
    EXPECT_TRUE(t.contains(QStringLiteral("Toque 123")));
    EXPECT_TRUE(allText(comm(2) + QStringLiteral("/Pièce n° 2 - Note interne.pdf")).contains(QStringLiteral("Note interne du cabinet")));
    EXPECT_TRUE(layoutLines(comm(2) + QStringLiteral("/Bordereau de pièces communiquées.pdf"))
                    .contains(QStringLiteral("3 Constat d'huissier 15/06/2024")));
    EXPECT_TRUE(QFileInfo::exists(comm(2) + QStringLiteral("/Telerecours/Pieces communiquees du ") + today_ + QStringLiteral(".pdf")));

    // A case folder without anything to communicate, and a working folder, are told so.
    dlg.clear();
    QDir().mkpath(root_ + QStringLiteral("/MARTIN/Vide"));
    dlg.answerFolder(root_ + QStringLiteral("/MARTIN/Vide")).answerFolder(inCase("PDF"));
    toolbox::ouvrir_pieces_bordereau();
    toolbox::ouvrir_pieces_bordereau();
    ASSERT_EQ(dlg.callsOf(QStringLiteral("info")).size(), 1u);
    EXPECT_TRUE(dlg.callsOf(QStringLiteral("info"))[0].text.startsWith(QStringLiteral("Aucun document à communiquer")));
    ASSERT_EQ(dlg.callsOf(QStringLiteral("error")).size(), 1u);
    EXPECT_EQ(dlg.callsOf(QStringLiteral("error"))[0].text,
              QStringLiteral("« PDF » est un dossier de travail d'une affaire : choisissez le dossier de l'affaire qui le contient."));
}

TEST_F(PiecesTest, WindowAsksBeforeARenumbering)
{
    put("PDF/A.pdf", test::makeTextPdf("A", 1));
    put("PDF/B.pdf", test::makeTextPdf("B", 1));
    toolbox::communiquer_pieces(request({{"PDF/A.pdf", "", ""}}));
    test::ScriptedDialogs dlg;
    dlg.answerFolder(case_);
    dlg.answerExec([&](QDialog* d) {
        auto* w = static_cast<toolbox::PiecesDialog*>(d);
        w->rowOf("PDF/B.pdf")->setCheckState(toolbox::PiecesDialog::ColTick, Qt::Checked);
        w->startBox()->setValue(1);
        EXPECT_EQ(w->rowOf("PDF/B.pdf")->text(toolbox::PiecesDialog::ColNumber), QStringLiteral("1"));
        EXPECT_EQ(w->rowOf("PDF/A.pdf")->text(toolbox::PiecesDialog::ColNumber), QStringLiteral("(1 → 2)"));
        EXPECT_TRUE(w->noteLabel()->text().startsWith(QStringLiteral("⚠️ Nouvelle numérotation"))) << w->noteLabel()->text().toStdString();
        w->generateButton()->click();   // declined: nothing happens
        return d->result();
    });
    dlg.answerOkCancel(false);
    toolbox::ouvrir_pieces_bordereau();
    EXPECT_EQ(dlg.callsOf(QStringLiteral("okcancel")).size(), 1u);
    EXPECT_TRUE(dlg.callsOf(QStringLiteral("info")).empty());
    EXPECT_EQ(QDir(pieces()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
}

TEST_F(PiecesTest, CommandLineWritesTheCommunicationAndPrintsIt)
{
    put("PDF/A.pdf", test::makeTextPdf("A", 1));
    put("PDF/B.pdf", test::makeTextPdf("B", 2));
    writeFile(configPath(), R"({"cachet_cabinet": ["Cabinet CLI"]})");
    int code = -1;
    QString err;
    const QString out = run(QStringLiteral(BRIEVON_CLI_PATH),
                            {QStringLiteral("pieces"), QStringLiteral("--case"), case_, QStringLiteral("--titre"), QStringLiteral("Acte A"),
                             QStringLiteral("PDF/A.pdf"), inCase("PDF/B.pdf"), QStringLiteral("--rg"), QStringLiteral("25/00001"),
                             QStringLiteral("--telerecours"), QStringLiteral("--rpva"), QStringLiteral("10"), QStringLiteral("--json")},
                            &code, &err);
    ASSERT_EQ(code, 0) << err.toStdString();
    const QJsonObject j = QJsonDocument::fromJson(out.toUtf8()).object();
    EXPECT_EQ(j.value(QStringLiteral("dossier")).toString(), comm(1));
    const QJsonArray p = j.value(QStringLiteral("pieces")).toArray();
    ASSERT_EQ(p.size(), 2);
    EXPECT_EQ(p[0].toObject().value(QStringLiteral("titre")).toString(), QStringLiteral("Acte A"));
    EXPECT_EQ(p[1].toObject().value(QStringLiteral("fichier")).toString(), comm(1) + QStringLiteral("/Pièce n° 2 - B.pdf"));
    EXPECT_EQ(j.value(QStringLiteral("envois")).toArray().size(), 1);
    EXPECT_EQ(j.value(QStringLiteral("fichiers")).toArray().size(), 8);
    EXPECT_TRUE(j.value(QStringLiteral("telerecours")).toString().endsWith(QStringLiteral(".pdf")));
    EXPECT_TRUE(test::pdfText(comm(1) + QStringLiteral("/Pièce n° 2 - B.pdf"), 2).contains(QStringLiteral("Cabinet CLI")));
    EXPECT_TRUE(allText(comm(1) + QStringLiteral("/Bordereau de pièces communiquées.pdf")).contains(QStringLiteral("RG n° 25/00001")));

    // Text output; the numbering continues; usage mistakes are told apart.
    put("PDF/C.pdf", test::makeTextPdf("C", 1));
    const QString text = run(QStringLiteral(BRIEVON_CLI_PATH), {QStringLiteral("pieces"), QStringLiteral("--case"), case_, QStringLiteral("PDF/C.pdf")}, &code);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(text.contains(QStringLiteral("1 pièce (n° 3)"))) << text.toStdString();
    EXPECT_TRUE(text.contains(comm(2) + QStringLiteral("/Pièce n° 3 - C.pdf\n")));
    EXPECT_TRUE(allText(comm(2) + QStringLiteral("/Bordereau de pièces communiquées.pdf")).contains(QStringLiteral("RG n° 25/00001")));
    for (const QStringList& bad : {QStringList{"pieces", "PDF/C.pdf"}, QStringList{"pieces", "--case", case_},
                                   QStringList{"pieces", "--case", case_, "--rpva", "5", "PDF/C.pdf"},
                                   QStringList{"pieces", "--case", case_, "--titre", "a", "--titre", "b", "PDF/C.pdf"},
                                   QStringList{"pieces", "--case", case_, "--inconnue", "PDF/C.pdf"},
                                   QStringList{"pieces", "--case", case_, "--start", "0", "PDF/C.pdf"}}) {
        run(QStringLiteral(BRIEVON_CLI_PATH), bad, &code);
        EXPECT_EQ(code, 2) << bad.join(u' ').toStdString();
    }
    const QString failed = run(QStringLiteral(BRIEVON_CLI_PATH),
                               {QStringLiteral("pieces"), QStringLiteral("--case"), case_, QStringLiteral("PDF/absent.pdf"), QStringLiteral("--json")},
                               &code, &err);
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(err.contains(QStringLiteral("n'est pas un fichier du dossier de l'affaire"))) << err.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(failed.toUtf8()).object().value(QStringLiteral("errors")).toArray().size(), 1) << failed.toStdString();
    EXPECT_TRUE(run(QStringLiteral(BRIEVON_CLI_PATH), {QStringLiteral("pieces"), QStringLiteral("--help")}, &code).contains(QStringLiteral("--telerecours")));
    EXPECT_EQ(code, 0);
    // -q: nothing on the standard output when it went well.
    put("PDF/D.pdf", test::makeTextPdf("D", 1));
    EXPECT_TRUE(run(QStringLiteral(BRIEVON_CLI_PATH), {QStringLiteral("pieces"), QStringLiteral("-q"), QStringLiteral("--case"), case_, QStringLiteral("PDF/D.pdf")}, &code).isEmpty());
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(QFileInfo::exists(comm(3) + QStringLiteral("/Pièce n° 4 - D.pdf")));
}

}  // namespace
