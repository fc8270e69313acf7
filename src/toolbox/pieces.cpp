#include "toolbox/pieces.h"

#include <QCollator>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

#include "core/config.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/json_text.h"
#include "core/progress.h"
#include "engines/bordereau_pdf.h"
#include "engines/pdf_pages.h"
#include "engines/pdf_stamp.h"
#include "filing/folders.h"
#include "filing/step4.h"
#include "toolbox/compress.h"
#include "toolbox/log.h"

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace brv::toolbox {

namespace {

const QString kWorkPrefix = QStringLiteral(".brvn_pieces_");
const QString kLockName = QStringLiteral(".communications.lock");
const QString kPortalFolder = QStringLiteral("Telerecours");

// ---- registry ---------------------------------------------------------------------------

QString str(const QJsonObject& o, const char* key) { return o.value(QLatin1String(key)).toString().trimmed(); }

QJsonObject detailsJson(const CaseDetails& d)
{
    QJsonObject o;
    o[QStringLiteral("juridiction")] = d.juridiction;
    o[QStringLiteral("rg")] = d.rg;
    o[QStringLiteral("demandeur")] = d.demandeur;
    o[QStringLiteral("defendeur")] = d.defendeur;
    o[QStringLiteral("avocat")] = d.avocat;
    o[QStringLiteral("barreau")] = d.barreau;
    o[QStringLiteral("toque")] = d.toque;
    o[QStringLiteral("cabinet")] = d.cabinet;
    o[QStringLiteral("lieu")] = d.lieu;
    return o;
}

CaseDetails detailsFrom(const QJsonObject& o)
{
    CaseDetails d;
    d.juridiction = str(o, "juridiction");
    d.rg = str(o, "rg");
    d.demandeur = str(o, "demandeur");
    d.defendeur = str(o, "defendeur");
    d.avocat = str(o, "avocat");
    d.barreau = str(o, "barreau");
    d.toque = str(o, "toque");
    d.cabinet = str(o, "cabinet");
    d.lieu = str(o, "lieu");
    return d;
}

[[noreturn]] void unreadableRegistry(const QString& why)
{
    throw core::UserError(QStringLiteral("Le registre des communications (%1/%2) est illisible : la numérotation des "
                                         "pièces ne peut pas continuer sans lui.\n\nCorrigez ce fichier ou déplacez-le "
                                         "avant de communiquer de nouvelles pièces.")
                              .arg(kPiecesFolder, kRegistryName),
                          why);
}

// ---- names ------------------------------------------------------------------------------

QString collapse(QString s)
{
    static const QRegularExpression ws(QStringLiteral("\\s+"));
    s.replace(ws, QStringLiteral(" "));
    return s.trimmed();
}

bool isHiddenOrLeftover(const QString& name)
{
    return name.startsWith(QLatin1Char('.')) || filing::step4_is_leftover(name);
}

QStringList naturalSorted(QStringList names)
{
    QCollator c(QLocale(QLocale::French, QLocale::France));
    c.setNumericMode(true);
    c.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(names.begin(), names.end(), [&c](const QString& a, const QString& b) {
        const int r = c.compare(a, b);
        return r != 0 ? r < 0 : a < b;
    });
    return names;
}

// Every reserved working folder of a case, and the communications' one.
bool isWorkingFolder(const QString& name)
{
    return name == kPiecesFolder || filing::reserved_folder_names().contains(name);
}

// ---- the run's helpers ----------------------------------------------------------------

struct Cancelled {};

void stopIfCancelled(core::JobProgress* p)
{
    if (p && p->cancelRequested())
        throw Cancelled{};
}

void writeNew(const QString& path, const QByteArray& bytes)
{
    switch (core::publishNewBytes(path, bytes)) {
    case core::PublishResult::Published:
        return;
    case core::PublishResult::Exists:
        throw core::UserError(QStringLiteral("Deux fichiers de la communication portent le même nom : %1")
                                  .arg(QFileInfo(path).fileName()));
    case core::PublishResult::Failed:
        break;
    }
    throw core::UserError(QStringLiteral("Écriture impossible : %1").arg(QFileInfo(path).fileName()),
                          QStringLiteral("publish ") + path);
}

// A second name for a finished file of the work folder (a hard link, else a copy).
void linkOrCopy(const QString& from, const QString& to)
{
#ifndef Q_OS_WIN
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return;
#endif
    if (!QFile::copy(from, to))
        throw core::UserError(QStringLiteral("Écriture impossible : %1").arg(QFileInfo(to).fileName()),
                              QStringLiteral("copy ") + from + QStringLiteral(" to ") + to);
}

QString lawyerName(const CaseDetails& d)
{
    const QString a = d.avocat.trimmed();
    if (a.isEmpty())
        return {};
    if (a.startsWith(QLatin1String("Me "), Qt::CaseInsensitive) || a.startsWith(QLatin1String("Maître"), Qt::CaseInsensitive))
        return a;
    return QStringLiteral("Me ") + a;
}

engines::BordereauDocument bordereauOf(const CaseDetails& d, const QDate& date, const CommunicationPlan& plan)
{
    engines::BordereauDocument doc;
    if (!d.avocat.isEmpty())
        doc.leftBlock.push_back({lawyerName(d), true});
    if (!d.barreau.isEmpty())
        doc.leftBlock.push_back({d.barreau.startsWith(QLatin1String("barreau"), Qt::CaseInsensitive)
                                     ? QStringLiteral("Avocat au ") + d.barreau
                                     : QStringLiteral("Avocat au Barreau de ") + d.barreau});
    if (!d.toque.isEmpty())
        doc.leftBlock.push_back({d.toque.startsWith(QLatin1String("toque"), Qt::CaseInsensitive)
                                     ? d.toque
                                     : QStringLiteral("Toque ") + d.toque});
    if (!d.cabinet.isEmpty())
        doc.leftBlock.push_back({d.cabinet});
    if (!d.juridiction.isEmpty())
        doc.rightBlock.push_back({d.juridiction, true});
    if (!d.rg.isEmpty())
        doc.rightBlock.push_back({QStringLiteral("RG n° ") + d.rg});
    QString parties = d.demandeur;
    if (!d.defendeur.isEmpty())
        parties = parties.isEmpty() ? d.defendeur : parties + QStringLiteral(" c/ ") + d.defendeur;
    if (!parties.isEmpty())
        doc.rightBlock.push_back({parties, true});

    doc.title = kBordereauTitle + QStringLiteral(" du ") + french_date(date);
    if (plan.renumbering)
        doc.subtitle = QStringLiteral("Nouvelle numérotation des pièces : elle remplace la précédente");
    doc.numberHeading = QStringLiteral("N°");
    doc.titleHeading = QStringLiteral("Pièce");
    doc.dateHeading = QStringLiteral("Date");
    for (const Exhibit& e : plan.exhibits)
        doc.rows.push_back({QString::number(e.number), e.title, e.date});
    const QString when = QStringLiteral("le ") + french_date(date);
    // Without a place, the town of the bar ("Lyon", not "Barreau de Lyon").
    const QString place = !d.lieu.isEmpty() ? d.lieu
                          : d.barreau.startsWith(QLatin1String("barreau"), Qt::CaseInsensitive) ? QString()
                                                                                                   : d.barreau;
    doc.closing.push_back({place.isEmpty() ? QStringLiteral("Fait ") + when
                                           : QStringLiteral("Fait à ") + place + QStringLiteral(", ") + when});
    if (!d.avocat.isEmpty()) {
        doc.closing.push_back({QString()});
        doc.closing.push_back({lawyerName(d), true});
    }
    doc.documentTitle = doc.title;
    doc.author = lawyerName(d);
    return doc;
}

// The exhibit's PDF: the source itself, or its conversion into workDir (as step 4 does).
QString exhibitPdf(const QString& source, const QString& workDir, const QString& soffice)
{
    const QString name = QFileInfo(source).fileName();
    const filing::ConvertKind kind = filing::step4_kind(name);
    if (kind == filing::ConvertKind::Pdf) {
        if (!engines::looks_like_pdf(source))
            throw core::UserError(engines::not_a_pdf_text(source));
        return source;
    }
    if (kind == filing::ConvertKind::Other)
        throw core::UserError(QStringLiteral("« %1 » ne peut pas être converti en PDF.").arg(name));
    if (kind == filing::ConvertKind::Office && (soffice.isEmpty() || !QFileInfo(soffice).isFile()))
        throw core::UserError(
            QStringLiteral("LibreOffice est nécessaire pour convertir « %1 » en PDF : installez-le ou convertissez "
                           "d'abord ce fichier.")
                .arg(name));
    try {
        return filing::step4_convert_file(kind, source, workDir, soffice);
    } catch (const core::UserError& e) {
        throw core::UserError(QStringLiteral("« %1 » n'a pas pu être converti en PDF : %2").arg(name, e.text()),
                              e.details());
    }
}

// A copy of pdf compressed as "Compresser PDF" does, under cap; empty when it cannot be.
QString compressUnder(const QString& gs, const QString& pdf, qint64 cap, const QString& workDir, int pages)
{
    if (gs.isEmpty())
        return {};
    int attempt = 0;
    for (const char* level : {"/ebook", "/screen"}) {
        const QString out = QDir(workDir).filePath(QStringLiteral("compresse_%1.pdf").arg(++attempt));
        try {
            const GsRun r = _run_ghostscript_compress(gs, pdf, out, QString::fromLatin1(level));
            if (r.returncode != 0 || !engines::looks_like_pdf(out) || engines::pdf_page_count(out) != pages) {
                qCWarning(lcToolbox) << "compression of" << pdf << "failed:" << r.returncode << r.stderr_text.left(400);
                QFile::remove(out);
                continue;
            }
        } catch (const std::exception& e) {
            core::log_failure(lcToolbox(), "exhibit compression", e);
            QFile::remove(out);
            continue;
        }
        if (QFileInfo(out).size() <= cap)
            return out;
        QFile::remove(out);
    }
    return {};
}

QString mb(qint64 bytes) { return _fmt_file_size(bytes); }

QStringList filesUnder(const QString& folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    const QDir base(folder);
    while (it.hasNext())
        out << base.relativeFilePath(it.next());
    return naturalSorted(out);
}

}  // namespace

// ---- registry ---------------------------------------------------------------------------

CaseRegistry parse_registry(const QByteArray& json)
{
    const std::optional<QJsonValue> v = core::parseJsonText(json);
    if (!v || !v->isObject())
        unreadableRegistry(QStringLiteral("not a JSON object"));
    CaseRegistry r;
    r.other = v->toObject();
    r.details = detailsFrom(r.other.value(QStringLiteral("affaire")).toObject());
    QSet<int> seen;
    for (const QJsonValue& p : r.other.value(QStringLiteral("pieces")).toArray()) {
        const QJsonObject o = p.toObject();
        Exhibit e;
        e.number = o.value(QStringLiteral("numero")).toInt(0);
        e.source = str(o, "source");
        e.title = str(o, "titre");
        e.date = str(o, "date");
        if (e.number < 1 || seen.contains(e.number))
            unreadableRegistry(QStringLiteral("bad or repeated exhibit number %1").arg(e.number));
        seen.insert(e.number);
        r.exhibits.push_back(e);
    }
    std::sort(r.exhibits.begin(), r.exhibits.end(), [](const Exhibit& a, const Exhibit& b) { return a.number < b.number; });
    for (const QJsonValue& c : r.other.value(QStringLiteral("communications")).toArray()) {
        const QJsonObject o = c.toObject();
        CommunicationRecord rec;
        rec.folder = str(o, "dossier");
        rec.date = QDate::fromString(str(o, "date"), Qt::ISODate);
        for (const QJsonValue& n : o.value(QStringLiteral("numeros")).toArray())
            rec.numbers.push_back(n.toInt());
        rec.renumbering = o.value(QStringLiteral("renumerotation")).toBool();
        r.communications.push_back(rec);
    }
    for (const char* k : {"affaire", "pieces", "communications"})
        r.other.remove(QLatin1String(k));
    return r;
}

QByteArray registry_json(const CaseRegistry& registry)
{
    QJsonObject o = registry.other;
    o[QStringLiteral("affaire")] = detailsJson(registry.details);
    QJsonArray pieces;
    for (const Exhibit& e : registry.exhibits) {
        QJsonObject p;
        p[QStringLiteral("numero")] = e.number;
        p[QStringLiteral("titre")] = e.title;
        p[QStringLiteral("date")] = e.date;
        p[QStringLiteral("source")] = e.source;
        p[QStringLiteral("fichier")] = exhibit_file_name(e.number, e.title);
        pieces.append(p);
    }
    o[QStringLiteral("pieces")] = pieces;
    QJsonArray comms;
    for (const CommunicationRecord& c : registry.communications) {
        QJsonObject p;
        p[QStringLiteral("dossier")] = c.folder;
        p[QStringLiteral("date")] = c.date.toString(Qt::ISODate);
        QJsonArray numbers;
        for (int n : c.numbers)
            numbers.append(n);
        p[QStringLiteral("numeros")] = numbers;
        p[QStringLiteral("renumerotation")] = c.renumbering;
        comms.append(p);
    }
    o[QStringLiteral("communications")] = comms;
    return core::toJsonText(o);
}

CaseRegistry load_registry(const QString& caseDir)
{
    const QString path = QDir(caseDir).filePath(kPiecesFolder + QLatin1Char('/') + kRegistryName);
    if (!QFileInfo::exists(path) && !core::isLink(path))
        return {};
    QByteArray bytes;
    if (!core::readRegularFile(path, &bytes, qint64(64) << 20))
        unreadableRegistry(QStringLiteral("cannot read ") + path);
    return parse_registry(bytes);
}

int next_free_number(const CaseRegistry& registry)
{
    int n = 0;
    for (const Exhibit& e : registry.exhibits)
        n = std::max(n, e.number);
    return n + 1;
}

// ---- titles and names ----------------------------------------------------------------

QString default_exhibit_title(const QString& fileName)
{
    const QString name = QFileInfo(fileName).fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    QString t = dot > 0 ? name.left(dot) : name;
    t.replace(QLatin1Char('_'), QLatin1Char(' '));
    t = collapse(t);
    if (!t.isEmpty())
        t[0] = t[0].toUpper();
    return t;
}

QString exhibit_label(int number) { return QStringLiteral("Pièce n° %1").arg(number); }

QString exhibit_file_name(int number, const QString& title)
{
    QString t;
    for (const QChar c : title) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':'))
            t += QLatin1Char('-');
        else if (QStringLiteral("*?\"<>|").contains(c) || c.category() == QChar::Other_Control)
            continue;
        else
            t += c;
    }
    t = collapse(t);
    while (t.endsWith(QLatin1Char('.')))
        t.chop(1);
    const QString stem = exhibit_label(number) + (t.isEmpty() ? QString() : QStringLiteral(" - ") + t);
    return core::fitFileNameStem(stem, QStringLiteral(".pdf")).trimmed() + QStringLiteral(".pdf");
}

