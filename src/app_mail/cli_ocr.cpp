#include <QFileInfo>
#include <QTextStream>

#include "app_mail/cli.h"
#include "app_mail/core/errors.h"
#include "engines/searchable_pdf.h"
#include "filing/step5.h"
#include "toolbox/split.h"

namespace brv::app {

namespace {

// brievon-cli ocr FOLDER: step 5 on the folder, in the foreground; prints the summary.
int ocr(const QStringList& args)
{
    if (args.size() != 1) {
        cli_err() << "Usage : brievon-cli ocr DOSSIER\n";
        return 2;
    }
    const QString folder = args.first();
    if (!QFileInfo(folder).isDir()) {
        cli_err() << "Dossier PDF introuvable.\n";
        return 1;
    }
    const QStringList pdfs = filing::etape5::list_pdfs(folder);
    if (pdfs.isEmpty()) {
        cli_out() << "Aucun PDF à OCRiser.\n";
        return 0;
    }
    bool busy = false;
    const auto lock = filing::etape5::lock_ocr_folder(filing::etape5::ocr_folder_for(folder), &busy);
    if (busy) {
        cli_err() << filing::etape5::already_running_text(folder) << "\n";
        return 1;
    }
    const filing::etape5::Summary s =
        filing::etape5::run(pdfs, folder, [](int index, int count, const QString& name) {
            cli_err() << "PDF " << index << " / " << count << " : " << name << "\n";
            cli_err().flush();
        });
    cli_out() << filing::etape5::summary_text(s) << "\n";
    // 0: every PDF OCRed or already done; 3: some OCRed, some failed; 1: nothing succeeded.
    if (s.failures.isEmpty())
        return 0;
    return s.ocr > 0 ? 3 : 1;
}

// brievon-cli searchable PDF [OUT.pdf]: the searchable copy; prints the path written.
int searchable(const QStringList& args)
{
    if (args.isEmpty() || args.size() > 2) {
        cli_err() << "Usage : brievon-cli searchable PDF [SORTIE.pdf]\n";
        return 2;
    }
    try {
        const engines::SearchableOutcome r = engines::make_searchable_pdf(
            args[0], args.value(1), [](int done, int total) {
                cli_err() << "Page " << done << " / " << total << "\n";
                cli_err().flush();
            });
        cli_out() << r.path << "\n";
        return 0;
    } catch (const std::exception& e) {
        cli_err() << "Erreur : " << core::errorText(e) << "\n";
        return 1;
    }
}

// brievon-cli split PDF PAGES OUTDIR: the split tool without dialogs.
int split(const QStringList& args)
{
    if (args.size() != 3 || args[1].trimmed().isEmpty()) {
        cli_err() << "Usage : brievon-cli split PDF PAGES DOSSIER_SORTIE   (ex. PAGES : 1,4,7-9,12)\n";
        return 2;
    }
    const toolbox::SplitOutcome r = toolbox::split_pdf(args[0], args[1], args[2]);
    (r.ok ? cli_out() : cli_err()) << r.message << "\n";
    return r.ok ? 0 : 1;
}

}  // namespace

void add_ocr_cli_commands(std::vector<CliCommand>& cmds)
{
    cmds.push_back({QStringLiteral("ocr"), QStringLiteral("ocr DOSSIER  OCR des PDF du dossier dans le dossier OCR voisin"), ocr});
    cmds.push_back({QStringLiteral("searchable"),
                    QStringLiteral("searchable PDF [SORTIE.pdf]  copie cherchable du PDF (couche de texte invisible)"),
                    searchable});
    cmds.push_back({QStringLiteral("split"), QStringLiteral("split PDF PAGES DOSSIER_SORTIE  extrait des pages (ex. 1,4,7-9,12)"),
                    split});
}

}  // namespace brv::app
