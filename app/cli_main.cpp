#include "app_mail/cli.h"
#include "app_mail/core/log_file.h"

int main(int argc, char** argv)
{
    brv::core::install_log_file();   // logs/brievon.log in the support folder, before anything logs
    return brv::app::run_cli(argc, argv);
}
