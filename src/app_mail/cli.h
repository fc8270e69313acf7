#pragma once
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <functional>

namespace brv::app {

// A sub-command of brievon-cli: name, one-line usage, handler (arguments after the name).
struct CliCommand {
    QString name;
    QString usage;
    std::function<int(const QStringList& args)> run;
};

// Standard output and error of the sub-commands (UTF-8).
QTextStream& cli_out();
QTextStream& cli_err();

// Points the command at the application's configuration: the window's folders
// (core::prepare_app_folders: BRIEVON_BASE when set, else the XDG folders on Linux).
void use_application_configuration();

// The sub-commands; each subsystem adds its own in cli_commands.cpp.
std::vector<CliCommand> cli_commands();

// brievon-cli: never opens a window.
int run_cli(int argc, char** argv);

}  // namespace brv::app
