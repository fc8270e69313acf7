#include "core/log_file.h"
#include "app/startup.h"
#include "app/window_command_line.h"

int main(int argc, char** argv)
{
    // --help, --version: printed without a window, nothing written.
    if (const auto rc = brv::app::brievon_command_line(argc, argv))
        return *rc;
    brv::core::install_log_file();   // logs/brievon.log in the support folder, before anything logs
    return brv::app::run_brievon(argc, argv);
}
