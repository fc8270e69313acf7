#include "app_mail/cli.h"
#include "app_mail/cli_mails.h"

namespace brv::app {

// Each sub-command lives in its own cli_<topic>.cpp.
void add_toolbox_cli_commands(std::vector<CliCommand>& cmds);
void add_ocr_cli_commands(std::vector<CliCommand>& cmds);
void add_file_cli_commands(std::vector<CliCommand>& cmds);
void add_pieces_cli_commands(std::vector<CliCommand>& cmds);

std::vector<CliCommand> cli_commands()
{
    std::vector<CliCommand> cmds;
    cmds.push_back(mails_cli_command());
    add_toolbox_cli_commands(cmds);
    add_ocr_cli_commands(cmds);
    add_file_cli_commands(cmds);
    add_pieces_cli_commands(cmds);
    return cmds;
}

}  // namespace brv::app
