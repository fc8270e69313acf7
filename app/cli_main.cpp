#include "app/cli.h"

// brievon-cli: the commands that touch no document run here; the others are handed to the
// document program. --help and --version write nothing.
int main(int argc, char** argv)
{
    return brv::app::run_cli(argc, argv, brv::app::light_cli_bodies());
}
