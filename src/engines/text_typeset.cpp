#include "engines/text_typeset.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryFile>

#include "core/child_process.h"
#include "core/errors.h"
#include "core/rtf_text.h"
#include "engines/pdf_writer.h"

#include <cmath>

namespace brv::engines {

namespace {

constexpr double kPageW = 595.28;
constexpr double kPageH = 841.89;
constexpr double kMargin = 36.0;
constexpr double kBlankSpace = 6.0;
const QChar kBullet(0x2022);

int countChars(const QString& s) { return int(s.toUcs4().size()); }

int countWords(const QString& s)
{
    static const QRegularExpression ws(QStringLiteral("\\s+"));
    return int(s.split(ws, Qt::SkipEmptyParts).size());
}

}  // namespace

const ParaStyleSpec& styleSpec(ParaStyle s)
{
    static const ParaStyleSpec title{"Helvetica-Bold", 14, 18, 0, 10, 0};
    static const ParaStyleSpec subtitle{"Helvetica-Bold", 12, 15, 12, 8, 0};
    static const ParaStyleSpec body{"Helvetica", 10, 13, 6, 6, 0};
    static const ParaStyleSpec bullet{"Helvetica", 10, 13, 6, 4, 14};
    switch (s) {
    case ParaStyle::TavelTitle: return title;
    case ParaStyle::TavelSubtitle: return subtitle;
    case ParaStyle::TavelBullet: return bullet;
    case ParaStyle::TavelBody: break;
    }
    return body;
}

QString styleName(ParaStyle s)
{
    switch (s) {
    case ParaStyle::TavelTitle: return QStringLiteral("TavelTitle");
    case ParaStyle::TavelSubtitle: return QStringLiteral("TavelSubtitle");
    case ParaStyle::TavelBullet: return QStringLiteral("TavelBullet");
    case ParaStyle::TavelBody: break;
    }
    return QStringLiteral("TavelBody");
}

QString normalizeTypography(const QString& in)
{
    QString s = in;
    s.replace(QChar(0x00A0), QLatin1Char(' '));
    s.replace(QChar(0x2019), QLatin1Char('\''));
    s.replace(QChar(0x2018), QLatin1Char('\''));
    s.replace(QChar(0x201C), QLatin1Char('"'));
    s.replace(QChar(0x201D), QLatin1Char('"'));
    s.replace(QChar(0x2013), QLatin1Char('-'));
    s.replace(QChar(0x2014), QLatin1Char('-'));
    s.replace(QChar(0x2026), QStringLiteral("..."));
    return s;
}

QString paragraphSafe(const QString& in)
{
    QString out = in;
    out.remove(QChar(0));
    out.replace(QLatin1Char('\t'), QStringLiteral("    "));
    return out;
}

QStringList splitTextLines(const QString& text)
{
    static const QRegularExpression br(QStringLiteral("\\r\\n|[\\n\\r\\x0b\\x0c\\x1c\\x1d\\x1e\\x{85}\\x{2028}\\x{2029}]"));
    QStringList lines = text.split(br);
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();   // a final line break ends the last line, it opens none
    if (lines.isEmpty())
        lines << QString();
    return lines;
}

std::vector<TextBlock> layoutTextLines(const QStringList& lines)
{
    std::vector<TextBlock> out;
    bool lastWasBlank = false;
    const int n = int(lines.size());
    for (int i = 0; i < n; ++i) {
        const QString s = normalizeTypography(lines[i].trimmed()).trimmed();
        if (s.isEmpty()) {
            if (!lastWasBlank) {
                TextBlock b;
                b.isSpace = true;
                b.space = kBlankSpace;
                out.push_back(b);
            }
            lastWasBlank = true;
            continue;
        }
        lastWasBlank = false;
        TextBlock b;
        // A bullet is "- ", "* " or "• " followed by text; "-1500", "--", "-x" stay as written.
        const QChar first = s.at(0);
        const bool bullet = (first == QLatin1Char('-') || first == kBullet || first == QLatin1Char('*')) && s.size() > 2 &&
                            s.at(1).isSpace() && !s.mid(2).trimmed().isEmpty();
        if (bullet) {
            b.style = ParaStyle::TavelBullet;
            b.text = QString(kBullet) + QLatin1Char(' ') + paragraphSafe(s.mid(1).trimmed());
        } else {
            const bool nextBlank = i + 1 < n && lines[i + 1].trimmed().isEmpty();
            const bool alone = i == 0 || nextBlank || i == n - 1;
            const int words = countWords(s);
            const int chars = countChars(s);
            if (alone && words <= 8 && chars <= 55)
                b.style = ParaStyle::TavelTitle;
            else if (alone && words <= 14 && chars <= 85)
                b.style = ParaStyle::TavelSubtitle;
            else
                b.style = ParaStyle::TavelBody;
            b.text = paragraphSafe(s);
        }
        out.push_back(b);
    }
    return out;
}

void writeTypesetPdf(const std::vector<TextBlock>& blocks, const QString& path)
{
    writePdfFile(path, [&](PdfWriter& pdf) {
        const double top = kPageH - kMargin;
        const double bottom = kMargin;
        const double frameW = kPageW - 2 * kMargin;
        double y = top;        // top of the free space on the current page
        bool atTop = true;     // nothing set yet on this page
        auto newPage = [&] {
            pdf.addPage(kPageW, kPageH);
            y = top;
            atTop = true;
        };
        newPage();

        for (const TextBlock& b : blocks) {
            if (b.isSpace) {
                if (!atTop) {
                    y -= b.space;
                    if (y < bottom)
                        newPage();
                }
                continue;
            }
            const ParaStyleSpec& st = styleSpec(b.style);
            const QString font = QString::fromLatin1(st.font);
            const double width = frameW - st.leftIndent;
            pdf.setFont(font, st.size);
            // Runs of spaces collapse; the lines filled greedily, a word wider than the
            // line cut where it must be.
            const QStringList lineTexts =
                pdf_wrap_line(b.text.simplified(), pdf.fontWeight(), st.size, width);

            if (!atTop)
                y -= st.spaceBefore;
            for (const QString& lt : lineTexts) {
                if (y - st.leading < bottom - 0.01)
                    newPage();
                pdf.drawText(kMargin + st.leftIndent, y - st.size, lt);
                y -= st.leading;
                atTop = false;
            }
            y -= st.spaceAfter;
            if (y < bottom)
                newPage();
        }
    });
}

std::optional<QString> readTextFile(const QString& source)
{
    QFile f(source);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = f.readAll();
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8(bytes);
    if (utf8.hasError())
        text = QString::fromLatin1(bytes);
    return text;
}

void textFileToPdf(const QString& source, const QString& path)
{
    const bool isRtf = QFileInfo(source).suffix().toLower() == QLatin1String("rtf");
    QString text;
    bool converted = false;
#ifdef Q_OS_MACOS
    if (isRtf) {
        QTemporaryFile out(QDir::temp().filePath(QStringLiteral("brvrtf_XXXXXX.txt")));
        if (out.open()) {
            out.close();
            QProcess p;
            core::ChildProcessGuard guard(p);
            p.start(QStringLiteral("/usr/bin/textutil"),
                    {QStringLiteral("-convert"), QStringLiteral("txt"), source, QStringLiteral("-output"), out.fileName()});
            if (p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) {
                QFile f(out.fileName());
                if (f.open(QIODevice::ReadOnly)) {
                    text = QString::fromUtf8(f.readAll());
                    converted = true;
                }
            }
        }
    }
#endif
    if (!converted && isRtf) {
        // Read for real: its text in its code pages, its tables and hidden groups left out.
        QFile f(source);
        if (!f.open(QIODevice::ReadOnly))
            throw core::UserError(QStringLiteral("Lecture impossible : ") + source);
        text = core::rtf_to_text(f.readAll());
    } else if (!converted) {
        const auto read = readTextFile(source);
        if (!read)
            throw core::UserError(QStringLiteral("Lecture impossible : ") + source);
        text = *read;
    }
    writeTypesetPdf(layoutTextLines(splitTextLines(text)), path);
}

}  // namespace brv::engines
