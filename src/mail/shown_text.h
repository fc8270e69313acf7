#pragma once
#include <QString>

namespace brv::mail {

// What a message says of itself (display names, subjects, attachment names) as the program
// shows and files it: bidirectional controls (U+202A–U+202E, U+2066–U+2069, U+200E/F,
// U+061C) and every other invisible format character (Unicode category Cf: zero-width
// spaces and joiners, soft hyphen, byte order mark, tags…) removed, line and paragraph
// separators (U+2028, U+2029) turned into spaces. "Facture_2026\u202Efdp.exe" shows as
// "Facture_2026fdp.exe", never as "Facture_2026exe.pdf".
QString shown_text(const QString& text);

// Whether shown_text would change the text.
bool has_hidden_characters(const QString& text);

// "⚠️ adresse réelle : <address>" when the sender text shown to the user (display name and
// address, as the record's from) names an address other than the real one, in any case
// and in full-width or other compatibility forms; empty otherwise. With an empty address
// any address in the text is foreign: "⚠️ adresse réelle : (aucune)".
QString sender_address_marker(const QString& shownFrom, const QString& address);

}  // namespace brv::mail
