// brievon-cli and brievon as programs: the shared command line (help, --json, --quiet, "-"),
// what --help and --version leave behind (nothing), and the bash completion.
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include "app/cli.h"
#include "support/fixtures.h"
#include "support/pdf_fixtures.h"

using brv::test::PrivateHomeTest;

namespace {

struct CliRun {
    int code = -1;
    QString out, err;
    QJsonObject json() const { return QJsonDocument::fromJson(out.toUtf8()).object(); }
};

CliRun runIn(const QString& program, const QStringList& args, const QString& dir = {},
             const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    if (!dir.isEmpty())
        p.setWorkingDirectory(dir);
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(180000));
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

class CliTest : public PrivateHomeTest {
protected:
    CliRun cli(const QStringList& args, const QString& dir = {}) { return runIn(QStringLiteral(BRIEVON_CLI_PATH), args, dir); }
};

// Every file and folder under dir.
QStringList entriesUnder(const QString& dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    return out;
}

}  // namespace

TEST_F(CliTest, HelpListsCommandsAndUnknownCommandFails)
{
    const CliRun h = cli({"--help"});
    EXPECT_EQ(h.code, 0);
    for (const brv::app::CliCommand& c : brv::app::cli_commands())
        EXPECT_TRUE(h.out.contains("\n  " + c.name + " ")) << c.name.toStdString();
    const CliRun u = cli({"nope"});
    EXPECT_EQ(u.code, 2);
    EXPECT_TRUE(u.err.contains("Commande inconnue : nope"));
    EXPECT_TRUE(u.out.isEmpty());
    EXPECT_EQ(cli({}).code, 2);
}

// COMMAND --help (or -h) is the command's help on stdout with exit 0, wherever it stands
// and whatever else is on the line; after "--" it is an argument like any other.
TEST_F(CliTest, EveryCommandHasItsHelpOnStdout)
{
    for (const brv::app::CliCommand& c : brv::app::cli_commands()) {
        for (const QStringList& args : {QStringList{c.name, "--help"}, QStringList{c.name, "-h"},
                                        QStringList{c.name, tmp() + "/absent.pdf", "--help", "--bogus"}}) {
            const CliRun r = cli(args);
            EXPECT_EQ(r.code, 0) << args.join(' ').toStdString() << r.err.toStdString();
            EXPECT_TRUE(r.out.startsWith("Usage : brievon-cli " + c.name)) << r.out.toStdString();
            EXPECT_TRUE(r.out.contains("--json") && r.out.contains("--quiet")) << c.name.toStdString();
            for (const brv::app::CliOption& o : c.options)
                EXPECT_TRUE(r.out.contains(o.name)) << c.name.toStdString() << " " << o.name.toStdString();
            EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
        }
    }
    const CliRun path = cli({"ocr", "--", "--help"});
    EXPECT_EQ(path.code, 1);
    EXPECT_TRUE(path.err.contains("Dossier PDF introuvable : --help")) << path.err.toStdString();
}