QString portal_file_name(const QString& name, int maxChars)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot > 0 ? portal_file_name(name.mid(dot + 1), 16).prepend(QLatin1Char('.')) : QString();
    const QString stemIn = dot > 0 ? name.left(dot) : name;
    static const std::map<QChar, const char*> special{{QChar(0x0153), "oe"}, {QChar(0x0152), "OE"}, {QChar(0x00E6), "ae"},
                                                      {QChar(0x00C6), "AE"}, {QChar(0x00DF), "ss"}, {QChar(0x00F8), "o"},
                                                      {QChar(0x00D8), "O"},  {QChar(0x0111), "d"},  {QChar(0x0110), "D"},
                                                      {QChar(0x0142), "l"},  {QChar(0x0141), "L"}};
    QString s;
    for (const QChar c : stemIn.normalized(QString::NormalizationForm_KD)) {
        if (c.isMark())
            continue;
        if (const auto it = special.find(c); it != special.end())
            s += QLatin1String(it->second);
        else if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                 (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') || c == QLatin1Char('_') ||
                 c == QLatin1Char('.'))
            s += c;
        else if (c != QChar(0x00B0) && c != QChar(0x00BA))   // "n°" reads "n"
            s += QLatin1Char(' ');
    }
    static const QRegularExpression ws(QStringLiteral(" +"));
    s.replace(ws, QStringLiteral(" "));
    const auto tidy = [](QString& t) {
        while (!t.isEmpty() && QStringLiteral(" .-_").contains(t.back()))
            t.chop(1);
        while (!t.isEmpty() && QStringLiteral(" .").contains(t.front()))
            t.remove(0, 1);
    };
    tidy(s);
    const int room = std::max(1, maxChars - int(ext.size()));
    if (s.size() > room) {
        s.truncate(room);
        tidy(s);
    }
    if (s.isEmpty())
        s = QStringLiteral("Piece");
    return s + ext;
}

