#pragma once
#include <optional>

namespace brv::app {

// brievon --help and brievon --version (-h, -V): the text is printed on stdout and the exit
// code returned, before any window, library or file (log, support folder) exists. Nothing
// for any other command line: the window starts (Qt reads its own options, -platform...).
std::optional<int> brievon_command_line(int argc, char** argv);

}  // namespace brv::app
