#include "app_mail/cli.h"

namespace brv::app {

std::vector<CliCommand> cli_commands()
{
    std::vector<CliCommand> cmds;
    return cmds;
}

}  // namespace brv::app