// Wrong command lines are refused before anything runs, with exit 2 and the French reason;
// "-" is never taken for a file name (no command reads stdin or writes stdout).
TEST_F(CliTest, WrongArgumentsAndDashAreRefused)
{
    const QString a = writeFile(tmp() + "/a.pdf", brv::test::makeTextPdf("A", 1));
    struct Case {
        QStringList args;
        QString reason;
    };
    const std::vector<Case> cases{
        {{"merge", "-", a, a}, "« - »"},
        {{"merge", "--replace", "-", a}, "« - »"},
        {{"searchable", a, "-"}, "« - »"},
        {{"ocr", "-"}, "« - »"},
        {{"split", "-", "1", tmp()}, "« - »"},
        {{"file", "ID", "--client", "C", "--case", "D", "--root", "-"}, "« - »"},
        {{"ocr"}, "Argument manquant : DOSSIER"},
        {{"ocr", tmp(), tmp()}, "Argument en trop"},
        {{"ocr", "-x", tmp()}, "Option inconnue : -x"},
        {{"merge", a}, "Argument manquant : ENTREE.pdf"},
        {{"mails", "--max", "x"}, "Valeur invalide pour --max"},
        {{"mails", "--max"}, "Valeur manquante pour --max"},
        {{"compress", a, "--level", "bad"}, "prepress, ebook ou screen"},
        {{"compress", a, "--level=screen=1"}, "Valeur invalide pour --level"},
        {{"merge", "--replace=1", a, a}, "ne prend pas de valeur"},
        {{"file", "ID", "--case", "D"}, "Option obligatoire manquante : --client"},
        {{"split", a, " ", tmp()}, "La liste des pages est vide"},
    };
    for (const Case& c : cases) {
        const CliRun r = cli(c.args, tmp());
        EXPECT_EQ(r.code, 2) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(c.reason)) << c.args.join(' ').toStdString() << ": " << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        const CliRun j = cli(QStringList(c.args) << "--json", tmp());
        EXPECT_EQ(j.code, 2);
        ASSERT_EQ(j.json().value("errors").toArray().size(), 1) << j.out.toStdString();
        EXPECT_TRUE(j.json().value("errors").toArray().at(0).toString().contains(c.reason)) << j.out.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(tmp() + "/-"));
    // A file really named "-" is reached by its path.
    const CliRun dotSlash = cli({"merge", "./-", a, a}, tmp());
    EXPECT_EQ(dotSlash.code, 0) << dotSlash.err.toStdString();
    EXPECT_EQ(brv::test::pdfInfoPages(tmp() + "/-"), 2);
}

// --json: one object on stdout, paths and counts under the keys of mails and file (lower
// case with underscores), "errors" always there; a failure has its text there and on stderr.
// --quiet: nothing but errors.
TEST_F(CliTest, JsonAndQuietOnEveryDocumentCommand)
{
    const QString a = writeFile(tmp() + "/a.pdf", brv::test::makeTextPdf("A", 1));
    const QString b = writeFile(tmp() + "/b.pdf", brv::test::makeTextPdf("B", 2));
    const QString note = writeFile(tmp() + "/note.txt", "Bonjour Maître");
    const QString pdfDir = tmp() + "/Dupont/Succession/PDF";
    writeFile(pdfDir + "/conclusions.pdf", brv::test::makeTextPdf("Conclusions", 1));
    QDir().mkpath(tmp() + "/extraits");

    struct Case {
        QStringList args;
        QStringList keys;          // besides "errors"
        QString output;            // the key of the path written, checked on disk
    };
    const std::vector<Case> cases{
        {{"merge", tmp() + "/m.pdf", a, b}, {"output", "inputs"}, "output"},
        {{"compress", b, "--level", "screen"}, {"output", "no_gain", "size_before", "size_after"}, "output"},
        {{"topdf", note}, {"output"}, "output"},
        {{"split", b, "2", tmp() + "/extraits"}, {"written"}, ""},
        {{"searchable", a}, {"output", "pages", "recognised", "kept"}, "output"},
        {{"ocr", pdfDir}, {"pdf_folder", "ocr_folder", "ocr", "done", "ignored"}, ""},
    };
    for (const Case& c : cases) {
        const CliRun r = cli(QStringList(c.args) << "--json");
        const std::string what = c.args.first().toStdString();
        EXPECT_EQ(r.code, 0) << what << r.err.toStdString();
        EXPECT_TRUE(r.out.endsWith("}\n") && r.out.count('\n') == 1) << r.out.toStdString();
        const QJsonObject o = r.json();
        EXPECT_EQ(o.value("errors").toArray().size(), 0) << what << r.out.toStdString();
        for (const QString& k : c.keys)
            EXPECT_TRUE(o.contains(k)) << what << " " << k.toStdString();
        if (!c.output.isEmpty() && !o.value("no_gain").toBool()) {  // a compression without gain writes nothing
            EXPECT_TRUE(QFileInfo(o.value(c.output).toString()).isFile()) << what << r.out.toStdString();
        }
    }
    const QJsonObject ocr = cli({"ocr", pdfDir, "--json"}).json();  // the second run: all done before
    EXPECT_EQ(ocr.value("ignored").toInt(), 1);
    EXPECT_EQ(ocr.value("ocr_folder").toString(), tmp() + "/Dupont/Succession/OCR");
    EXPECT_EQ(cli({"split", b, "1", tmp() + "/extraits", "--json"}).json().value("written").toArray().size(), 1);

    const CliRun failed = cli({"topdf", tmp() + "/absent.docx", "--json"});
    EXPECT_EQ(failed.code, 1);
    EXPECT_EQ(failed.json().value("errors").toArray().at(0).toString(), "Erreur : fichier introuvable : " + tmp() + "/absent.docx");
    EXPECT_TRUE(failed.err.contains("fichier introuvable"));

    const CliRun quiet = cli({"merge", "-q", tmp() + "/q.pdf", a, b});
    EXPECT_EQ(quiet.code, 0);
    EXPECT_TRUE(quiet.out.isEmpty() && quiet.err.isEmpty()) << quiet.out.toStdString() << quiet.err.toStdString();
    const CliRun searchQuiet = cli({"searchable", "--quiet", b});
    EXPECT_EQ(searchQuiet.code, 0);
    EXPECT_TRUE(searchQuiet.out.isEmpty() && searchQuiet.err.isEmpty()) << searchQuiet.err.toStdString();
    const CliRun quietFailure = cli({"merge", "-q", tmp() + "/q.pdf", a, b});  // it exists now
    EXPECT_EQ(quietFailure.code, 1);
    EXPECT_TRUE(quietFailure.err.contains("Le fichier de sortie existe déjà")) << quietFailure.err.toStdString();
}

