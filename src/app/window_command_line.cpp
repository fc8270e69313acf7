#include "app/window_command_line.h"

#include <QString>
#include <cstdio>

#include "core/version.h"

namespace brv::app {

std::optional<int> brievon_command_line(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == QLatin1String("--"))
            break;
        if (a == QLatin1String("--version") || a == QLatin1String("-V")) {
            std::fputs(("Brievon " + core::brievon_version() + "\n").toUtf8().constData(), stdout);
            return 0;
        }
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            std::fputs("Usage : brievon [OPTIONS]\n\n"
                       "Ouvre la fenêtre de Brievon : les mails de la boîte configurée, le rangement des\n"
                       "pièces jointes dans les dossiers du cabinet et la boîte à outils (OCR, PDF).\n\n"
                       "Options :\n"
                       "  -h, --help      affiche cette aide\n"
                       "  -V, --version   affiche la version\n"
                       "Les options de Qt (-platform, -style…) sont acceptées.\n\n"
                       "Sans fenêtre : brievon-cli --help ; manuel : man brievon\n",
                       stdout);
            return 0;
        }
    }
    return std::nullopt;
}

}  // namespace brv::app