QString french_date(const QDate& date)
{
    const QLocale fr(QLocale::French, QLocale::France);
    const QString day = date.day() == 1 ? QStringLiteral("1er") : QString::number(date.day());
    return day + QLatin1Char(' ') + fr.monthName(date.month(), QLocale::LongFormat) + QLatin1Char(' ') +
           QString::number(date.year());
}

QString numbers_text(std::vector<int> numbers)
{
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    QStringList parts;
    for (size_t i = 0; i < numbers.size();) {
        size_t j = i;
        while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1)
            ++j;
        if (j >= i + 2)
            parts << QStringLiteral("%1 à %2").arg(numbers[i]).arg(numbers[j]);
        else
            for (size_t k = i; k <= j; ++k)
                parts << QString::number(numbers[k]);
        i = j + 1;
    }
    if (parts.isEmpty())
        return {};
    QString text = parts.last();
    if (parts.size() > 1)
        text = parts.mid(0, parts.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" et ") + text;
    return QStringLiteral("n° ") + text;
}

// ---- the files of a case -------------------------------------------------------------

void check_case_folder(const QString& dir, const QString& mainFolder)
{
    const QFileInfo fi(dir);
    if (dir.trimmed().isEmpty() || !fi.isDir())
        throw core::UserError(QStringLiteral("Le dossier « %1 » est introuvable.").arg(QDir::toNativeSeparators(dir)));
    const QString& root = mainFolder;
    if (!root.isEmpty() && QFileInfo(root).isDir() && QFileInfo(root).canonicalFilePath() == fi.canonicalFilePath())
        throw core::UserError(QStringLiteral("Choisissez le dossier d'une affaire, pas le dossier principal du cabinet."));
    // The folders from the main folder down (when the case lies under it), else the case
    // folder's own name: a folder above the firm's tree may bear any name.
    const QString path = QDir::cleanPath(fi.absoluteFilePath());
    const QString rootPath = root.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(root).absoluteFilePath());
    QStringList parts;
    if (!rootPath.isEmpty() && path.startsWith(rootPath + QLatin1Char('/')))
        parts = path.mid(rootPath.size() + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    else
        parts << fi.fileName();
    // A communication's own folder is no case either.
    const QString parent = QFileInfo(fi.absolutePath()).fileName();
    if (parent == kPiecesFolder)
        parts.prepend(parent);
    for (const QString& part : parts) {
        if (isWorkingFolder(part))
            throw core::UserError(QStringLiteral("« %1 » est un dossier de travail d'une affaire : choisissez le dossier "
                                                 "de l'affaire qui le contient.")
                                      .arg(part));
    }
}

