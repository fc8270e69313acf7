#pragma once
#include <QString>

namespace brv::mail {

// Turns a mail body (plain text or HTML source) into clean plain text: style and script
// blocks, comments and tags removed, character references decoded, style-sheet residue
// lines dropped, blanks collapsed, at most one blank line in a row, trimmed.
QString nettoyer_texte(const QString& body);

// Decodes HTML character references (named, decimal, hexadecimal) by the HTML5 rules.
QString decode_html_references(const QString& text);

}  // namespace brv::mail
