#include "app/cli.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTextStream>
#include <cstdio>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

#include "core/app_folders.h"
#include "core/child_process.h"
#include "core/dialogs.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/log_file.h"
#include "core/paths.h"
#include "core/session_state.h"
#include "core/version.h"
#include "app/log.h"
#include "mail/mail_library.h"

#ifndef BRIEVON_DOCUMENTS_PROGRAM
#define BRIEVON_DOCUMENTS_PROGRAM "brievon-cli-documents"
#endif
#ifndef BRIEVON_DOCUMENTS_RELATIVE_DIR
#define BRIEVON_DOCUMENTS_RELATIVE_DIR "../libexec/brievon"
#endif

namespace brv::app {

namespace {

bool g_quiet = false;

// Without a window, messages go to the error stream and questions are declined. An
// address to open (a sign-in) is printed too, so that it can be opened by hand.
class ConsoleDialogs final : public core::Dialogs {
public:
    void info(QWidget*, const QString& t, const QString& x) override { print(t, x); }
    void warning(QWidget*, const QString& t, const QString& x) override { print(t, x); }
    void error(QWidget*, const QString& t, const QString& x) override { print(t, x); }
    bool askOkCancel(QWidget*, const QString& t, const QString& x) override { return decline(t, x); }
    bool askYesNo(QWidget*, const QString& t, const QString& x) override { return decline(t, x); }
    std::optional<QString> askText(QWidget*, const QString& t, const QString& l, const QString&) override
    {
        decline(t, l);
        return std::nullopt;
    }
    QString chooseFile(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QStringList chooseFiles(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString chooseFolder(QWidget*, const QString&, const QString&) override { return {}; }
    QString saveFile(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    int exec(QDialog*) override { return 0; }
    bool openUrl(const QUrl& url) override
    {
        const QString address = url.toString(QUrl::FullyEncoded);
        print(QStringLiteral("Adresse à ouvrir dans le navigateur"), address);
#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
        return core::startDetachedChild(QStringLiteral("xdg-open"), {address});
#else
        return false;
#endif
    }
    // No command of the command line opens a file for the user.
    bool openFileWithDefaultApp(const QString& path) override
    {
        qCInfo(lcApp) << "command line: not opening" << path;
        return false;
    }

private:
    static void print(const QString& t, const QString& x)
    {
        cli_err() << t << " : " << x << "\n";
        cli_err().flush();
    }
    static bool decline(const QString& t, const QString& x)
    {
        print(t, x + QStringLiteral(" [réponse : non]"));
        return false;
    }
};

// Where --quiet sends the progress lines.
class NullDevice final : public QIODevice {
public:
    NullDevice() { open(QIODevice::WriteOnly); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64 len) override { return len; }
};

const QString kProgram = QStringLiteral("brievon-cli");

bool isPath(CliValue k) { return k == CliValue::File || k == CliValue::Folder; }

QString dashRefused(const QString& what)
{
    return QStringLiteral("« - » (entrée ou sortie standard) n'est pas accepté pour %1 : indiquez un chemin "
                          "(./- pour un fichier nommé « - »).")
        .arg(what);
}

// "prepress, ebook ou screen"
QString choiceList(const QStringList& choices)
{
    if (choices.size() < 2)
        return choices.join(QString());
    return choices.mid(0, choices.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" ou ") + choices.last();
}

// The value of an option, checked against its kind; empty when it is fine.
QString valueFault(const CliOption& o, const QString& v)
{
    if (isPath(o.kind) && v == QLatin1String("-"))
        return dashRefused(o.name);
    if (o.kind == CliValue::Number) {
        bool ok = false;
        const int n = v.trimmed().toInt(&ok);
        if (!ok || n < 0)
            return QStringLiteral("Valeur invalide pour %1 : %2 (un nombre entier positif est attendu).").arg(o.name, v);
    }
    if (!o.choices.isEmpty() && !o.choices.contains(v.toLower()))
        return QStringLiteral("Valeur invalide pour %1 : %2 (%3).").arg(o.name, v, choiceList(o.choices));
    return {};
}

std::vector<CliOption> allOptions(const CliCommand& c)
{
    std::vector<CliOption> all = c.options;
    all.insert(all.end(), cli_common_options().begin(), cli_common_options().end());
    return all;
}

const CliOption* findOption(const std::vector<CliOption>& options, const QString& name)
{
    for (const CliOption& o : options)
        if (o.name == name || (!o.shortName.isEmpty() && o.shortName == name))
            return &o;
    return nullptr;
}

QString usageLine(const CliCommand& c)
{
    QString u = kProgram + QLatin1Char(' ') + c.name;
    for (const CliOption& o : c.options)
        if (o.required)
            u += QLatin1Char(' ') + o.name + QLatin1Char(' ') + o.valueName;
    u += QStringLiteral(" [OPTIONS]");
    for (const CliArgument& a : c.arguments) {
        const QString n = a.name + (a.repeated ? QStringLiteral("...") : QString());
        u += QLatin1Char(' ') + (a.optional ? QLatin1Char('[') + n + QLatin1Char(']') : n);
    }
    return u;
}

// Two columns: the left one padded to width.
void column(QString& out, const QString& left, const QString& right, int width)
{
    out += QStringLiteral("  ") + left.leftJustified(width) + QStringLiteral("  ") + right + QLatin1Char('\n');
}

QString optionLabel(const CliOption& o)
{
    QString l = o.shortName.isEmpty() ? QStringLiteral("    ") + o.name : o.shortName + QStringLiteral(", ") + o.name;
    if (!o.valueName.isEmpty())
        l += QLatin1Char(' ') + o.valueName;
    return l;
}

int usageError(const CliArgs& args, const QString& text, const CliCommand* c)
{
    cli_err() << kProgram << (c ? QLatin1Char(' ') + c->name : QString()) << " : " << text << "\n";
    if (c)
        cli_err() << "Usage : " << usageLine(*c) << "\nAide : " << kProgram << " " << c->name << " --help\n";
    cli_err().flush();
    if (args.json)
        cli_write(CliJson().add("errors", QJsonArray{text}).text());
    return 2;
}

// The document program beside brievon-cli: in libexec/brievon of the installed prefix, or
// in the same folder (a build tree).
QString documentsProgram()
{
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QString dir = exe.isEmpty() ? QCoreApplication::applicationDirPath() : QFileInfo(exe).absolutePath();
    for (const QString& sub : {QStringLiteral(BRIEVON_DOCUMENTS_RELATIVE_DIR), QStringLiteral(".")}) {
        const QFileInfo f(QDir(dir).filePath(sub + QStringLiteral("/") + QStringLiteral(BRIEVON_DOCUMENTS_PROGRAM)));
        if (f.isFile() && f.isExecutable())
            return QDir::cleanPath(f.absoluteFilePath());
    }
    return {};
}

// Hands the whole command line to the document program (same process, same streams).
int runInDocumentsProgram(char** argv, const CliArgs& args)
{
    QString program = documentsProgram();
    if (program == QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath())
        program.clear();  // a command of the table that no program runs: never hand it round
    QString fault = QStringLiteral("le programme des documents (%1) est introuvable : réinstallez Brievon.")
                        .arg(QStringLiteral(BRIEVON_DOCUMENTS_PROGRAM));
    if (!program.isEmpty()) {
        std::fflush(stdout);
        std::fflush(stderr);
        const QByteArray path = QFile::encodeName(program);
#if defined(Q_OS_UNIX)
        argv[0] = const_cast<char*>(path.constData());
        ::execv(path.constData(), argv);
        fault = QStringLiteral("le programme des documents (%1) n'a pas pu être lancé.").arg(program);
#else
        QStringList rest;
        for (int i = 1; argv[i]; ++i)
            rest << QString::fromLocal8Bit(argv[i]);
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.setInputChannelMode(QProcess::ForwardedInputChannel);
        p.start(program, rest);
        if (p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit)
            return p.exitCode();
        fault = QStringLiteral("le programme des documents (%1) n'a pas pu être lancé.").arg(program);
#endif
    }
    return cli_fail(args, QStringLiteral("Erreur : ") + fault);
}

}  // namespace

const std::vector<CliOption>& cli_common_options()
{
    static const std::vector<CliOption> common{
        {QStringLiteral("--json"), {}, QStringLiteral("écrit le résultat en JSON sur la sortie standard")},
        {QStringLiteral("--quiet"), {}, QStringLiteral("n'affiche que les erreurs"), CliValue::Text, {}, false, false,
         QStringLiteral("-q")},
        {QStringLiteral("--help"), {}, QStringLiteral("affiche cette aide"), CliValue::Text, {}, false, false,
         QStringLiteral("-h")},
    };
    return common;
}

QString CliArgs::value(const QString& option, const QString& fallback) const
{
    const auto it = options.find(option);
    return it == options.end() || it->second.isEmpty() ? fallback : it->second.last();
}

QStringList CliArgs::values(const QString& option) const
{
    const auto it = options.find(option);
    return it == options.end() ? QStringList() : it->second;
}

CliParse parse_cli_arguments(const CliCommand& c, const QStringList& in)
{
    CliParse r;
    r.args.command = c.name;
    const std::vector<CliOption> options = allOptions(c);
    auto fault = [&r](const QString& text) {
        if (r.error.isEmpty())
            r.error = text;
    };
    bool endOfOptions = false;
    for (qsizetype i = 0; i < in.size(); ++i) {
        const QString& a = in[i];
        if (endOfOptions || a == QLatin1String("-") || !a.startsWith(QLatin1Char('-'))) {
            r.args.positional << a;
            continue;
        }
        if (a == QLatin1String("--")) {
            endOfOptions = true;
            continue;
        }
        const qsizetype eq = a.startsWith(QLatin1String("--")) ? a.indexOf(QLatin1Char('=')) : -1;
        const QString name = eq < 0 ? a : a.left(eq);
        const CliOption* o = findOption(options, name);
        if (!o) {
            fault(QStringLiteral("Option inconnue : %1").arg(name));
            continue;
        }
        if (o->name == QLatin1String("--help")) {
            r.help = true;
            continue;
        }
        if (o->valueName.isEmpty()) {
            if (eq >= 0)
                fault(QStringLiteral("L'option %1 ne prend pas de valeur.").arg(o->name));
            else if (o->name == QLatin1String("--json"))
                r.args.json = true;
            else if (o->name == QLatin1String("--quiet"))
                r.args.quiet = true;
            else
                r.args.options[o->name] << QString();
            continue;
        }
        QString v;
        if (eq >= 0) {
            v = a.mid(eq + 1);
        } else if (i + 1 < in.size() && !in[i + 1].startsWith(QLatin1String("--"))) {
            v = in[++i];  // "--max --json": the value is missing, --json is an option (--token=--x for such a value)
        } else {
            fault(QStringLiteral("Valeur manquante pour %1 (%2).").arg(o->name, o->valueName));
            continue;
        }
        const QString bad = valueFault(*o, v);
        if (!bad.isEmpty())
            fault(bad);
        else if (o->repeatable)
            r.args.options[o->name] << v;
        else
            r.args.options[o->name] = QStringList{v};
    }
    for (const CliOption& o : c.options)
        if (o.required && !r.args.has(o.name))
            fault(QStringLiteral("Option obligatoire manquante : %1 %2").arg(o.name, o.valueName));

    // The positional arguments, in the order of the table.
    qsizetype next = 0;
    for (const CliArgument& a : c.arguments) {
        const qsizetype left = r.args.positional.size() - next;
        const qsizetype take = a.repeated ? left : std::min<qsizetype>(left, 1);
        if (take == 0 && !a.optional) {
            fault(QStringLiteral("Argument manquant : %1").arg(a.name));
            continue;
        }
        for (qsizetype k = next; k < next + take; ++k)
            if (isPath(a.kind) && r.args.positional[k] == QLatin1String("-"))
                fault(dashRefused(a.name));
        next += take;
    }
    if (next < r.args.positional.size())
        fault(QStringLiteral("Argument en trop : %1").arg(r.args.positional[next]));
    return r;
}

const CliCommand* find_cli_command(const QString& name)
{
    for (const CliCommand& c : cli_commands())
        if (c.name == name)
            return &c;
    return nullptr;
}

QString cli_help()
{
    QString out = QStringLiteral("Usage : brievon-cli COMMANDE [OPTIONS] [ARGUMENTS...]\n\n"
                                 "Outils de Brievon en ligne de commande (aucune fenêtre).\n\nCommandes :\n");
    int width = 0;
    for (const CliCommand& c : cli_commands())
        width = std::max(width, int(c.name.size()));
    for (const CliCommand& c : cli_commands())
        column(out, c.name, c.summary, width);
    out += QStringLiteral("\nOptions de toutes les commandes :\n");
    for (const CliOption& o : cli_common_options())
        column(out, optionLabel(o), o.help, 14);
    out += QStringLiteral("\nSans commande :\n");
    column(out, QStringLiteral("-V, --version"), QStringLiteral("affiche la version"), 14);
    column(out, QStringLiteral("-h, --help"), QStringLiteral("affiche cette aide"), 14);
    out += QStringLiteral("\nAide d'une commande : brievon-cli COMMANDE --help ; manuel : man brievon-cli\n");
    return out;
}

QString cli_command_help(const CliCommand& c)
{
    QString out = QStringLiteral("Usage : ") + usageLine(c) + QStringLiteral("\n\n");
    if (!c.description.isEmpty())
        out += c.description + QStringLiteral("\n\n");
    const std::vector<CliOption> options = allOptions(c);
    int width = 0;
    for (const CliArgument& a : c.arguments)
        width = std::max(width, int(a.name.size()));
    for (const CliOption& o : options)
        width = std::max(width, int(optionLabel(o).size()));
    if (!c.arguments.empty()) {
        out += QStringLiteral("Arguments :\n");
        for (const CliArgument& a : c.arguments)
            column(out, a.name, a.help + (a.optional ? QStringLiteral(" (facultatif)") : QString()), width);
    }
    out += QStringLiteral("Options :\n");
    for (const CliOption& o : options)
        column(out, optionLabel(o), o.help + (o.required ? QStringLiteral(" (obligatoire)") : QString()), width);
    return out;
}

QString bash_completion_script()
{
    QString commands;
    for (const CliCommand& c : cli_commands())
        commands += c.name + QLatin1Char(' ');
    QString cases, valueCases;
    for (const CliCommand& c : cli_commands()) {
        QStringList names, valued;
        for (const CliOption& o : allOptions(c)) {
            if (!o.shortName.isEmpty())
                names << o.shortName;
            names << o.name;
            if (o.valueName.isEmpty())
                continue;
            valued << o.name;
            if (!o.choices.isEmpty())
                valueCases += QStringLiteral("    %1:%2) IFS=$' \\t\\n' COMPREPLY=($(compgen -W '%3' -- \"$cur\")); return ;;\n")
                                  .arg(c.name, o.name, o.choices.join(QLatin1Char(' ')));
            else if (o.kind == CliValue::Folder)
                valueCases += QStringLiteral("    %1:%2) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -d -- \"$cur\")); return ;;\n")
                                  .arg(c.name, o.name);
            else if (o.kind == CliValue::File)
                valueCases += QStringLiteral("    %1:%2) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n")
                                  .arg(c.name, o.name);
        }
        // One letter per positional argument: f a file, d a folder, t a text; "+" when the
        // last one takes every remaining argument.
        QString kinds;
        bool repeated = false;
        for (const CliArgument& a : c.arguments) {
            kinds += a.kind == CliValue::Folder ? QLatin1Char('d') : isPath(a.kind) ? QLatin1Char('f') : QLatin1Char('t');
            repeated = a.repeated;
        }
        cases += QStringLiteral("    %1) opts='%2'; valued='%3'; kinds='%4'; repeated=%5 ;;\n")
                     .arg(c.name, names.join(QLatin1Char(' ')), valued.join(QLatin1Char(' ')), kinds,
                          repeated ? QStringLiteral("1") : QStringLiteral("0"));
    }
    return QStringLiteral(
               "# bash completion for brievon-cli (written from its command table at build time)\n"
               "_brievon_cli()\n"
               "{\n"
               "    local cur prev cmd opts valued kinds repeated i n skip k IFS=$'\\n'\n"
               "    COMPREPLY=()\n"
               "    cur=${COMP_WORDS[COMP_CWORD]}\n"
               "    prev=${COMP_WORDS[COMP_CWORD-1]}\n"
               "    if [ \"$COMP_CWORD\" -eq 1 ]; then\n"
               "        IFS=$' \\t\\n' COMPREPLY=($(compgen -W '%1--help --version' -- \"$cur\"))\n"
               "        return\n"
               "    fi\n"
               "    cmd=${COMP_WORDS[1]}\n"
               "    case $cmd in\n"
               "%2"
               "    *) return ;;\n"
               "    esac\n"
               "    case $cmd:$prev in\n"
               "%3"
               "    esac\n"
               "    case \" $valued \" in *\" $prev \"*) return ;; esac\n"
               "    if [[ $cur == -* ]]; then\n"
               "        IFS=$' \\t\\n' COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))\n"
               "        return\n"
               "    fi\n"
               "    n=0; skip=0\n"
               "    for ((i=2; i<COMP_CWORD; i++)); do\n"
               "        if [ $skip = 1 ]; then skip=0; continue; fi\n"
               "        case \" $valued \" in *\" ${COMP_WORDS[i]} \"*) skip=1; continue ;; esac\n"
               "        case ${COMP_WORDS[i]} in -?*) continue ;; esac\n"
               "        n=$((n+1))\n"
               "    done\n"
               "    k=\n"
               "    if [ $n -lt ${#kinds} ]; then k=${kinds:n:1}; elif [ $repeated = 1 ]; then k=${kinds: -1}; fi\n"
               "    case $k in\n"
               "    f) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- \"$cur\")) ;;\n"
               "    d) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -d -- \"$cur\")) ;;\n"
               "    esac\n"
               "}\n"
               "complete -F _brievon_cli brievon-cli\n")
        .arg(commands, cases, valueCases);
}

QTextStream& cli_out()
{
    static QTextStream s(stdout);
    return s;
}

QTextStream& cli_err()
{
    static QTextStream s(stderr);
    return s;
}

QTextStream& cli_progress()
{
    if (!g_quiet)
        return cli_err();
    static NullDevice null;
    static QTextStream s(&null);
    return s;
}

CliJson& CliJson::add(const char* key, const QJsonValue& value)
{
    items_.emplace_back(QByteArray(key), value);
    return *this;
}

QByteArray CliJson::text() const
{
    QByteArray out("{");
    for (size_t i = 0; i < items_.size(); ++i) {
        if (i)
            out.append(',');
        const QByteArray pair = QJsonDocument(QJsonObject{{QString::fromUtf8(items_[i].first), items_[i].second}})
                                    .toJson(QJsonDocument::Compact);
        out.append(pair.mid(1, pair.size() - 2));  // "key":value without the braces
    }
    out.append("}\n");
    return out;
}

void cli_write(const QByteArray& bytes)
{
    cli_out().flush();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

int cli_fail(const CliArgs& args, const QString& text, int code, std::optional<CliJson> json)
{
    cli_err() << text << "\n";
    cli_err().flush();
    if (args.json) {
        if (!json)
            json = CliJson().add("errors", QJsonArray{text});
        cli_write(json->text());
    }
    return code;
}

int cli_usage_error(const CliArgs& args, const QString& text)
{
    return usageError(args, text, find_cli_command(args.command));
}

QSet<QString> cli_files_in(const QString& dir)
{
    const QStringList l = QDir(dir).entryList(QDir::Files);
    return QSet<QString>(l.begin(), l.end());
}

QStringList cli_new_files(const QString& dir, const QSet<QString>& before)
{
    QStringList added;
    for (const QString& n : cli_files_in(dir))
        if (!before.contains(n))
            added << n;
    added.sort();
    return added;
}

void use_application_configuration()
{
    try {
        core::prepare_app_folders();   // the window's folders (XDG on Linux)
    } catch (const core::UserError& e) {
        core::log_failure(lcApp(), "support folder", e);
    }
}

namespace {

// The exit code when the command line asked for the help (printed) or was wrong (said);
// nothing when the command is to run.
std::optional<int> helpOrFault(const CliCommand& c, const CliParse& p)
{
    if (p.help) {
        cli_out() << cli_command_help(c);
        cli_out().flush();
        return 0;
    }
    if (!p.ok())
        return usageError(p.args, p.error, &c);
    return std::nullopt;
}

}  // namespace

int run_cli_command(const QString& name, const QStringList& args, const CliBody& body)
{
    const CliCommand* c = find_cli_command(name);
    if (!c)
        return usageError(CliArgs(), QStringLiteral("Commande inconnue : ") + name, nullptr);
    const CliParse p = parse_cli_arguments(*c, args);
    if (const auto rc = helpOrFault(*c, p))
        return *rc;
    g_quiet = p.args.quiet;
    const int rc = body(p.args);
    cli_out().flush();
    cli_err().flush();
    return rc;
}

int run_cli(int argc, char** argv, const CliBodies& bodies)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    // Help and version: printed from the table, nothing written, no library started.
    if (args.isEmpty()) {
        cli_err() << cli_help();
        cli_err().flush();
        return 2;
    }
    const QString first = args.first();
    if (first == QLatin1String("--help") || first == QLatin1String("-h")) {
        cli_out() << cli_help();
        cli_out().flush();
        return 0;
    }
    if (first == QLatin1String("--version") || first == QLatin1String("-V")) {
        cli_out() << "Brievon " << core::brievon_version() << "\n";
        cli_out().flush();
        return 0;
    }
    const CliCommand* c = find_cli_command(first);
    if (!c) {
        CliArgs none;
        none.json = args.contains(QStringLiteral("--json"));
        usageError(none, QStringLiteral("Commande inconnue : ") + first, nullptr);
        cli_err() << "\n" << cli_help();
        cli_err().flush();
        return 2;
    }
    const CliParse p = parse_cli_arguments(*c, args.mid(1));
    if (const auto rc = helpOrFault(*c, p))
        return *rc;
    const auto body = bodies.find(c->name);
    if (body == bodies.end())
        return runInDocumentsProgram(argv, p.args);  // with the environment as it came

    // Credentials a scheduled run hands over, taken before anything can start a child.
    core::adopt_environment_credentials();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Brievon"));
    core::install_log_file();  // logs/brievon.log in the support folder, before anything logs
    mail::init_mail_library();
    ConsoleDialogs console;
    core::setDialogs(&console);
    struct Restore {
        ~Restore() { core::setDialogs(nullptr); }
    } restore;
    g_quiet = p.args.quiet;
    const int rc = body->second(p.args);
    cli_out().flush();
    cli_err().flush();
    return rc;
}

}  // namespace brv::app