QStringList list_case_files(const QString& caseDir)
{
    const QDir dir(caseDir);
    QStringList pdfs, others;
    const auto regular = [](const QFileInfo& fi) { return fi.isFile() && !fi.isSymLink() && !isHiddenOrLeftover(fi.fileName()); };
    for (const QFileInfo& fi : QDir(dir.filePath(QStringLiteral("PDF"))).entryInfoList(QDir::Files | QDir::Hidden)) {
        if (regular(fi) && filing::step4_kind(fi.fileName()) == filing::ConvertKind::Pdf)
            pdfs << dir.relativeFilePath(fi.absoluteFilePath());
    }
    // The case's own files and sub-folders (two levels down), not its working folders.
    std::function<void(const QString&, int)> walk = [&](const QString& folder, int depth) {
        const QDir d(folder);
        for (const QFileInfo& fi : d.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
            if (fi.isSymLink() || isHiddenOrLeftover(fi.fileName()))
                continue;
            if (fi.isDir()) {
                if (depth < 2 && !(depth == 0 && isWorkingFolder(fi.fileName())))
                    walk(fi.absoluteFilePath(), depth + 1);
                continue;
            }
            if (regular(fi) && filing::step4_kind(fi.fileName()) != filing::ConvertKind::Other)
                others << dir.relativeFilePath(fi.absoluteFilePath());
        }
    };
    walk(dir.absolutePath(), 0);
    return naturalSorted(pdfs) + naturalSorted(others);
}

