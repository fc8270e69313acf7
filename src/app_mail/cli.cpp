#include "app_mail/cli.h"

#include <QCoreApplication>
#include <QDir>
#include <QTextStream>
#include <cstdio>

#include "app_mail/core/app_folders.h"
#include "app_mail/core/dialogs.h"
#include "app_mail/core/errors.h"
#include "app_mail/log.h"
#include "app_mail/core/files.h"
#include "app_mail/core/paths.h"
#include "app_mail/core/version.h"
#include "engines/tool_settings.h"
#include "mail/mail_library.h"

namespace brv::app {

namespace {

// Without a window, messages go to the error stream and questions are declined.
class ConsoleDialogs final : public core::Dialogs {
public:
    explicit ConsoleDialogs(core::Dialogs& desktop) : desktop_(desktop) {}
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
    bool openUrl(const QUrl& url) override { return desktop_.openUrl(url); }
    bool openFileWithDefaultApp(const QString& path) override { return desktop_.openFileWithDefaultApp(path); }

private:
    static void print(const QString& t, const QString& x)
    {
        QTextStream e(stderr);
        e << t << " : " << x << "\n";
    }
    static bool decline(const QString& t, const QString& x)
    {
        print(t, x + QStringLiteral(" [réponse : non]"));
        return false;
    }
    core::Dialogs& desktop_;
};

void printHelp(QTextStream& out)
{
    out << "Usage : brievon-cli COMMANDE [ARGUMENTS...]\n\n"
        << "Outils de Brievon en ligne de commande (aucune fenêtre).\n\n"
        << "Commandes :\n";
    for (const CliCommand& c : cli_commands())
        out << "  " << c.usage << "\n";
    out << "  --version              affiche la version\n"
        << "  --help                 affiche cette aide\n";
}

}  // namespace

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

void use_application_configuration()
{
    try {
        core::prepare_app_folders();   // the window's folders (XDG on Linux)
    } catch (const core::UserError& e) {
        core::log_failure(lcApp(), "support folder", e);
    }
}

int run_cli(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Brievon"));
    engines::init_image_library(argc > 0 ? argv[0] : nullptr);
    mail::init_mail_library();
    core::removeStaleTempFolders();  // work folders that a killed run left behind
    ConsoleDialogs console(core::dialogs());
    core::setDialogs(&console);
    struct Restore {
        ~Restore() { core::setDialogs(nullptr); }
    } restore;
    QTextStream out(stdout);
    QTextStream err(stderr);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h")) {
        printHelp(out);
        return args.isEmpty() ? 2 : 0;
    }
    if (args.first() == QLatin1String("--version") || args.first() == QLatin1String("-V")) {
        out << "Brievon " << core::brievon_version() << "\n";
        return 0;
    }
    const QString name = args.takeFirst();
    for (const CliCommand& c : cli_commands()) {
        if (c.name == name)
            return c.run(args);
    }
    err << "Commande inconnue : " << name << "\n";
    printHelp(err);
    return 2;
}

}  // namespace brv::app
