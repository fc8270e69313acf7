#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QTextStream>

#include "app/cli.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/paths.h"
#include "engines/pdf_pages.h"
#include "toolbox/compile.h"
#include "toolbox/compress.h"
#include "toolbox/create_pdf.h"

namespace brv::app {

namespace {

int compress(const CliArgs& args)
{
    const QString level = QStringLiteral("/") + args.value(QStringLiteral("--level"), QStringLiteral("ebook")).toLower();
    const QString pdf = args.arg(0);
    const auto gs = toolbox::_find_ghostscript();
    if (!gs)
        return cli_fail(args, QStringLiteral("Compression PDF indisponible : Ghostscript est introuvable (installez le paquet "
                                             "ghostscript)."));
    if (!QFileInfo(pdf).isFile() || !pdf.toLower().endsWith(QLatin1String(".pdf")) || !engines::looks_like_pdf(pdf))
        return cli_fail(args, QStringLiteral("Veuillez sélectionner un fichier PDF valide."));
    const toolbox::CompressOutcome r = toolbox::compress_pdf_file(*gs, pdf, level);
    // No gain is no failure: the source stays the file to use, nothing is written.
    if (!r.ok && !r.no_gain)
        return cli_fail(args, r.message);
    if (args.json)
        cli_write(CliJson()
                      .add("output", r.ok ? QJsonValue(r.output_path) : QJsonValue())
                      .add("no_gain", r.no_gain)
                      .add("size_before", double(QFileInfo(pdf).size()))
                      .add("size_after", r.ok ? QJsonValue(double(QFileInfo(r.output_path).size())) : QJsonValue())
                      .add("errors", QJsonArray())
                      .text());
    else if (!args.quiet)
        cli_out() << r.message << "\n";
    return 0;
}

// True when a and b name the same file (through links, other spellings, hard links).
bool sameFile(const QString& a, const QString& b)
{
    const QFileInfo fa(a), fb(b);
    if (!fa.exists() || !fb.exists())
        return false;
    if (fa.canonicalFilePath() == fb.canonicalFilePath())
        return true;
    const core::FileIdentity ia = core::fileIdentity(fa.canonicalFilePath());
    const core::FileIdentity ib = core::fileIdentity(fb.canonicalFilePath());
    return ia.exists && ia.device == ib.device && ia.inode == ib.inode;
}

// brievon-cli merge [--replace] OUT IN...: an existing OUT is replaced only with --replace
// (by a rename, never through a link), and never when it is one of the inputs.
int merge(const CliArgs& args)
{
    const bool replace = args.has(QStringLiteral("--replace"));
    const QString out = args.arg(0);
    const QStringList inputs = args.positional.mid(1);
    for (const QString& in : inputs) {
        if (sameFile(in, out))
            return cli_fail(args, QStringLiteral("Le fichier de sortie est aussi un des PDF à assembler : %1\n"
                                                 "Choisissez un autre fichier de sortie.")
                                      .arg(out));
    }
    if (!replace && (QFileInfo::exists(out) || core::isLink(out)))
        return cli_fail(args,
                        QStringLiteral("Le fichier de sortie existe déjà : %1\nAjoutez --replace pour le remplacer.").arg(out));
    try {
        toolbox::compile_pdfs(inputs, out,
                              replace ? toolbox::ExistingDestination::Replace : toolbox::ExistingDestination::Refuse);
    } catch (const std::exception& e) {
        return cli_fail(args, core::errorText(e));
    }
    if (args.json)
        cli_write(CliJson().add("output", out).add("inputs", int(inputs.size())).add("errors", QJsonArray()).text());
    else if (!args.quiet)
        cli_out() << "PDF généré ✅\n\n" << out << "\n";
    return 0;
}

int topdf(const CliArgs& args)
{
    // The application's configuration: the LibreOffice settings live there.
    use_application_configuration();
    const QString source = args.arg(0);
    if (!QFileInfo(source).isFile())
        return cli_fail(args, QStringLiteral("Erreur : fichier introuvable : ") + source);
    const toolbox::CreatePdfOutcome r = toolbox::create_pdf_beside(source);
    switch (r.kind) {
    case toolbox::CreatePdfOutcome::Created:
        if (args.json)
            cli_write(CliJson().add("output", r.output_path).add("errors", QJsonArray()).text());
        else if (!args.quiet)
            cli_out() << "PDF créé ✅\n\n" << r.output_path << "\n";
        return 0;
    case toolbox::CreatePdfOutcome::NothingGenerated:
        return cli_fail(args, QStringLiteral("Aucun PDF n'a pu être généré à partir de ce fichier."));
    case toolbox::CreatePdfOutcome::Failed:
        break;
    }
    return cli_fail(args, QStringLiteral("Erreur : ") + r.error);
}

}  // namespace

void add_toolbox_cli_bodies(CliBodies& bodies)
{
    bodies[QStringLiteral("compress")] = compress;
    bodies[QStringLiteral("merge")] = merge;
    bodies[QStringLiteral("topdf")] = topdf;
}

}  // namespace brv::app