// ---- numbering -----------------------------------------------------------------------

CommunicationPlan plan_communication(const CaseRegistry& registry, int start, const std::vector<PieceChoice>& choices)
{
    std::vector<Exhibit> previous = registry.exhibits;
    std::sort(previous.begin(), previous.end(), [](const Exhibit& a, const Exhibit& b) { return a.number < b.number; });
    if (start < 1)
        start = next_free_number(registry);
    QSet<QString> chosen;
    for (const PieceChoice& c : choices)
        chosen.insert(c.source);
    bool moved = false;
    for (const Exhibit& e : previous)
        moved = moved || chosen.contains(e.source);
    const int last = previous.empty() ? 0 : previous.back().number;

    CommunicationPlan plan;
    const auto exhibitOf = [](int number, const PieceChoice& c) { return Exhibit{number, c.source, c.title, c.date}; };
    if (!moved && start > last) {
        for (size_t i = 0; i < choices.size(); ++i)
            plan.exhibits.push_back(exhibitOf(start + int(i), choices[i]));
        plan.caseList = previous;
        plan.caseList.insert(plan.caseList.end(), plan.exhibits.begin(), plan.exhibits.end());
        return plan;
    }

    plan.renumbering = true;
    std::vector<Exhibit> before, after;
    for (const Exhibit& e : previous) {
        if (chosen.contains(e.source))
            continue;
        (e.number < start ? before : after).push_back(e);
    }
    int n = previous.empty() ? start : std::min(previous.front().number, start);
    std::map<QString, int> was;
    for (const Exhibit& e : previous)
        was[e.source] = e.number;
    const auto place = [&](Exhibit e) {
        const auto it = was.find(e.source);
        if (it != was.end() && it->second != n)
            plan.renumbered.emplace_back(it->second, n);
        e.number = n++;
        plan.caseList.push_back(e);
    };
    for (const Exhibit& e : before)
        place(e);
    for (const PieceChoice& c : choices)
        place(exhibitOf(0, c));
    for (const Exhibit& e : after)
        place(e);
    std::sort(plan.renumbered.begin(), plan.renumbered.end());
    plan.exhibits = plan.caseList;
    return plan;
}

// ---- sends -----------------------------------------------------------------------------

qint64 rpva_cap_bytes(int megabytes) { return qint64(megabytes) * 1000 * 1000; }

SendPlan group_sends(const std::vector<qint64>& sizes, qint64 cap)
{
    SendPlan plan;
    std::vector<int> current;
    qint64 total = 0;
    for (int i = 0; i < int(sizes.size()); ++i) {
        const qint64 s = sizes[size_t(i)];
        if (s > cap) {
            plan.tooLarge.push_back(i);
            continue;
        }
        if (!current.empty() && total + s > cap) {
            plan.sends.push_back(current);
            current.clear();
            total = 0;
        }
        current.push_back(i);
        total += s;
    }
    if (!current.empty())
        plan.sends.push_back(current);
    return plan;
}

// ---- the firm's stamp ------------------------------------------------------------------

QStringList cachet_cabinet()
{
    const QJsonValue v = core::_load_user_config().value(kCachetKey);
    QStringList lines;
    if (v.isArray()) {
        for (const QJsonValue& l : v.toArray())
            lines << l.toString();
    } else if (v.isString()) {
        lines = v.toString().split(QLatin1Char('\n'));
    }
    QStringList out;
    for (const QString& l : lines) {
        const QString t = collapse(l);
        if (!t.isEmpty() && out.size() < 3)
            out << t;
    }
    return out;
}

void set_cachet_cabinet(const QStringList& lines)
{
    QJsonArray a;
    for (const QString& l : lines) {
        const QString t = collapse(l);
        if (!t.isEmpty() && a.size() < 3)
            a.append(t);
    }
    core::update_user_config(kCachetKey, a);
}

// ---- a communication -------------------------------------------------------------------