TEST_F(CliTest, MergeCompressAndTopdfPrintTheToolReports)
{
    const QString a = writeFile(tmp() + "/a.pdf", brv::test::makeTextPdf("A", 1));
    const QString b = writeFile(tmp() + "/b.pdf", brv::test::makeTextPdf("B", 2));
    const CliRun m = cli({"merge", tmp() + "/m.pdf", a, b});
    EXPECT_EQ(m.code, 0) << m.err.toStdString();
    EXPECT_EQ(m.out, "PDF généré ✅\n\n" + tmp() + "/m.pdf\n");
    EXPECT_EQ(brv::test::pdfInfoPages(tmp() + "/m.pdf"), 3);

    // A PDF that compression makes smaller (for one it would not, no copy is written).
    writeFile(tmp() + "/i.pdf", brv::test::makeImagePdf(400, 300));
    const CliRun c = cli({"compress", tmp() + "/i.pdf", "--level", "screen"});
    EXPECT_EQ(c.code, 0) << c.err.toStdString();
    EXPECT_TRUE(c.out.startsWith("Compression terminée ✅\n\nFichier d'origine (inchangé) :\ni.pdf (")) << c.out.toStdString();
    EXPECT_TRUE(QFileInfo::exists(tmp() + "/i_COMPRESSE.pdf"));
    EXPECT_EQ(cli({"compress", a, "--level", "bad"}).code, 2);

    const QString txt = writeFile(tmp() + "/note.txt", "Bonjour Maître");
    const CliRun t = cli({"topdf", txt});
    EXPECT_EQ(t.code, 0) << t.err.toStdString();
    EXPECT_EQ(t.out, "PDF créé ✅\n\n" + tmp() + "/note.pdf\n");
}

TEST_F(CliTest, TopdfUsesTheApplicationConfiguration)
{
    // A real DOCX, made by LibreOffice from a text file.
    const QString txt = writeFile(tmp() + "/src/note.txt", "Note au dossier Dupont");
    QProcess p;
    p.start("soffice", {"-env:UserInstallation=file://" + tmp() + "/lo_profile", "--headless", "--convert-to", "docx",
                        "--outdir", tmp(), txt});
    ASSERT_TRUE(p.waitForFinished(120000));
    ASSERT_TRUE(QFileInfo::exists(tmp() + "/note.docx"));
    env_.unset("BRIEVON_BASE");
    env_.unset("BRIEVON_CONFIG");
    const CliRun t = cli({"topdf", tmp() + "/note.docx"});
    EXPECT_EQ(t.code, 0) << t.err.toStdString();
    EXPECT_EQ(t.out, "PDF créé ✅\n\n" + tmp() + "/note.pdf\n");
    // The LibreOffice settings go to the application's file, not to a stray one in the home folder.
    EXPECT_FALSE(QFileInfo::exists(home() + "/brievon_local_config.json"));
    EXPECT_TRUE(readFile(home() + "/.config/brievon/user_config.json").contains("libreoffice_path"));
}

