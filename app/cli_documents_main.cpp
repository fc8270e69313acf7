#include "app/cli.h"

// brievon-cli-documents: every command of brievon-cli, with the image, PDF and OCR
// libraries; brievon-cli hands it the command lines of the commands that touch documents.
int main(int argc, char** argv)
{
    return brv::app::run_cli(argc, argv, brv::app::document_cli_bodies());
}
