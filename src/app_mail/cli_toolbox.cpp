#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include "app_mail/cli.h"
#include "app_mail/core/errors.h"
#include "app_mail/core/files.h"
#include "app_mail/core/paths.h"
#include "engines/pdf_pages.h"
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
    if (!QFileInfo(pdf).isFile() || !pdf.toLower().endsWith(QLatin1String(".pdf")) || !engines::looks_like_pdf(pdf)) {
        cli_err() << "Veuillez sélectionner un fichier PDF valide.\n";
        return 1;
    }
    const toolbox::CompressOutcome r = toolbox::compress_pdf_file(*gs, pdf, level);
    // No gain is no failure: the source stays the file to use, nothing is written.
    (r.ok || r.no_gain ? cli_out() : cli_err()) << r.message << "\n";
    return r.ok || r.no_gain ? 0 : 1;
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
int merge(const QStringList& args)
{
    bool replace = false;
    QStringList files;
    for (const QString& a : args) {
        if (a == QLatin1String("--replace"))
            replace = true;
        else
            files << a;
    }
    if (files.size() < 2) {
        cli_err() << "Usage : brievon-cli merge [--replace] SORTIE.pdf ENTREE.pdf...\n";
        return 2;
    }
    const QString out = files.first();
    const QStringList inputs = files.mid(1);
    for (const QString& in : inputs) {
        if (sameFile(in, out)) {
            cli_err() << "Le fichier de sortie est aussi un des PDF à assembler : " << out
                      << "\nChoisissez un autre fichier de sortie.\n";
            return 1;
        }
    }
    if (!replace && (QFileInfo::exists(out) || core::isLink(out))) {
        cli_err() << "Le fichier de sortie existe déjà : " << out << "\nAjoutez --replace pour le remplacer.\n";
        return 1;
    }
    try {
        toolbox::compile_pdfs(inputs, out,
                              replace ? toolbox::ExistingDestination::Replace : toolbox::ExistingDestination::Refuse);
    } catch (const std::exception& e) {
        cli_err() << core::errorText(e) << "\n";
        return 1;
    }
    cli_out() << "PDF généré ✅\n\n" << out << "\n";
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
    cmds.push_back({QStringLiteral("merge"), QStringLiteral("merge [--replace] SORTIE.pdf ENTREE.pdf...  assemble des PDF"), merge});
    cmds.push_back({QStringLiteral("topdf"), QStringLiteral("topdf FICHIER  convertit un document en PDF à côté de lui"), topdf});
}

}  // namespace brv::app
