#include "app_mail/cli.h"

int main(int argc, char** argv) { return brv::app::run_cli(argc, argv); }
