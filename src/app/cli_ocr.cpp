#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QTextStream>

#include "app/cli.h"
#include "core/errors.h"
#include "engines/searchable_pdf.h"
#include "filing/step5.h"
#include "toolbox/split.h"

namespace brv::app {

namespace {

// brievon-cli ocr FOLDER: step 5 on the folder, in the foreground; prints the summary.
int ocr(const CliArgs& args)
{
    const QString folder = args.arg(0);
    if (!QFileInfo(folder).isDir())
        return cli_fail(args, QStringLiteral("Dossier PDF introuvable : ") + folder);
    const QStringList pdfs = filing::etape5::list_pdfs(folder);
    const QString ocrFolder = filing::etape5::ocr_folder_for(folder);
    auto report = [&](const QStringList& written, int done, int ignored, const QStringList& errors) {
        return CliJson()
            .add("pdf_folder", QDir(folder).absolutePath())
            .add("ocr_folder", ocrFolder)
            .add("ocr", QJsonArray::fromStringList(written))
            .add("done", done)
            .add("ignored", ignored)
            .add("errors", QJsonArray::fromStringList(errors));
    };
    if (pdfs.isEmpty()) {
        if (args.json)
            cli_write(report({}, 0, 0, {}).text());
        else if (!args.quiet)
            cli_out() << "Aucun PDF à OCRiser.\n";
        return 0;
    }
    bool busy = false;
    const auto lock = filing::etape5::lock_ocr_folder(ocrFolder, &busy);
    if (busy) {
        const QString text = filing::etape5::already_running_text(folder);
        return cli_fail(args, text, 1, report({}, 0, 0, {text}));
    }
    const QSet<QString> before = cli_files_in(ocrFolder);
    const filing::etape5::Summary s =
        filing::etape5::run(pdfs, folder, [](int index, int count, const QString& name) {
            cli_progress() << "PDF " << index << " / " << count << " : " << name << "\n";
            cli_progress().flush();
        });
    if (args.json)
        cli_write(report(cli_new_files(s.ocrFolder.isEmpty() ? ocrFolder : s.ocrFolder, before), s.ocr, s.ignored,
                         s.failures)
                      .text());
    else if (!args.quiet)
        cli_out() << filing::etape5::summary_text(s) << "\n";
    else if (!s.failures.isEmpty())
        cli_err() << s.failures.join(QLatin1Char('\n')) << "\n";
    // 0: every PDF OCRed or already done; 3: some OCRed, some failed; 1: nothing succeeded.
    if (s.failures.isEmpty())
        return 0;
    return s.ocr > 0 ? 3 : 1;
}

// brievon-cli searchable PDF [OUT.pdf]: the searchable copy; prints the path written.
int searchable(const CliArgs& args)
{
    try {
        const engines::SearchableOutcome r = engines::make_searchable_pdf(
            args.arg(0), args.arg(1), [](int done, int total) {
                cli_progress() << "Page " << done << " / " << total << "\n";
                cli_progress().flush();
            });
        if (args.json)
            cli_write(CliJson()
                          .add("output", r.path)
                          .add("pages", r.pages)
                          .add("recognised", r.recognised)
                          .add("kept", r.kept)
                          .add("errors", QJsonArray())
                          .text());
        else if (!args.quiet)
            cli_out() << r.path << "\n";
        return 0;
    } catch (const std::exception& e) {
        return cli_fail(args, QStringLiteral("Erreur : ") + core::errorText(e));
    }
}

// brievon-cli split PDF PAGES OUTDIR: the split tool without dialogs.
int split(const CliArgs& args)
{
    if (args.arg(1).trimmed().isEmpty())
        return cli_usage_error(args, QStringLiteral("La liste des pages est vide (ex. PAGES : 1,4,7-9,12)."));
    const toolbox::SplitOutcome r = toolbox::split_pdf(args.arg(0), args.arg(1), args.arg(2));
    const CliJson json = CliJson()
                             .add("written", QJsonArray::fromStringList(r.written))
                             .add("errors", r.ok ? QJsonArray() : QJsonArray{r.message});
    if (!r.ok)
        return cli_fail(args, r.message, 1, json);
    if (args.json)
        cli_write(json.text());
    else if (!args.quiet)
        cli_out() << r.message << "\n";
    return 0;
}

}  // namespace

void add_ocr_cli_bodies(CliBodies& bodies)
{
    bodies[QStringLiteral("ocr")] = ocr;
    bodies[QStringLiteral("searchable")] = searchable;
    bodies[QStringLiteral("split")] = split;
}

}  // namespace brv::app
