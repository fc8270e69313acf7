#include "app_mail/cli.h"

#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>

#include "engines/tool_settings.h"
#include "mail/mail_library.h"

namespace brv::app {

namespace {

void printHelp(QTextStream& out)
{
    out << "Usage : brievon-cli COMMANDE [ARGUMENTS...]\n\n"
        << "Outils de Brievon en ligne de commande (aucune fenêtre).\n\n"
        << "Commandes :\n";
    for (const CliCommand& c : cli_commands())
        out << "  " << c.usage << "\n";
    out << "  --help                 affiche cette aide\n";
}

}  // namespace

int run_cli(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Brievon"));
    engines::init_image_library(argc > 0 ? argv[0] : nullptr);
    mail::init_mail_library();
    QTextStream out(stdout);
    QTextStream err(stderr);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h")) {
        printHelp(out);
        return args.isEmpty() ? 2 : 0;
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
