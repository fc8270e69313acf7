#pragma once
#include <QString>

namespace brv::mail::mime {

// MIME type (any case) → usual extension with dot (".jpg" for image/jpeg); empty when unknown.
QString extensionForMimeType(const QString& mimeType);

}  // namespace brv::mail::mime