PiecesOutcome communiquer_pieces(const PiecesRequest& req, core::JobProgress* progress)
{
    check_case_folder(req.caseDir, req.mainFolder);
    const QDir caseDir(QFileInfo(req.caseDir).absoluteFilePath());
    const QDate date = req.date.isValid() ? req.date : QDate::currentDate();
    if (req.pieces.empty())
        throw core::UserError(QStringLiteral("Aucune pièce choisie."));
    if (req.rpvaMegabytes != 0 && req.rpvaMegabytes != 4 && req.rpvaMegabytes != 10)
        throw core::UserError(QStringLiteral("Envois RPVA : 4 Mo, 10 Mo ou aucun."));

    // Every chosen file is a file of the case, chosen once, with a title.
    std::vector<PieceChoice> choices;
    QSet<QString> seen;
    const QString caseCanonical = QFileInfo(caseDir.absolutePath()).canonicalFilePath();
    for (const PieceChoice& c : req.pieces) {
        PieceChoice p = c;
        p.source = QDir::cleanPath(caseDir.relativeFilePath(caseDir.absoluteFilePath(c.source)));
        const QFileInfo fi(caseDir.absoluteFilePath(p.source));
        if (p.source.startsWith(QLatin1String("../")) || p.source == QLatin1String("..") || !fi.isFile() ||
            !fi.canonicalFilePath().startsWith(caseCanonical + QLatin1Char('/')))
            throw core::UserError(QStringLiteral("« %1 » n'est pas un fichier du dossier de l'affaire.").arg(c.source));
        if (seen.contains(p.source))
            throw core::UserError(QStringLiteral("« %1 » est choisi deux fois.").arg(p.source));
        seen.insert(p.source);
        p.title = collapse(p.title);
        if (p.title.isEmpty())
            p.title = default_exhibit_title(p.source);
        p.date = collapse(p.date);
        choices.push_back(p);
    }

    // One communication of a case at a time: the numbering continues from the last one.
    const QString piecesPath = caseDir.filePath(kPiecesFolder);
    const bool madePieces = !QFileInfo::exists(piecesPath);
    if (madePieces && !QDir().mkpath(piecesPath))
        throw core::UserError(QStringLiteral("Impossible de créer le dossier %1.").arg(QDir::toNativeSeparators(piecesPath)));
    struct PiecesCleanup {
        QString path;
        bool made;
        ~PiecesCleanup()
        {
            if (made)
                QDir().rmdir(path);   // only when still empty
        }
    } piecesCleanup{piecesPath, madePieces};
    core::LockFile::Result lockResult{};
    std::unique_ptr<core::LockFile> lock;
    {
        lock = core::LockFile::tryTake(QDir(piecesPath).filePath(kLockName), &lockResult);
        if (!lock)
            throw core::UserError(lockResult == core::LockFile::Result::Busy
                                      ? QStringLiteral("Une autre communication de pièces est en cours pour cette affaire.")
                                      : QStringLiteral("Impossible d'écrire dans le dossier %1.")
                                            .arg(QDir::toNativeSeparators(piecesPath)));
    }
    // A run that was killed leaves its hidden work folder: no run holds it now.
    for (const QFileInfo& fi : QDir(piecesPath).entryInfoList({kWorkPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden))
        if (!fi.isSymLink())
            QDir(fi.absoluteFilePath()).removeRecursively();

    CaseRegistry registry = load_registry(caseDir.absolutePath());
    PiecesOutcome outcome;
    outcome.plan = plan_communication(registry, req.start, choices);
    const CommunicationPlan& plan = outcome.plan;
    for (const Exhibit& e : plan.exhibits) {
        if (!QFileInfo(caseDir.absoluteFilePath(e.source)).isFile())
            throw core::UserError(QStringLiteral("La pièce n° %1 (« %2 ») n'a plus son fichier : %3\n\nRemettez-le en "
                                                 "place pour renuméroter les pièces.")
                                      .arg(e.number)
                                      .arg(e.title, e.source));
    }

    QTemporaryDir work(QDir(piecesPath).filePath(kWorkPrefix + QStringLiteral("XXXXXX")));
    if (!work.isValid())
        throw core::UserError(QStringLiteral("Impossible d'écrire dans le dossier %1.").arg(QDir::toNativeSeparators(piecesPath)),
                              work.errorString());
    const QDir out(work.path());
    const QString scratch = core::makePrivateTempDir(QStringLiteral("brvpdf_"));
    struct ScratchCleanup {
        QString path;
        ~ScratchCleanup() { QDir(path).removeRecursively(); }
    } scratchCleanup{scratch};

    const int total = int(plan.exhibits.size()) + 1 + (req.telerecours ? 1 : 0) + (req.rpvaMegabytes ? 1 : 0);
    int done = 0;
    const auto step = [&](const QString& text) {
        if (!progress)
            return;
        progress->setText(text);
        progress->setSteps(done, total);
    };

    try {
        // The exhibits, each stamped on every page.
        std::vector<QString> stamped, plainPdfs;
        std::vector<qint64> sizes;
        std::vector<int> pageCounts;
        for (size_t i = 0; i < plan.exhibits.size(); ++i) {
            const Exhibit& e = plan.exhibits[i];
            stopIfCancelled(progress);
            step(QStringLiteral("Pièce %1 / %2 : %3 - %4").arg(i + 1).arg(plan.exhibits.size()).arg(exhibit_label(e.number), e.title));
            const QString convertDir = QDir(scratch).filePath(QString::number(i));
            QDir().mkpath(convertDir);
            const QString pdf = exhibitPdf(caseDir.absoluteFilePath(e.source), convertDir, req.soffice);
            engines::StampOutcome s;
            try {
                s = engines::stamp_pdf(pdf, {exhibit_label(e.number), req.stampLines, true},
                                       progress ? &progress->cancelFlag() : nullptr);
            } catch (const core::UserError& err) {
                throw core::UserError(QStringLiteral("Pièce n° %1 (« %2 ») : %3").arg(e.number).arg(e.source, err.text()),
                                      err.details());
            }
            if (s.cancelled)
                throw Cancelled{};
            const QString path = out.filePath(exhibit_file_name(e.number, e.title));
            writeNew(path, s.pdf);
            stamped.push_back(path);
            plainPdfs.push_back(pdf);
            sizes.push_back(s.pdf.size());
            pageCounts.push_back(s.pages);
            ++done;
        }

        // The bordereau.
        stopIfCancelled(progress);
        step(QStringLiteral("Bordereau"));
        outcome.bordereau = kBordereauTitle + QStringLiteral(".pdf");
        const QString bordereauPath = out.filePath(outcome.bordereau);
        const QByteArray bordereau = engines::bordereau_pdf(bordereauOf(req.details, date, plan));
        writeNew(bordereauPath, bordereau);
        ++done;

        // One PDF with a bookmark per exhibit, under names the portal takes.
        if (req.telerecours) {
            stopIfCancelled(progress);
            step(QStringLiteral("PDF Télérecours"));
            if (!out.mkpath(kPortalFolder))
                throw core::UserError(QStringLiteral("Écriture impossible : %1").arg(kPortalFolder));
            // The exhibits joined unstamped, then stamped as one document: the stamp's face is
            // embedded once, not once per exhibit.
            std::vector<engines::BookmarkedPdf> inputs;
            std::vector<engines::StampRange> ranges;
            for (size_t i = 0; i < plan.exhibits.size(); ++i) {
                const Exhibit& e = plan.exhibits[i];
                inputs.push_back({plainPdfs[i], exhibit_label(e.number) + QStringLiteral(" - ") + e.title});
                ranges.push_back({{exhibit_label(e.number), req.stampLines, true}, pageCounts[i]});
            }
            const QString joinedTitle = QStringLiteral("Pièces communiquées du ") + french_date(date);
            const QString joinedPlain = QDir(scratch).filePath(QStringLiteral("joint.pdf"));
            writeNew(joinedPlain, engines::merge_pdfs_with_bookmarks(inputs, joinedTitle));
            const engines::StampOutcome joined =
                engines::stamp_pdf_ranges(joinedPlain, ranges, progress ? &progress->cancelFlag() : nullptr);
            if (joined.cancelled)
                throw Cancelled{};
            outcome.telerecours = kPortalFolder + QLatin1Char('/') +
                                  portal_file_name(QStringLiteral("Pièces communiquées du ") + date.toString(Qt::ISODate) +
                                                   QStringLiteral(".pdf"));
            writeNew(out.filePath(outcome.telerecours), joined.pdf);
            linkOrCopy(bordereauPath, out.filePath(kPortalFolder + QLatin1Char('/') + portal_file_name(outcome.bordereau)));
            ++done;
        }

        // Sends under the network's cap, in order; an exhibit alone over it is compressed
        // when that brings it under, else reported.
        if (req.rpvaMegabytes) {
            stopIfCancelled(progress);
            step(QStringLiteral("Envois RPVA"));
            const qint64 cap = rpva_cap_bytes(req.rpvaMegabytes);
            std::vector<QString> files{bordereauPath};
            std::vector<qint64> fileSizes{bordereau.size()};
            std::vector<int> numbers{0};
            std::vector<bool> compressed{false};
            for (size_t i = 0; i < stamped.size(); ++i) {
                QString f = stamped[i];
                qint64 size = sizes[i];
                bool small = false;
                if (size > cap) {
                    stopIfCancelled(progress);
                    const QString c = compressUnder(req.ghostscript, f, cap, scratch, pageCounts[i]);
                    if (!c.isEmpty()) {
                        const QString renamed = QDir(scratch).filePath(QStringLiteral("c%1.pdf").arg(i));
                        QFile::rename(c, renamed);
                        outcome.notes << QStringLiteral("%1 compressée pour l'envoi RPVA : %2 → %3")
                                             .arg(QFileInfo(f).fileName(), mb(size), mb(QFileInfo(renamed).size()));
                        f = renamed;
                        size = QFileInfo(renamed).size();
                        small = true;
                    }
                }
                files.push_back(f);
                fileSizes.push_back(size);
                numbers.push_back(plan.exhibits[i].number);
                compressed.push_back(small);
            }
            const SendPlan sends = group_sends(fileSizes, cap);
            for (int k : sends.tooLarge) {
                const QString name = k == 0 ? outcome.bordereau : QFileInfo(stamped[size_t(k - 1)]).fileName();
                outcome.notes << QStringLiteral("%1 (%2) dépasse %3 Mo même compressée : elle n'entre dans aucun envoi RPVA "
                                                "et doit être transmise autrement.")
                                     .arg(name, mb(fileSizes[size_t(k)]))
                                     .arg(req.rpvaMegabytes);
            }
            for (size_t s = 0; s < sends.sends.size(); ++s) {
                PiecesOutcome::Send send;
                send.folder = QStringLiteral("Envoi %1").arg(s + 1);
                if (!out.mkpath(send.folder))
                    throw core::UserError(QStringLiteral("Écriture impossible : %1").arg(send.folder));
                for (int k : sends.sends[s]) {
                    const QString name = k == 0 ? outcome.bordereau : QFileInfo(stamped[size_t(k - 1)]).fileName();
                    const QString target = out.filePath(send.folder + QLatin1Char('/') + name);
                    if (compressed[size_t(k)]) {
                        if (!QFile::rename(files[size_t(k)], target))
                            linkOrCopy(files[size_t(k)], target);
                    } else {
                        linkOrCopy(files[size_t(k)], target);
                    }
                    send.files << name;
                    send.bytes += fileSizes[size_t(k)];
                    if (k == 0)
                        send.bordereau = true;
                    else
                        send.numbers.push_back(numbers[size_t(k)]);
                }
                outcome.sends.push_back(send);
            }
            ++done;
        }
        stopIfCancelled(progress);
        step(QStringLiteral("Publication"));
    } catch (const Cancelled&) {
        outcome.cancelled = true;
        return outcome;
    }

    // The communication appears whole under its name, or not at all.
    const QString day = date.toString(Qt::ISODate);
    try {
        outcome.folder = core::publishUniqueFolder(work.path(), piecesPath, [day](int n) {
            return QStringLiteral("%1 - %2").arg(day).arg(n + 1);
        });
    } catch (const core::UserError& e) {
        throw core::UserError(QStringLiteral("Impossible d'écrire la communication dans %1.")
                                  .arg(QDir::toNativeSeparators(piecesPath)),
                              e.details());
    }
    work.setAutoRemove(false);
    piecesCleanup.made = false;
    outcome.files = filesUnder(outcome.folder);
    if (progress)
        progress->setSteps(total, total);

    // The registry continues with this communication.
    registry.details = req.details;
    registry.exhibits = plan.caseList;
    CommunicationRecord record;
    record.folder = QFileInfo(outcome.folder).fileName();
    record.date = date;
    for (const Exhibit& e : plan.exhibits)
        record.numbers.push_back(e.number);
    record.renumbering = plan.renumbering;
    registry.communications.push_back(record);
    if (!core::writeFileAtomically(QDir(piecesPath).filePath(kRegistryName), registry_json(registry))) {
        qCWarning(lcToolbox) << "communications registry not written in" << piecesPath;
        outcome.notes << QStringLiteral("Le registre %1/%2 n'a pas pu être mis à jour : la prochaine communication ne "
                                        "connaîtra pas celle-ci.")
                             .arg(kPiecesFolder, kRegistryName);
    }
    return outcome;
}

QString pieces_summary(const PiecesOutcome& o)
{
    if (o.cancelled)
        return QStringLiteral("Communication annulée : aucun fichier n'a été écrit.");
    std::vector<int> numbers;
    for (const Exhibit& e : o.plan.exhibits)
        numbers.push_back(e.number);
    QString text = QStringLiteral("Pièces communiquées ✅\n\n%1 pièce%2 (%3) et le bordereau dans :\n%4")
                       .arg(numbers.size())
                       .arg(numbers.size() > 1 ? QStringLiteral("s") : QString())
                       .arg(numbers_text(numbers), QDir::toNativeSeparators(o.folder));
    if (o.plan.renumbering) {
        text += QStringLiteral("\n\nNouvelle numérotation : toutes les pièces de l'affaire et leur bordereau sont dans ce "
                               "dossier.");
        QStringList moves;
        for (const auto& [before, after] : o.plan.renumbered)
            moves << QStringLiteral("%1 → %2").arg(before).arg(after);
        if (!moves.isEmpty())
            text += QStringLiteral("\nPièces renumérotées : ") + moves.join(QStringLiteral(", "));
    }
    if (!o.telerecours.isEmpty())
        text += QStringLiteral("\n\nTélérecours : ") + QDir::toNativeSeparators(o.telerecours);
    if (!o.sends.empty()) {
        text += QStringLiteral("\n\nEnvois RPVA :");
        for (const PiecesOutcome::Send& s : o.sends) {
            QStringList what;
            if (s.bordereau)
                what << QStringLiteral("bordereau");
            if (!s.numbers.empty())
                what << QStringLiteral("pièces ") + numbers_text(s.numbers);
            text += QStringLiteral("\n%1 : %2 (%3)").arg(s.folder, what.join(QStringLiteral(", ")), mb(s.bytes));
        }
    }
    for (const QString& n : o.notes)
        text += QStringLiteral("\n\n⚠️ ") + n;
    return text;
}

}  // namespace brv::toolbox
