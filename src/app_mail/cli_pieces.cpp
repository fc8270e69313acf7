// brievon-cli pieces: the "📑 Pièces et bordereau" tool without a window.
//
// The command is declared as a table of options (name, value, help, repeatable, closed
// choices) and its body reads parsed arguments by option name (has, value, values,
// positional, json, quiet), so that it moves as it is onto a shared command table and
// parser: the table becomes the command's entry, PiecesArgs the parser's arguments.
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <map>

#include "app_mail/cli.h"
#include "app_mail/core/config.h"
#include "app_mail/core/errors.h"
#include "engines/libreoffice.h"
#include "filing/step4.h"
#include "toolbox/compress.h"
#include "toolbox/pieces.h"

namespace brv::app {

namespace {

struct PiecesOption {
    QString name, valueName, help;
    bool repeatable = false;
    QStringList choices = {};
};

const std::vector<PiecesOption>& piecesOptions()
{
    static const std::vector<PiecesOption> options{
        {"--case", "DOSSIER", "le dossier de l'affaire (obligatoire)"},
        {"--start", "N", "numéro de la première pièce (par défaut le suivant de la dernière communication)"},
        {"--titre", "TITRE", "titre de la pièce ; la i-ème option va au i-ème fichier (par défaut le nom du fichier)", true},
        {"--date", "DATE", "date de la pièce, même règle", true},
        {"--telerecours", {}, "ajoute un seul PDF avec un signet par pièce (format Télérecours)"},
        {"--rpva", "MO", "regroupe les pièces en envois RPVA de 4 ou 10 Mo au plus", false, {"4", "10"}},
        {"--juridiction", "TEXTE", "juridiction (par défaut celle de la dernière communication)"},
        {"--rg", "TEXTE", "numéro RG"},
        {"--demandeur", "TEXTE", "partie demanderesse"},
        {"--defendeur", "TEXTE", "partie défenderesse"},
        {"--avocat", "TEXTE", "nom de l'avocat"},
        {"--barreau", "TEXTE", "barreau de l'avocat"},
        {"--toque", "TEXTE", "toque de l'avocat"},
        {"--cabinet", "TEXTE", "cabinet de l'avocat"},
        {"--lieu", "TEXTE", "lieu du « Fait à » (par défaut la ville du barreau)"},
        {"--le", "AAAA-MM-JJ", "date de la communication (par défaut aujourd'hui)"},
        {"--json", {}, "écrit le résultat en JSON (un objet sur une ligne)"},
        {"--quiet", {}, "n'écrit que les erreurs (aussi -q)"},
    };
    return options;
}

QString usageText()
{
    QString t = QStringLiteral("Usage : brievon-cli pieces --case DOSSIER [OPTIONS] FICHIER...\n"
                               "Numérote et tamponne les FICHIERS de l'affaire, dans l'ordre donné, et écrit leur\n"
                               "bordereau dans un nouveau dossier PIECES/<date> - <n> de l'affaire.\n\nOptions :\n");
    for (const PiecesOption& o : piecesOptions())
        t += QStringLiteral("  %1 %2\n      %3\n").arg(o.name, o.valueName, o.help);
    return t;
}

// The parsed command line, read by option name.
struct PiecesArgs {
    QStringList positional;
    bool json = false, quiet = false;
    std::map<QString, QStringList> options;
    bool has(const QString& o) const { return options.count(o) > 0; }
    QString value(const QString& o, const QString& fallback = {}) const
    {
        const auto it = options.find(o);
        return it == options.end() || it->second.isEmpty() ? fallback : it->second.last();
    }
    QStringList values(const QString& o) const
    {
        const auto it = options.find(o);
        return it == options.end() ? QStringList() : it->second;
    }
};

// The French text of the first fault, or empty.
QString parse(const QStringList& args, PiecesArgs* out)
{
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("-q")) {
            out->quiet = true;
            continue;
        }
        if (!a.startsWith(QLatin1String("--"))) {
            out->positional << a;
            continue;
        }
        const PiecesOption* o = nullptr;
        for (const PiecesOption& c : piecesOptions())
            if (c.name == a)
                o = &c;
        if (!o)
            return QStringLiteral("Option inconnue : ") + a;
        QString v;
        if (!o->valueName.isEmpty()) {
            if (i + 1 >= args.size())
                return QStringLiteral("%1 attend %2.").arg(a, o->valueName);
            v = args[++i];
            if (!o->choices.isEmpty() && !o->choices.contains(v))
                return QStringLiteral("%1 : %2 (attendu : %3).").arg(a, v, o->choices.join(QStringLiteral(" ou ")));
        }
        if (!o->repeatable && out->has(a))
            return QStringLiteral("%1 est donnée deux fois.").arg(a);
        out->options[a] << v;
    }
    out->json = out->has(QStringLiteral("--json"));
    out->quiet = out->quiet || out->has(QStringLiteral("--quiet"));
    return {};
}

