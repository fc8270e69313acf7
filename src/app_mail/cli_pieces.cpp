#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTextStream>

#include <map>

#include "app_mail/cli.h"
#include "app_mail/core/errors.h"
#include "app_mail/core/json_text.h"
#include "engines/libreoffice.h"
#include "filing/step4.h"
#include "toolbox/compress.h"
#include "toolbox/pieces.h"

namespace brv::app {

namespace {

const char* const kUsage =
    "Usage : brievon-cli pieces --case DOSSIER [--start N] [--titre \"…\"]... [--date \"…\"]... FICHIER...\n"
    "                           [--telerecours] [--rpva 4|10] [--json]\n"
    "                           [--juridiction …] [--rg …] [--demandeur …] [--defendeur …] [--avocat …]\n"
    "                           [--barreau …] [--toque …] [--cabinet …] [--lieu …] [--le AAAA-MM-JJ]\n"
    "Numérote et tamponne les FICHIERS de l'affaire (dans l'ordre donné) et écrit leur bordereau dans un nouveau\n"
    "dossier PIECES/<date> - <n>. Le i-ème --titre (et --date) va au i-ème fichier ; sans titre, le nom du fichier.\n"
    "Les coordonnées de l'affaire non données reprennent celles de la dernière communication.\n";

int usage(const QString& why = {})
{
    if (!why.isEmpty())
        cli_err() << why << "\n";
    cli_err() << kUsage;
    return 2;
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

// brievon-cli pieces: the "📑 Pièces et bordereau" tool without a window.
int pieces(const QStringList& args)
{
    // The application's configuration: the firm's stamp and LibreOffice live there.
    use_application_configuration();
    QString caseDir;
    int start = 0;
    QStringList titles, dates, files;
    bool telerecours = false, json = false;
    int rpva = 0;
    QDate date;
    std::map<QString, QString> details;
    static const QStringList detailKeys{"juridiction", "rg", "demandeur", "defendeur", "avocat",
                                        "barreau", "toque", "cabinet", "lieu"};
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        const auto value = [&](QString* out) {
            if (i + 1 >= args.size())
                return false;
            *out = args[++i];
            return true;
        };
        QString v;
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            cli_out() << kUsage;
            return 0;
        } else if (a == QLatin1String("--case")) {
            if (!value(&caseDir))
                return usage(QStringLiteral("--case attend un dossier."));
        } else if (a == QLatin1String("--start")) {
            bool ok = false;
            if (!value(&v) || (start = v.toInt(&ok), !ok) || start < 1)
                return usage(QStringLiteral("--start attend un numéro à partir de 1."));
        } else if (a == QLatin1String("--titre")) {
            if (!value(&v))
                return usage(QStringLiteral("--titre attend un titre."));
            titles << v;
        } else if (a == QLatin1String("--date")) {
            if (!value(&v))
                return usage(QStringLiteral("--date attend une date."));
            dates << v;
        } else if (a == QLatin1String("--le")) {
            if (!value(&v) || !(date = QDate::fromString(v, Qt::ISODate)).isValid())
                return usage(QStringLiteral("--le attend une date AAAA-MM-JJ."));
        } else if (a == QLatin1String("--telerecours")) {
            telerecours = true;
        } else if (a == QLatin1String("--rpva")) {
            if (!value(&v) || (v != QLatin1String("4") && v != QLatin1String("10")))
                return usage(QStringLiteral("--rpva attend 4 ou 10 (Mo)."));
            rpva = v.toInt();
        } else if (a == QLatin1String("--json")) {
            json = true;
        } else if (a.startsWith(QLatin1String("--")) && detailKeys.contains(a.mid(2))) {
            if (!value(&v))
                return usage(QStringLiteral("%1 attend un texte.").arg(a));
            details[a.mid(2)] = v.trimmed();
        } else if (a.startsWith(QLatin1String("--"))) {
            return usage(QStringLiteral("Option inconnue : ") + a);
        } else {
            files << a;
        }
    }
    if (caseDir.isEmpty())
        return usage(QStringLiteral("--case est obligatoire."));
    if (files.isEmpty())
        return usage(QStringLiteral("Aucun fichier à communiquer."));
    if (titles.size() > files.size() || dates.size() > files.size())
        return usage(QStringLiteral("Plus de --titre ou de --date que de fichiers."));

    try {
        toolbox::check_case_folder(caseDir);
        const QDir dir(QFileInfo(caseDir).absoluteFilePath());
        const toolbox::CaseRegistry registry = toolbox::load_registry(dir.absolutePath());
        toolbox::PiecesRequest req;
        req.caseDir = dir.absolutePath();
        req.details = registry.details;
        const auto set = [&](const char* key, QString& field) {
            const auto it = details.find(QString::fromLatin1(key));
            if (it != details.end())
                field = it->second;
        };
        set("juridiction", req.details.juridiction);
        set("rg", req.details.rg);
        set("demandeur", req.details.demandeur);
        set("defendeur", req.details.defendeur);
        set("avocat", req.details.avocat);
        set("barreau", req.details.barreau);
        set("toque", req.details.toque);
        set("cabinet", req.details.cabinet);
        set("lieu", req.details.lieu);
        req.date = date;
        req.start = start;
        req.telerecours = telerecours;
        req.rpvaMegabytes = rpva;
        req.stampLines = toolbox::cachet_cabinet();
        bool office = false;
        for (int i = 0; i < files.size(); ++i) {
            // A file named from the current folder, else from the case folder.
            const QString given = files[i];
            const QString path = QFileInfo::exists(given) ? QFileInfo(given).absoluteFilePath() : dir.absoluteFilePath(given);
            const QString rel = dir.relativeFilePath(path);
            req.pieces.push_back({rel, titles.value(i), dates.value(i)});
            office = office || filing::step4_kind(rel) == filing::ConvertKind::Office;
        }
        // Earlier exhibits regenerated by a renumbering may need LibreOffice too.
        for (const toolbox::Exhibit& e : toolbox::plan_communication(registry, start, req.pieces).exhibits)
            office = office || filing::step4_kind(e.source) == filing::ConvertKind::Office;
        if (office && engines::ensure_libreoffice_ready(nullptr))
            req.soffice = engines::libreoffice_configured_path();
        if (rpva)
            req.ghostscript = toolbox::_find_ghostscript().value_or(QString());
        const toolbox::PiecesOutcome o = toolbox::communiquer_pieces(req);
        if (json) {
            cli_out() << QString::fromUtf8(core::toJsonText(outcomeJson(o))) << "\n";
        } else {
            cli_out() << toolbox::pieces_summary(o) << "\n\nFichiers écrits :\n";
            for (const QString& f : o.files)
                cli_out() << QDir(o.folder).filePath(f) << "\n";
        }
        return 0;
    } catch (const std::exception& e) {
        cli_err() << "Erreur : " << core::errorText(e) << "\n";
        return 1;
    }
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
