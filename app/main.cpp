#include "app_mail/startup.h"

int main(int argc, char** argv) { return brv::app::run_brievon(argc, argv); }
