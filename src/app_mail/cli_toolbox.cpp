#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include "app_mail/cli.h"
#include "app_mail/core/errors.h"
#include "app_mail/core/paths.h"
#include "toolbox/compile.h"
#include "toolbox/compress.h"
#include "toolbox/create_pdf.h"

namespace brv::app {

namespace {

int compress(const QStringList& args)
{
    QString level = QStringLiteral("/ebook");
    QString pdf;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--level") && i + 1 < args.size()) {
            const QString v = args[++i].toLower();
            if (v != QLatin1String("prepress") && v != QLatin1String("ebook") && v != QLatin1String("screen")) {
                cli_err() << "Niveau inconnu : " << v << " (prepress, ebook ou screen)\n";
                return 2;
            }
            level = QStringLiteral("/") + v;
        } else if (pdf.isEmpty()) {
            pdf = args[i];
        } else {
            cli_err() << "Usage : brievon-cli compress PDF [--level prepress|ebook|screen]\n";
            return 2;
        }
    }
    if (pdf.isEmpty()) {
        cli_err() << "Usage : brievon-cli compress PDF [--level prepress|ebook|screen]\n";
        return 2;
    }
    const auto gs = toolbox::_find_ghostscript();
    if (!gs) {
        cli_err() << "Compression PDF indisponible : Ghostscript est introuvable (installez le paquet ghostscript).\n";
        return 1;
    }
    if (!QFileInfo(pdf).isFile() || !pdf.toLower().endsWith(QLatin1String(".pdf"))) {
        cli_err() << "Veuillez sélectionner un fichier PDF valide.\n";
        return 1;
    }
    const toolbox::CompressOutcome r = toolbox::compress_pdf_file(*gs, pdf, level);
    (r.ok ? cli_out() : cli_err()) << r.message << "\n";
    return r.ok ? 0 : 1;
}

int merge(const QStringList& args)
{
    if (args.size() < 2) {
        cli_err() << "Usage : brievon-cli merge SORTIE.pdf ENTREE.pdf...\n";
        return 2;
    }
    try {
        toolbox::compile_pdfs(args.mid(1), args.first());
    } catch (const std::exception& e) {
        cli_err() << core::errorText(e) << "\n";
        return 1;
    }
    cli_out() << "PDF généré ✅\n\n" << args.first() << "\n";
    return 0;
}

int topdf(const QStringList& args)
{
    // The application's configuration: the LibreOffice settings live there.
    use_application_configuration();
    if (args.size() != 1) {
        cli_err() << "Usage : brievon-cli topdf FICHIER\n";
        return 2;
    }
    if (!QFileInfo(args.first()).isFile()) {
        cli_err() << "Erreur : fichier introuvable : " << args.first() << "\n";
        return 1;
    }
    const toolbox::CreatePdfOutcome r = toolbox::create_pdf_beside(args.first());
    switch (r.kind) {
    case toolbox::CreatePdfOutcome::Created:
        cli_out() << "PDF créé ✅\n\n" << r.output_path << "\n";
        return 0;
    case toolbox::CreatePdfOutcome::NothingGenerated:
        cli_err() << "Aucun PDF n'a pu être généré à partir de ce fichier.\n";
        return 1;
    case toolbox::CreatePdfOutcome::Failed:
        break;
    }
    cli_err() << "Erreur : " << r.error << "\n";
    return 1;
}

}  // namespace

void add_toolbox_cli_commands(std::vector<CliCommand>& cmds)
{
    cmds.push_back({QStringLiteral("compress"), QStringLiteral("compress PDF [--level prepress|ebook|screen]  compresse un PDF"),
                    compress});
    cmds.push_back({QStringLiteral("merge"), QStringLiteral("merge SORTIE.pdf ENTREE.pdf...  assemble des PDF"), merge});
    cmds.push_back({QStringLiteral("topdf"), QStringLiteral("topdf FICHIER  convertit un document en PDF à côté de lui"), topdf});
}

}  // namespace brv::app
