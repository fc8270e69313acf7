#pragma once
#include <QString>

namespace brv::engines {

// Process-wide setup of the image library (HEIF/HEIC decoding, no warning for very
// large images). Call once at start-up, before other threads start.
void init_image_library(const char* argv0);

// Start-up settings of the document tools: PATH prefix, TESSDATA_PREFIX and the
// Tesseract command. packaged: running from the packaged application, whose Resources
// folder is given; its Frameworks/bin and tessdata are used when they exist.
void apply_startup_tool_settings(bool packaged, const QString& resourcesDir);

// The Tesseract command chosen at start-up: "tesseract" (found through PATH), the
// Windows install path when it exists, or the packaged one when present. OCR runs
// libtesseract in process; the command is kept for tools that start the program.
QString tesseract_command();

}  // namespace brv::engines
