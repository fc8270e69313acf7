// The bodies of the document program (brievon-cli-documents): every command of the table.
#include "app/cli.h"
#include "core/files.h"
#include "engines/tool_settings.h"

namespace brv::app {

// Each topic registers its bodies in its own cli_<topic>.cpp.
void add_toolbox_cli_bodies(CliBodies& bodies);
void add_ocr_cli_bodies(CliBodies& bodies);
void add_file_cli_bodies(CliBodies& bodies);
void add_pieces_cli_bodies(CliBodies& bodies);

CliBodies document_cli_bodies()
{
    CliBodies bodies = light_cli_bodies();
    add_toolbox_cli_bodies(bodies);
    add_ocr_cli_bodies(bodies);
    add_file_cli_bodies(bodies);
    add_pieces_cli_bodies(bodies);
    // The image library (HEIF/HEIC decoding) before any document is opened; the work folders
    // that a killed run left behind are removed first.
    for (auto& [name, body] : bodies)
        body = [body = body](const CliArgs& args) {
            engines::init_image_library(nullptr);
            core::removeStaleTempFolders();
            return body(args);
        };
    return bodies;
}

}  // namespace brv::app
