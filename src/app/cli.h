#pragma once
#include <QByteArray>
#include <QJsonValue>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace brv::app {

// brievon-cli is two programs. brievon-cli itself parses every command line, prints the
// help, the version and the mails, and loads no image, PDF or OCR library; the commands that
// touch documents run in the document program (brievon-cli-documents, installed in
// libexec/brievon), which brievon-cli hands the same command line to. Both share this
// command table and this parser.
//
// Adding a command: its entry in cli_commands.cpp (arguments, options, help texts), its
// body in cli_<topic>.cpp registered by add_<topic>_cli_bodies, called from
// document_cli_bodies() (cli_documents.cpp), or from light_cli_bodies() for a command that
// touches no document. An option is declared once in the table: the parser, the help, the
// completion script and the "-" refusal all read it.

// What a value on the command line names.
enum class CliValue {
    Text,
    Number,  // a whole number >= 0
    File,    // a file path: "-" (standard input or output) is refused
    Folder,  // a folder path: the same
};

// One option of a command ("--max N", "--no-ocr").
struct CliOption {
    QString name;             // "--max"
    QString valueName;        // "N"; empty for an option without value
    QString help;             // one line, French
    CliValue kind = CliValue::Text;
    QStringList choices = {};  // the accepted values, when the list is closed
    bool repeatable = false;  // may be given several times (its values() in order)
    bool required = false;    // the command cannot run without it
    QString shortName = {};   // "-q"
};

// One positional argument ("DOSSIER", "ENTREE.pdf...").
struct CliArgument {
    QString name;
    QString help;
    CliValue kind = CliValue::File;
    bool optional = false;
    bool repeated = false;  // takes every remaining argument (at least one unless optional)
};

// Where a command's body runs.
enum class CliProgram {
    Light,      // in brievon-cli (no document library)
    Documents,  // in the document program
};

// A sub-command as the parser, the help and the completion know it.
struct CliCommand {
    QString name;
    QString summary;      // its line in brievon-cli --help
    QString description;  // the paragraph of brievon-cli COMMAND --help
    std::vector<CliArgument> arguments;
    std::vector<CliOption> options;
    CliProgram program = CliProgram::Documents;
};

// The options every command takes (after the command's own in its help).
const std::vector<CliOption>& cli_common_options();

// The command line of one command, parsed.
struct CliArgs {
    QString command;
    QStringList positional;  // in order
    bool json = false;       // --json: the result as one JSON object on stdout
    bool quiet = false;      // -q, --quiet: errors only
    std::map<QString, QStringList> options;  // option name -> its values ("" for a flag)

    bool has(const QString& option) const { return options.count(option) > 0; }
    // The option's last value, or fallback when it was not given.
    QString value(const QString& option, const QString& fallback = {}) const;
    // Every value of a repeatable option, in order.
    QStringList values(const QString& option) const;
    QString arg(qsizetype i) const { return positional.value(i); }
};

// What parsing a command's arguments gave: the arguments, the help request, or the French
// text of the first fault (args then holds what was read, --json and --quiet included).
struct CliParse {
    CliArgs args;
    bool help = false;
    QString error;
    bool ok() const { return error.isEmpty(); }
};
CliParse parse_cli_arguments(const CliCommand& command, const QStringList& arguments);

// The command table (cli_commands.cpp), in the order of the help.
const std::vector<CliCommand>& cli_commands();
const CliCommand* find_cli_command(const QString& name);

// Help texts: the whole program's, one command's (both end with a newline).
QString cli_help();
QString cli_command_help(const CliCommand& command);
// The bash completion script of brievon-cli, from the table.
QString bash_completion_script();

// The body of a command: its parsed arguments in, its exit code out (0 done, 1 failed,
// 2 wrong arguments; see brievon-cli(1)).
using CliBody = std::function<int(const CliArgs& args)>;
using CliBodies = std::map<QString, CliBody>;

// The bodies brievon-cli runs itself (cli_commands.cpp) and those of the document program
// (cli_documents.cpp: every command).
CliBodies light_cli_bodies();
CliBodies document_cli_bodies();

// The whole program: --help, --version and COMMAND --help are printed without writing
// anything (no log, no support folder); otherwise the log file is installed and the body
// found in bodies runs; a command without a body here is handed to the document program.
int run_cli(int argc, char** argv, const CliBodies& bodies);

// Parses args for the named command and runs body (no program set-up): what run_cli does
// for one command, for callers that already run inside an application (tests).
int run_cli_command(const QString& name, const QStringList& args, const CliBody& body);

// Standard output and error of the sub-commands (UTF-8).
QTextStream& cli_out();
QTextStream& cli_err();
// Progress lines: standard error, nothing with --quiet.
QTextStream& cli_progress();

// The command's result for --json: one object, keys in the order given, on one line.
class CliJson {
public:
    CliJson& add(const char* key, const QJsonValue& value);
    QByteArray text() const;  // with the final newline

private:
    std::vector<std::pair<QByteArray, QJsonValue>> items_;
};
// Writes bytes to standard output as they are, and flushes.
void cli_write(const QByteArray& bytes);

// A failure: the French text on stderr (always, even with --quiet) and, with --json, the
// object {"errors":[text]} on stdout (or `json` with its "errors" when given). Returns code.
int cli_fail(const CliArgs& args, const QString& text, int code = 1, std::optional<CliJson> json = std::nullopt);

// Wrong arguments found by a body: the text, the usage line and --help on stderr (and
// {"errors":[text]} with --json); returns 2.
int cli_usage_error(const CliArgs& args, const QString& text);

// The names of the files in dir (not in sub-folders), and those that appeared since before.
QSet<QString> cli_files_in(const QString& dir);
QStringList cli_new_files(const QString& dir, const QSet<QString>& before);

// Points the command at the application's configuration: the window's folders
// (core::prepare_app_folders: BRIEVON_BASE when set, else the XDG folders on Linux).
void use_application_configuration();

}  // namespace brv::app
