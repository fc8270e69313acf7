// Exactness of the record: a corpus of texts a firm receives (French with €, œ and « »,
// Polish, Czech, Greek, Cyrillic, emoji, a 300-character line, "<" and ">" in prose, a
// quoted "De : … <address>", a line "-1500 EUR", an RTF with escapes, a 3-page TIFF, a
// 2-page PDF) goes through `brievon-cli file` (a real Dovecot mail) and `brievon-cli
// topdf`. Property: every line of every source comes back from pdftotext, in order
// (Unicode NFC, white space left out, so wrapped lines join), and every PDF has as many
// pages as its source.
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QUuid>
#include <gtest/gtest.h>
#include <vips/vips8>

#include "core/config.h"
#include "engines/pdf_writer.h"
#include "engines/poppler.h"
#include "engines/rgb_image.h"
#include "engines/text_typeset.h"
#include "filing/ocr_text_pdf.h"
#include "mail/secrets_store.h"
#include "mail/text_clean.h"
#include "support/dovecot.h"
#include "support/fixtures.h"
#include "support/pdf_fixtures.h"

using namespace brv;

namespace {

// The corpus: lines as a person wrote them.
QStringList corpusLines()
{
    const QString sentence = QStringLiteral("Attendu que la société DUPONT & Fils n'a pas réglé les loyers échus ; ");
    QString longLine;
    while (longLine.size() < 300)
        longLine += sentence;
    longLine = longLine.left(300).trimmed();
    return {
        QStringLiteral("Montant : 1 500 €, sœur Dvořák Łukasz"),
        QStringLiteral("« Citation » : l'œuvre de Œdipe, cœur — 12 € HT"),
        QStringLiteral("Zażółć gęślą jaźń, Łódź et Kraków"),
        QStringLiteral("Příliš žluťoučký kůň úpěl ďábelské ódy"),
        QStringLiteral("Ελληνικά : Καλημέρα κόσμε"),
        QStringLiteral("Кириллица : Съешь же ещё этих мягких французских булок"),
        QStringLiteral("Merci 😀 et à bientôt 👍"),
        longLine,
        QStringLiteral("Le loyer doit rester < 900 EUR et le préavis > 30 jours."),
        QStringLiteral("-1500 EUR de provision, -x et -- restent tels quels"),
    };
}

const QString kQuoted = QStringLiteral("> De : Jean Martin <jean.martin@client.fr>");

// The corpus as RTF: accented Latin-1 letters as \'hh in code page 1252, the rest as \uN
// with a "?" fallback, a font table, a colour table and document information around.
QByteArray corpusRtf(const QStringList& lines)
{
    QByteArray r = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}{\\f1\\froman Times New Roman;}}"
                   "{\\colortbl;\\red0\\green0\\blue0;}{\\*\\generator Msftedit 5.41;}{\\info{\\author Cabinet}}"
                   "\\viewkind4\\uc1\\pard\\f0\\fs22 ";
    for (const QString& l : lines) {
        for (const char16_t u : l.toStdU16String()) {
            if (u == '\\' || u == '{' || u == '}')
                r += '\\' + QByteArray(1, char(u));
            else if (u < 0x80)
                r += char(u);
            else if (u <= 0xFF)
                r += "\\'" + QByteArray::number(int(u), 16);
            else
                r += "\\u" + QByteArray::number(qint16(u)) + "?";
        }
        r += "\\par\r\n";
    }
    return r + "}";
}

// Text of a page image: one line rendered at 200 dpi.
engines::RgbImage textPage(const QString& dir, const QString& line)
{
    engines::PdfWriter pdf;
    pdf.addPage(595, 300);
    pdf.setFont(24);
    pdf.drawText(60, 150, line);
    const QString src = dir + QStringLiteral("/page.pdf");
    QFile f(src);
    f.open(QIODevice::WriteOnly);
    f.write(pdf.toBytes());
    f.close();
    return engines::pdf_to_images_poppler(src, 200).at(0);
}

// A TIFF of three pages, a line of text on each (a fax).
QByteArray threePageTiff(const QString& dir)
{
    std::vector<vips::VImage> pages;
    for (const char* word : {"Page ALPHA", "Page BRAVO", "Page CHARLIE"}) {
        const QByteArray png = engines::encode_png(textPage(dir, QString::fromLatin1(word)));
        pages.push_back(vips::VImage::new_from_buffer(png.constData(), size_t(png.size()), "").copy_memory());
    }
    vips::VImage all = vips::VImage::arrayjoin(pages, vips::VImage::option()->set("across", 1));
    all.set("page-height", pages.front().height());
    VipsBlob* blob = all.tiffsave_buffer(vips::VImage::option()->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_LZW));
    size_t len = 0;
    const auto* d = static_cast<const char*>(vips_blob_get(blob, &len));
    QByteArray out(d, qsizetype(len));
    vips_area_unref(VIPS_AREA(blob));
    return out;
}