QJsonArray strings(const QStringList& l)
{
    QJsonArray a;
    for (const QString& s : l)
        a.append(s);
    return a;
}

QJsonObject outcomeJson(const toolbox::PiecesOutcome& o)
{
    const QDir folder(o.folder);
    QJsonObject j;
    j[QStringLiteral("dossier")] = o.folder;
    QStringList files;
    for (const QString& f : o.files)
        files << folder.filePath(f);
    j[QStringLiteral("fichiers")] = strings(files);
    j[QStringLiteral("bordereau")] = folder.filePath(o.bordereau);
    j[QStringLiteral("telerecours")] = o.telerecours.isEmpty() ? QJsonValue() : QJsonValue(folder.filePath(o.telerecours));
    j[QStringLiteral("renumerotation")] = o.plan.renumbering;
    QJsonArray pieces;
    for (const toolbox::Exhibit& e : o.plan.exhibits) {
        QJsonObject p;
        p[QStringLiteral("numero")] = e.number;
        p[QStringLiteral("titre")] = e.title;
        p[QStringLiteral("date")] = e.date;
        p[QStringLiteral("source")] = e.source;
        p[QStringLiteral("fichier")] = folder.filePath(toolbox::exhibit_file_name(e.number, e.title));
        pieces.append(p);
    }
    j[QStringLiteral("pieces")] = pieces;
    QJsonArray sends;
    for (const toolbox::PiecesOutcome::Send& s : o.sends) {
        QJsonObject p;
        p[QStringLiteral("dossier")] = folder.filePath(s.folder);
        p[QStringLiteral("fichiers")] = strings(s.files);
        p[QStringLiteral("octets")] = double(s.bytes);
        sends.append(p);
    }
    j[QStringLiteral("envois")] = sends;
    j[QStringLiteral("remarques")] = strings(o.notes);
    return j;
}

void printJson(const QJsonObject& o) { cli_out() << QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)) << "\n"; }

// A failure: the text on the error stream and, with --json, {"errors":[text]}.
int fail(const PiecesArgs& a, const QString& text, int code)
{
    cli_err() << text << "\n";
    if (code == 2)
        cli_err() << "Usage : brievon-cli pieces --case DOSSIER [OPTIONS] FICHIER...  (brievon-cli pieces --help)\n";
    if (a.json)
        printJson(QJsonObject{{QStringLiteral("errors"), QJsonArray{text}}});
    return code;
}

