#pragma once
#include <QString>

namespace brv::mail {

// Turns a mail body (plain text or HTML source) into clean plain text. An HTML body
// (looks_like_html) loses its style and script blocks, comments and tags; a plain-text
// body keeps every "<" and ">" (an address "<jean.martin@client.fr>", "loyer < 900 EUR").
// Both: character references decoded, style-sheet leftover lines dropped, blanks
// collapsed, at most one blank line in a row, trimmed.
QString nettoyer_texte(const QString& body);
// The same for a text known to be HTML (an .html file).
QString nettoyer_html(const QString& html);
// Whether a body holds real HTML markup: a tag of an HTML element (<p>, </div>, <br/>,
// <o:p>...), a doctype or a comment. A "<" in prose or around an address is none.
bool looks_like_html(const QString& body);

// Whether a line is a style-sheet leftover that the cleaning drops: it holds a brace,
// or it is made only of CSS declarations ("font-family: Arial; color: #333;") with ASCII
// property names. French lines such as "Audience : 12 mars 2026 à 14:30" are text.
bool is_style_sheet_residue(const QString& line);

// Decodes HTML character references (named, decimal, hexadecimal) by the HTML5 rules.
QString decode_html_references(const QString& text);

}  // namespace brv::mail
