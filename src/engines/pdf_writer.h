#pragma once
#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "core/errors.h"
#include "engines/pdf_fonts.h"

namespace brv::engines {

// A failure of the PDF writer: a French text, and libharu's error code in the details.
class PdfWriterError : public core::UserError {
public:
    using core::UserError::UserError;
    explicit PdfWriterError(const std::string& text) : core::UserError(QString::fromStdString(text)) {}
};

// A small PDF writer over libharu: pages, lines of Unicode text at given positions,
// text measurement, image pages. Coordinates in points, origin bottom left.
//
// Text is drawn with the faces of pdf_fonts.h, embedded as TrueType subsets: Liberation
// Sans (Helvetica's widths) first, then, character by character, the fallback faces for
// what it lacks; a character no installed face has is drawn as the replacement sign
// U+FFFD (logged once per character) while the PDF's text layer keeps the character
// itself, so that copying or pdftotext gives back what was written. Characters beyond
// U+FFFF (emoji) are drawn as their outlines, with the character in the text layer.
//
// The text API (stable; others build on it):
//   PdfWriter pdf;                                  // a document with the fonts (throws the French
//                                                   // font error when none is installed)
//   pdf.addPage();                                  // A4 portrait, or addPage(w, h)
//   pdf.setFont(FontWeight::Regular, 12);           // or FontWeight::Bold
//   double w = pdf.textWidth(text);                 // points, current weight and size
//   double w2 = pdf.textWidth(text, FontWeight::Bold, 14);
//   pdf.drawText(x, y, text);                       // one line, baseline at (x, y); returns
//                                                   // the advance drawn, in points
//   pdf.saveToFile(path) or pdf.toBytes();
// Texts are QStrings (UTF-16 inside; callers holding UTF-8 use QString::fromUtf8).
// One object per thread; all methods throw PdfWriterError on a libharu failure.
class PdfWriter {
public:
    static constexpr double kA4Width = 595.28;
    static constexpr double kA4Height = 841.89;
    static constexpr double kCm = 72.0 / 2.54;  // 28.346 points

    PdfWriter();
    ~PdfWriter();
    PdfWriter(const PdfWriter&) = delete;
    PdfWriter& operator=(const PdfWriter&) = delete;

    // Starts a new page (A4 portrait by default); it becomes the current page and gets
    // the current font.
    void addPage(double width = kA4Width, double height = kA4Height);
    int pageCount() const;
    double pageWidth() const;
    double pageHeight() const;

    // The weight and size of the text drawn and measured from now on.
    void setFont(FontWeight weight, double size);
    void setFont(double size) { setFont(FontWeight::Regular, size); }
    // By the name of the Helvetica face the layout was designed with: "Helvetica-Bold"
    // (any name ending in "Bold") sets the bold weight, any other name the regular one.
    void setFont(const QString& fontName, double size);
    FontWeight fontWeight() const;
    double fontSize() const;

    // Draws one line of text with its baseline starting at (x, y), current weight and size;
    // returns its width in points (the same as textWidth). Line breaks are not honoured:
    // callers split lines first.
    double drawText(double x, double y, const QString& text);
    // Width of text in points with the current weight and size.
    double textWidth(const QString& text) const;
    // Width with a given weight and size (does not change the current font).
    double textWidth(const QString& text, FontWeight weight, double size) const;

    // Adds a page of the given size filled by an image (JPEG or PNG bytes, detected from
    // the signature); the image is stretched to the whole page.
    void addImagePage(const QByteArray& imageBytes, double width, double height);
    // Draws an image (JPEG or PNG bytes) on the current page in the box (x, y, w, h).
    void drawImage(const QByteArray& imageBytes, double x, double y, double w, double h);

    // Vector drawing on the current page. The colour (RGB, 0 to 1) applies to the text,
    // lines and frames drawn afterwards on every page; black at first.
    void setColor(double r, double g, double b);
    // A rectangle's frame of lineWidth; filled with white first when opaque.
    void drawFrame(double x, double y, double w, double h, double lineWidth, bool opaque);
    void drawLine(double x1, double y1, double x2, double y2, double lineWidth);

    // The finished document. A document without pages gets one empty page first.
    QByteArray toBytes();
    // Writes the document to path (beside it, then renamed into place; callers pick unique names).
    void saveToFile(const QString& path);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Builds a document with build(pdf) and writes it to path, creating its folder first.
// A UserError from build or the write passes through; any other failure becomes
// "PDF impossible à écrire : <file name>" with the library's text in the details.
void writePdfFile(const QString& path, const std::function<void(PdfWriter&)>& build);

}  // namespace brv::engines
