#include <QFile>

#include "app/cli.h"

// Build tool: writes the bash completion script of brievon-cli (from its command table) to
// the file named on the command line. The package installs the script.
int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    QFile f(QFile::decodeName(argv[1]));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    const QByteArray script = brv::app::bash_completion_script().toUtf8();
    return f.write(script) == script.size() && f.flush() ? 0 : 1;
}