int piecesBody(const PiecesArgs& a)
{
    const QString caseDir = a.value(QStringLiteral("--case"));
    const QStringList files = a.positional;
    const QStringList titles = a.values(QStringLiteral("--titre")), dates = a.values(QStringLiteral("--date"));
    if (caseDir.isEmpty())
        return fail(a, QStringLiteral("--case est obligatoire."), 2);
    if (files.isEmpty())
        return fail(a, QStringLiteral("Aucun fichier à communiquer."), 2);
    if (titles.size() > files.size() || dates.size() > files.size())
        return fail(a, QStringLiteral("Plus de --titre ou de --date que de fichiers."), 2);
    bool ok = true;
    const int start = a.has(QStringLiteral("--start")) ? a.value(QStringLiteral("--start")).toInt(&ok) : 0;
    if (!ok || (a.has(QStringLiteral("--start")) && start < 1))
        return fail(a, QStringLiteral("--start attend un numéro à partir de 1."), 2);
    const QDate date = a.has(QStringLiteral("--le")) ? QDate::fromString(a.value(QStringLiteral("--le")), Qt::ISODate) : QDate();
    if (a.has(QStringLiteral("--le")) && !date.isValid())
        return fail(a, QStringLiteral("--le attend une date AAAA-MM-JJ."), 2);

    // The application's configuration: the firm's stamp and LibreOffice live there.
    use_application_configuration();
    try {
        // The firm's main folder, as the application keeps it.
        const QString mainFolder = core::_load_user_config().value(QStringLiteral("dossier_racine_pj")).toString().trimmed();
        toolbox::check_case_folder(caseDir, mainFolder);
        const QDir dir(QFileInfo(caseDir).absoluteFilePath());
        const toolbox::CaseRegistry registry = toolbox::load_registry(dir.absolutePath());
        toolbox::PiecesRequest req;
        req.caseDir = dir.absolutePath();
        req.mainFolder = mainFolder;
        req.details = registry.details;
        const std::vector<std::pair<const char*, QString*>> fields{
            {"--juridiction", &req.details.juridiction}, {"--rg", &req.details.rg},         {"--demandeur", &req.details.demandeur},
            {"--defendeur", &req.details.defendeur},     {"--avocat", &req.details.avocat}, {"--barreau", &req.details.barreau},
            {"--toque", &req.details.toque},             {"--cabinet", &req.details.cabinet}, {"--lieu", &req.details.lieu}};
        for (const auto& [option, field] : fields)
            if (a.has(QString::fromLatin1(option)))
                *field = a.value(QString::fromLatin1(option)).trimmed();
        req.date = date;
        req.start = start;
        req.telerecours = a.has(QStringLiteral("--telerecours"));
        req.rpvaMegabytes = a.value(QStringLiteral("--rpva"), QStringLiteral("0")).toInt();
        req.stampLines = toolbox::cachet_cabinet();
        for (int i = 0; i < files.size(); ++i) {
            // A file named from the current folder, else from the case folder.
            const QString& given = files[i];
            const QString path = QFileInfo::exists(given) ? QFileInfo(given).absoluteFilePath() : dir.absoluteFilePath(given);
            req.pieces.push_back({dir.relativeFilePath(path), titles.value(i), dates.value(i)});
        }
        // Earlier exhibits regenerated by a renumbering may need LibreOffice too.
        bool office = false;
        for (const toolbox::Exhibit& e : toolbox::plan_communication(registry, start, req.pieces).exhibits)
            office = office || filing::step4_kind(e.source) == filing::ConvertKind::Office;
        if (office && engines::ensure_libreoffice_ready(nullptr))
            req.soffice = engines::libreoffice_configured_path();
        if (req.rpvaMegabytes)
            req.ghostscript = toolbox::_find_ghostscript().value_or(QString());
        const toolbox::PiecesOutcome o = toolbox::communiquer_pieces(req);
        if (a.json) {
            printJson(outcomeJson(o));
        } else if (!a.quiet) {
            cli_out() << toolbox::pieces_summary(o) << "\n\nFichiers écrits :\n";
            for (const QString& f : o.files)
                cli_out() << QDir(o.folder).filePath(f) << "\n";
        }
        return 0;
    } catch (const std::exception& e) {
        return fail(a, QStringLiteral("Erreur : ") + core::errorText(e), 1);
    }
}

int pieces(const QStringList& args)
{
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        cli_out() << usageText();
        return 0;
    }
    PiecesArgs parsed;
    const QString fault = parse(args, &parsed);
    if (!fault.isEmpty())
        return fail(parsed, fault, 2);
    return piecesBody(parsed);
}

}  // namespace

void add_pieces_cli_commands(std::vector<CliCommand>& cmds)
{
    cmds.push_back({QStringLiteral("pieces"),
                    QStringLiteral("pieces --case DOSSIER [--start N] [--titre \"…\"]... FICHIER... [--telerecours] "
                                   "[--rpva 4|10] [--json]  pièces numérotées et tamponnées, et leur bordereau"),
                    pieces});
}

}  // namespace brv::app
