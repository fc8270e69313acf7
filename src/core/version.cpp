#include "core/version.h"

#ifndef BRIEVON_VERSION
#error "BRIEVON_VERSION is set by the build from the project version"
#endif

namespace brv::core {

QString brievon_version() { return QStringLiteral(BRIEVON_VERSION); }

}  // namespace brv::core
