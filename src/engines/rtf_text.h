#pragma once
#include <QByteArray>
#include <QString>

namespace brv::engines {

// The text of an RTF document, line by line ("\n" for paragraphs, line breaks, table
// rows; "\t" for tabs and table cells). "\'hh" bytes are decoded in the code page the
// document declares ("\ansicpgN"), or the one of the current font's "\fcharsetN" / "\cpgN";
// "\uN" characters are read with their "\ucN" fallback skipped; the font, colour and
// style tables, the document information, pictures, objects' data, field instructions
// and every "\*" destination are left out; "\binN" data is skipped. Never throws: what
// it cannot read is left out.
QString rtf_to_text(const QByteArray& rtf);

}  // namespace brv::engines