// --help and --version of both programs print and end: no window (there is no display to
// open one on), no log, no support or settings folder, nothing in the temporary folder.
TEST_F(CliTest, HelpAndVersionOfBothProgramsWriteNothing)
{
    const QString empty = tmp() + "/fresh-home";
    const QString scratch = tmp() + "/fresh-tmp";
    QDir().mkpath(empty);
    QDir().mkpath(scratch);
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const char* v : {"BRIEVON_BASE", "BRIEVON_CONFIG", "DISPLAY", "WAYLAND_DISPLAY"})
        e.remove(QString::fromLatin1(v));
    e.insert("HOME", empty);
    e.insert("TMPDIR", scratch);
    e.insert("XDG_CONFIG_HOME", empty + "/.config");
    e.insert("XDG_STATE_HOME", empty + "/.local/state");
    e.insert("XDG_CACHE_HOME", empty + "/.cache");
    e.insert("XDG_RUNTIME_DIR", scratch);
    e.insert("QT_QPA_PLATFORM", "xcb");  // a window could not start here
    e.insert("BRIEVON_DEBUG", "1");
    const QString version = "Brievon " + QStringLiteral(BRIEVON_VERSION) + "\n";
    struct Case {
        QString program;
        QStringList args;
        QString expected;  // the start of stdout
    };
    const std::vector<Case> cases{
        {BRIEVON_CLI_PATH, {"--version"}, version},
        {BRIEVON_CLI_PATH, {"-V"}, version},
        {BRIEVON_CLI_PATH, {"--help"}, "Usage : brievon-cli"},
        {BRIEVON_CLI_PATH, {"mails", "--help"}, "Usage : brievon-cli mails"},
        {BRIEVON_CLI_PATH, {"ocr", "--help"}, "Usage : brievon-cli ocr"},
        {BRIEVON_WINDOW_PATH, {"--version"}, version},
        {BRIEVON_WINDOW_PATH, {"-V"}, version},
        {BRIEVON_WINDOW_PATH, {"--help"}, "Usage : brievon"},
        {BRIEVON_WINDOW_PATH, {"-h"}, "Usage : brievon"},
    };
    for (const Case& c : cases) {
        const CliRun r = runIn(c.program, c.args, empty, e);
        const std::string what = (QFileInfo(c.program).fileName() + " " + c.args.join(' ')).toStdString();
        EXPECT_EQ(r.code, 0) << what << r.err.toStdString();
        EXPECT_TRUE(r.out.startsWith(c.expected)) << what << ": " << r.out.toStdString();
        EXPECT_TRUE(r.err.isEmpty()) << what << ": " << r.err.toStdString();
        EXPECT_EQ(entriesUnder(empty), QStringList()) << what;
        EXPECT_EQ(entriesUnder(scratch), QStringList()) << what;
    }
    EXPECT_TRUE(runIn(BRIEVON_WINDOW_PATH, {"--help"}, empty, e).out.contains("brievon-cli --help"));
}

