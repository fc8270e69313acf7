#pragma once
#include <QString>

namespace brv::mail::mime {

// HTML to text (scripts/styles, br, </p>, </div>, </li>, tags, entities,
// white-space runs, newline runs, trim).
QString _html_to_text(const QString& html);
// Character references (named and numeric) → characters.
QString htmlUnescape(const QString& s);

}  // namespace brv::mail::mime
