#pragma once
#include <QByteArray>
#include <QString>

// The one RTF reader: the text of .rtf files that are typeset into PDFs, and of the
// rich-text bodies of Outlook's winmail.dat.

namespace brv::core {

// What the reader gives back for an HTML body that Outlook carries inside RTF ("\fromhtml").
enum class RtfHtml {
    AsRtf,    // the document read as any RTF: the text an RTF reader shows
    Source,   // the HTML source it carries (RtfText::html is then true)
};

struct RtfText {
    QString text;        // the document's text, or its HTML source when html is true
    bool html = false;   // the document carries HTML ("\fromhtml") and text is that HTML
};

// The text of an RTF document, line by line ("\n" for paragraphs, line breaks and table
// rows; "\t" for tabs and table cells). "\'hh" bytes are decoded in the code page of the
// current font ("\fcharsetN", "\cpgN" in the font table; "\deffN" when none is set), else
// the one the document declares ("\ansicpgN", "\mac", "\pc", "\pca"; windows-1252 by
// default); "\uN" characters are read with their "\ucN" fallback skipped. The font, colour,
// style and list tables, the document information, headers and footers, pictures, objects'
// data (their shown result is kept), field instructions, bookmarks and every "\*" destination
// are left out; "\binN" data is skipped. Groups nest as deep as the input likes: those
// past a thousand levels share one state, which ends when they close. Never throws: what it
// cannot read is left out.
//
// With RtfHtml::Source and a "\fromhtml" document, the text is the HTML source instead:
// its "\*\htmltag" groups and the text outside "\htmlrtf" regions, in the same code pages.
RtfText read_rtf(const QByteArray& rtf, RtfHtml html);

// read_rtf(rtf, RtfHtml::AsRtf).text
QString rtf_to_text(const QByteArray& rtf);

}  // namespace brv::core
