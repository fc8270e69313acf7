// brievon-cli pieces: the "📑 Pièces et bordereau" tool without a window. Its arguments and
// options are in the command table (cli_commands.cpp).
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include "app/cli.h"
#include "core/config.h"
#include "core/errors.h"
#include "engines/libreoffice.h"
#include "filing/step4.h"
#include "toolbox/compress.h"
#include "toolbox/pieces.h"

namespace brv::app {

namespace {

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

void printJson(const QJsonObject& o) { cli_write(QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n'); }

// A failure: the text on the error stream (with the usage line for wrong arguments) and,
// with --json, {"errors":[text]}.
int fail(const CliArgs& a, const QString& text, int code)
{
    return code == 2 ? cli_usage_error(a, text) : cli_fail(a, text, code);
}

int piecesBody(const CliArgs& a)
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
            QJsonObject j = outcomeJson(o);
            j[QStringLiteral("errors")] = QJsonArray();
            printJson(j);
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

}  // namespace

void add_pieces_cli_bodies(CliBodies& bodies)
{
    bodies[QStringLiteral("pieces")] = piecesBody;
}

}  // namespace brv::app