QString compact(const QString& s)
{
    QString out;
    for (const QChar c : s.normalized(QString::NormalizationForm_C))
        if (!c.isSpace())
            out += c;
    return out;
}

QString pdfText(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The property: every line comes back, in order. transform: what the writer is meant to
// do to a line before setting it (the typeset text straightens its typography).
void expectLinesBack(const QString& what, const QString& text, const QStringList& lines,
                     const std::function<QString(const QString&)>& transform = {})
{
    const QString got = compact(text);
    qsizetype at = 0;
    for (const QString& line : lines) {
        const QString want = compact(transform ? transform(line) : line);
        if (want.isEmpty())
            continue;
        const qsizetype found = got.indexOf(want, at);
        EXPECT_GE(found, 0) << what.toStdString() << ": line missing or out of order:\n  " << line.toStdString()
                            << "\n--- PDF text:\n" << text.toStdString();
        if (found >= 0)
            at = found + want.size();
    }
}

void expectPdfLinesBack(const QString& pdf, const QStringList& lines,
                        const std::function<QString(const QString&)>& transform = {})
{
    ASSERT_TRUE(QFileInfo(pdf).isFile()) << pdf.toStdString();
    expectLinesBack(QFileInfo(pdf).fileName(), pdfText(pdf), lines, transform);
}

QString typography(const QString& line) { return engines::normalizeTypography(line); }

struct CliRun {
    int code = -1;
    QByteArray out;
    QString err;
};

class ExactnessTest : public test::PrivateHomeTest {
protected:
    CliRun cli(const QStringList& args)
    {
        QProcess p;
        p.start(QStringLiteral(BRIEVON_CLI_PATH), args);
        EXPECT_TRUE(p.waitForFinished(600000));
        return {p.exitCode(), p.readAllStandardOutput(), QString::fromUtf8(p.readAllStandardError())};
    }
};

QByteArray mailWith(const QString& body, const std::vector<std::tuple<QString, QString, QByteArray>>& parts)
{
    QByteArray m = "From: =?utf-8?q?Dvo=C5=99=C3=A1k?= <dvorak@client.test>\r\nTo: cabinet@example.test\r\n"
                   "Subject: =?utf-8?q?Pi=C3=A8ces_=E2=82=AC_=CE=95=CE=BB=CE=BB=CE=AC=CE=B4=CE=B1?=\r\n"
                   "Date: Mon, 14 Dec 2026 10:00:00 +0100\r\nMessage-ID: <exact-1@client.test>\r\nMIME-Version: 1.0\r\n"
                   "Content-Type: multipart/mixed; boundary=\"BND\"\r\n\r\n--BND\r\n"
                   "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    const QByteArray b64 = body.toUtf8().toBase64();
    for (int i = 0; i < b64.size(); i += 76)
        m += b64.mid(i, 76) + "\r\n";
    for (const auto& [name, type, bytes] : parts) {
        m += "--BND\r\nContent-Type: " + type.toUtf8() + "; name=\"" + name.toUtf8() +
             "\"\r\nContent-Disposition: attachment; filename=\"" + name.toUtf8() +
             "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
        const QByteArray enc = bytes.toBase64();
        for (int i = 0; i < enc.size(); i += 76)
            m += enc.mid(i, 76) + "\r\n";
    }
    return m + "--BND--\r\n";
}

TEST_F(ExactnessTest, EveryLineAndEveryPageComesBack)
{
    QString why;
    if (!test::Dovecot::available(&why))
        GTEST_SKIP() << why.toStdString();

    const QStringList lines = corpusLines();
    const QStringList bodyLines = QStringList(lines) << kQuoted << QStringLiteral("> Envoyé : lundi 14 décembre 2026");
    const QByteArray txt = (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
    const QByteArray rtf = corpusRtf(lines);
    const QByteArray tiff = threePageTiff(tmp());
    const QByteArray twoPages = test::makeTextPdf(QStringLiteral("Feuillet "), 2);

    // The reading pane shows the cleaned body: a plain-text body keeps every line.
    const QString body = QStringLiteral("Maître,\n\n") + bodyLines.join(QLatin1Char('\n')) + QStringLiteral("\n\nCordialement");
    expectLinesBack(QStringLiteral("reading pane"), mail::nettoyer_texte(body), bodyLines);

    // The OCR PDF writer (_OCR.pdf and the OCR window's export) on the corpus as OCR text.
    const QString ocrPdf = writeFile(tmp() + QStringLiteral("/ocr.pdf"),
                                     filing::ocr_lines_pdf(filing::ocr_pdf_pieces(QStringLiteral("\n--- PAGE 1 ---\n") +
                                                                                  lines.join(QLatin1Char('\n')))));
    expectPdfLinesBack(ocrPdf, lines);

    // Filed from a real mail.
    test::DovecotOptions o;
    o.user = QStringLiteral("exact-%1@example.test").arg(QUuid::createUuid().toString(QUuid::Id128).left(10));
    o.messages = {{"1.eml", mailWith(body, {{QStringLiteral("note.txt"), QStringLiteral("text/plain"), txt},
                                            {QStringLiteral("lettre.rtf"), QStringLiteral("application/rtf"), rtf},
                                            {QStringLiteral("fax.tif"), QStringLiteral("image/tiff"), tiff},
                                            {QStringLiteral("feuillets.pdf"), QStringLiteral("application/pdf"), twoPages}})}};
    test::Dovecot server(o);
    ASSERT_TRUE(server.ok()) << server.error().toStdString();
    const QString root = home() + QStringLiteral("/Cabinet");
    QDir().mkpath(root);
    core::_save_user_config(QJsonObject{{"mail_provider", "imap"},
                                        {"imap_host", "127.0.0.1"},
                                        {"imap_port", server.port()},
                                        {"imap_ssl", false},
                                        {"imap_user", server.user()},
                                        {"dossier_racine_pj", root}});
    // Under the account of this server, as the IMAP dialog stores it.
    const QString account = mail::imap_secret_account(server.user(), QStringLiteral("127.0.0.1"), server.port());
    mail::set_password(account, server.password());
    struct Forget {
        QString account;
        ~Forget() { mail::delete_password(account); }
    } forget{account};

    const CliRun listed = cli({"mails", "--max", "5"});
    ASSERT_EQ(listed.code, 0) << listed.err.toStdString();
    const QJsonArray mails = QJsonDocument::fromJson(listed.out).object().value("mails").toArray();
    ASSERT_EQ(mails.size(), 1);
    const CliRun filed = cli({"file", mails[0].toObject().value("id").toString(), "--client", "DVORAK", "--case", "Bail"});
    ASSERT_EQ(filed.code, 0) << filed.err.toStdString() << filed.out.toStdString();
    const QString dossier = root + QStringLiteral("/DVORAK/Bail");

    // The mail text page: header, attachment names and every line of the body.
    const QString page = pdfText(dossier + QStringLiteral("/mail_source/mail.pdf"));
    expectLinesBack(QStringLiteral("mail.pdf"), page,
                    QStringList{QStringLiteral("De: Dvořák <dvorak@client.test>"), QStringLiteral("Objet: Pièces € Ελλάδα"),
                                QStringLiteral("- note.txt"), QStringLiteral("Maître,")}
                        << bodyLines << QStringLiteral("Cordialement"));
    EXPECT_FALSE(page.contains(QStringLiteral("• 1500")));

    // The PDFs of the attachments.
    const QString pdfDir = dossier + QStringLiteral("/PDF/");
    expectPdfLinesBack(pdfDir + QStringLiteral("note.pdf"), lines, typography);
    expectPdfLinesBack(pdfDir + QStringLiteral("lettre.pdf"), lines, typography);
    const QString rtfText = pdfText(pdfDir + QStringLiteral("lettre.pdf"));
    EXPECT_FALSE(rtfText.contains(QStringLiteral("Arial")) || rtfText.contains(QStringLiteral("Cabinet")));
    EXPECT_FALSE(pdfText(pdfDir + QStringLiteral("note.pdf")).contains(QStringLiteral("• 1500")));
    EXPECT_EQ(test::pdfInfoPages(pdfDir + QStringLiteral("fax.pdf")), 3);
    EXPECT_EQ(test::pdfInfoPages(pdfDir + QStringLiteral("feuillets.pdf")), 2);

    // The OCR of every page of the fax.
    const QString faxOcr = QString::fromUtf8(readFile(dossier + QStringLiteral("/OCR/fax_OCR.txt")));
    for (const char* mark : {"--- PAGE 1 ---", "--- PAGE 2 ---", "--- PAGE 3 ---"})
        EXPECT_TRUE(faxOcr.contains(QLatin1String(mark))) << mark << "\n" << faxOcr.toStdString();
    EXPECT_TRUE(faxOcr.contains(QStringLiteral("CHARLIE"))) << faxOcr.toStdString();
    EXPECT_GE(test::pdfInfoPages(dossier + QStringLiteral("/OCR/fax_OCR.pdf")), 3);

    // The same sources through topdf.
    const QString here = tmp() + QStringLiteral("/topdf/");
    QDir().mkpath(here);
    writeFile(here + QStringLiteral("m.txt"), txt);
    writeFile(here + QStringLiteral("lettre.rtf"), rtf);
    writeFile(here + QStringLiteral("fax.tif"), tiff);
    for (const char* name : {"m.txt", "lettre.rtf", "fax.tif"}) {
        const CliRun r = cli({"topdf", here + QLatin1String(name)});
        EXPECT_EQ(r.code, 0) << name << r.err.toStdString();
    }
    expectPdfLinesBack(here + QStringLiteral("m.pdf"), lines, typography);
    expectPdfLinesBack(here + QStringLiteral("lettre.pdf"), lines, typography);
    EXPECT_EQ(test::pdfInfoPages(here + QStringLiteral("fax.pdf")), 3);
}

}  // namespace
