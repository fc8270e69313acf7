#pragma once
#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "app_mail/core/errors.h"

namespace brv::engines {

// A failure of the PDF writer: a French text, and libharu's error code in the details.
class PdfWriterError : public core::UserError {
public:
    using core::UserError::UserError;
    explicit PdfWriterError(const std::string& text) : core::UserError(QString::fromStdString(text)) {}
};

// Text in the WinAnsi (CP1252) byte encoding of the standard PDF fonts: every character
// CP1252 has becomes its byte, everything else "?". NUL characters are dropped.
QByteArray toWinAnsi(const QString& text);

// A small PDF writer over libharu: pages, lines of standard-font text at given
// positions, text measurement, image pages. Coordinates in points, origin bottom left.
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

    // One of the 14 standard fonts ("Helvetica", "Helvetica-Bold", "Helvetica-Oblique",
    // "Helvetica-BoldOblique", "Times-Roman", "Courier"...) with WinAnsiEncoding, at a size.
    // Applies to the current page and the pages added later.
    void setFont(const QString& fontName, double size);
    void setFont(double size) { setFont(QStringLiteral("Helvetica"), size); }
    QString fontName() const;
    double fontSize() const;

    // Draws one line of text with its baseline starting at (x, y), current font and size.
    void drawText(double x, double y, const QString& text);
    // Width of text in points with the current font and size (the WinAnsi form is measured).
    double textWidth(const QString& text) const;
    // Width with a given font and size (does not change the current font).
    double textWidth(const QString& text, const QString& fontName, double size) const;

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

    // Sets the document's title and author (optional).
    void setInfo(const QString& title, const QString& author = {});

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