// The completion script offers the table's commands, each command's options, the closed
// lists of values, folders where a folder is expected and files where a file is.
TEST_F(CliTest, BashCompletionFollowsTheCommandTable)
{
    const QString script = writeFile(tmp() + "/brievon-cli.bash", brv::app::bash_completion_script().toUtf8());
    QDir().mkpath(tmp() + "/w/dossier");
    writeFile(tmp() + "/w/document.pdf", "x");
    auto complete = [&](const QStringList& words) {
        QString list;
        for (const QString& w : words)
            list += " '" + w + "'";
        QProcess bash;
        bash.setWorkingDirectory(tmp() + "/w");
        bash.start("bash", {"-c", ". \"$0\"; COMP_WORDS=(" + list + "); COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 )); "
                                  "_brievon_cli; echo ${#COMPREPLY[@]}; printf '%s\\n' \"${COMPREPLY[@]}\"",
                            script});
        EXPECT_TRUE(bash.waitForFinished(20000));
        EXPECT_EQ(bash.exitCode(), 0) << bash.readAllStandardError().toStdString();
        QStringList out = QString::fromUtf8(bash.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        const int count = out.isEmpty() ? -1 : out.takeFirst().toInt();
        EXPECT_EQ(count, out.size()) << words.join(' ').toStdString() << ": " << out.join('|').toStdString();
        out.sort();
        return out;
    };
    QStringList commands{"--help", "--version"};
    for (const brv::app::CliCommand& c : brv::app::cli_commands()) {
        commands << c.name;
        QStringList options = complete({"brievon-cli", c.name, "-"});
        for (const brv::app::CliOption& o : c.options)
            EXPECT_TRUE(options.contains(o.name)) << c.name.toStdString() << " " << o.name.toStdString();
        for (const char* common : {"--json", "-q", "--quiet", "-h", "--help"})
            EXPECT_TRUE(options.contains(QString::fromLatin1(common))) << c.name.toStdString() << " " << common;
    }
    commands.sort();
    EXPECT_EQ(complete({"brievon-cli", ""}), commands);
    EXPECT_EQ(complete({"brievon-cli", "se"}), QStringList{"searchable"});
    EXPECT_EQ(complete({"brievon-cli", "compress", "a.pdf", "--level", ""}), (QStringList{"ebook", "prepress", "screen"}));
    EXPECT_EQ(complete({"brievon-cli", "ocr", ""}), QStringList{"dossier"});
    EXPECT_EQ(complete({"brievon-cli", "topdf", "d"}), (QStringList{"document.pdf", "dossier"}));
    EXPECT_EQ(complete({"brievon-cli", "split", "document.pdf", "1-2", ""}), QStringList{"dossier"});
    EXPECT_EQ(complete({"brievon-cli", "file", "ID", "--root", ""}), QStringList{"dossier"});
    EXPECT_EQ(complete({"brievon-cli", "mails", "--max", ""}), QStringList());
    EXPECT_EQ(complete({"brievon-cli", "merge", "--replace", "out.pdf", "document.pdf", "d"}),
              (QStringList{"document.pdf", "dossier"}));
}

// brievon-cli(1) names every environment variable that the program's code reads, except
// those only the window reads (named here).
TEST_F(CliTest, ManualPageNamesEveryVariableTheProgramReads)
{
    const QStringList windowOnly{"BRIEVON_ASSETS_DIR", "BRIEVON_SCREENSHOT", "BRIEVON_SCREENSHOT_WINDOW",
                                 "XDG_RUNTIME_DIR" /* the window's single-instance socket */};
    const QRegularExpression read(R"re((?:\benv|getenv|qgetenv|qEnvironmentVariable(?:IsSet|IsEmpty)?|xdg_base_dir)\("([A-Z][A-Z0-9_]+)"[,)])re");
    QStringList names;
    QDirIterator it(QStringLiteral(BRIEVON_SOURCE_DIR "/src"), {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString text = QString::fromUtf8(readFile(it.next()));
        for (auto m = read.globalMatch(text); m.hasNext();) {
            const QString name = m.next().captured(1);
            if (!windowOnly.contains(name) && !names.contains(name))
                names << name;
        }
    }
    EXPECT_TRUE(names.contains("BRIEVON_DEBUG") && names.contains("BRIEVON_BASE")) << names.join(' ').toStdString();
    const QString page = QString::fromUtf8(readFile(QStringLiteral(BRIEVON_SOURCE_DIR "/packaging/brievon-cli.1")));
    const QString environment = page.mid(page.indexOf(".SH ENVIRONNEMENT"));
    for (const QString& n : names)
        EXPECT_TRUE(QRegularExpression("\\.BR? .*\\b" + n + "\\b").match(environment.left(environment.indexOf("\n.SH ", 1))).hasMatch())
            << n.toStdString() << " is not in brievon-cli(1)";
}
