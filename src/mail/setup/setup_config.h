#pragma once
#include <QJsonObject>

namespace brv::mail::setup {

// Writes the whole configuration object (two-space indentation; escaped: non-ASCII as
// \u escapes). Throws core::UserError when the file cannot be written, for the dialogs
// that report that failure.
void write_config_or_throw(const QJsonObject& cfg, bool escaped);

}  // namespace brv::mail::setup
