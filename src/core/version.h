#pragma once
#include <QString>

namespace brv::core {

// The program's version, as set once in the top-level CMakeLists (project VERSION).
QString brievon_version();

}  // namespace brv::core
