// What the fuzzed mail code calls in the layer below, reduced to the bare minimum.
#include <QLoggingCategory>
#include <exception>

#include "core/log_file.h"

namespace brv::core {
void log_failure(const QLoggingCategory& category, const char* context, const std::exception& e)
{
    qCWarning(category) << context << e.what();
}
}  // namespace brv::core
