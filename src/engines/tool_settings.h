#pragma once
#include <QString>

namespace brv::engines {

// Process-wide setup of the image library (HEIF/HEIC decoding, no warning for very
// large images). Call once at start-up, before other threads start.
void init_image_library(const char* argv0);

// Start-up settings of the document tools: PATH prefix and TESSDATA_PREFIX.
// packaged: running from the packaged application, whose Resources folder is given.
void apply_startup_tool_settings(bool packaged, const QString& resourcesDir);

}  // namespace brv::engines
