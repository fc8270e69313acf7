#pragma once
// qpdf helpers shared by the engines' PDF code. qpdf is linked privately into the
// engines: only engines sources include this header.
#include <QByteArray>
#include <QString>
#include <memory>
#include <string>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

namespace brv::engines::qpdf_util {

// Opens the PDF at path and walks its page tree; the attributes a page inherits from the
// page tree (resources, boxes, rotation) are pushed down to the page, so that a page can
// be changed on its own. Throws core::UserError with a French text naming the file:
//   "Le fichier PDF « x.pdf » est introuvable ou illisible."
//   "Le PDF « x.pdf » est protégé par un mot de passe."
//   "Le PDF « x.pdf » est endommagé ou n'est pas un PDF valide."
std::unique_ptr<QPDF> open(const QString& path);

// The same French text for a failure of qpdf while reading the file at path.
[[noreturn]] void throwReadError(const QString& path, const std::exception& e);

// A page as a viewer shows it: the crop box (normalised, in page units), the page's
// rotation (0, 90, 180 or 270, clockwise) and the size of the shown page (width and
// height swapped for a quarter turn).
struct ShownPage {
    QPDFObjectHandle::Rectangle box;
    int rotation = 0;
    double width = 0, height = 0;
};
ShownPage shownPage(QPDFPageObjectHelper& page);

// Draws the form XObject form (of pdf; copy a foreign one first) above the page's
// unchanged content: the content streams stay as they are, wrapped in their own graphics
// state (q ... Q), and the form is placed over the crop box upright as the page is shown
// (its /Rotate undone), filling it. The page gets its own resources dictionary (a shallow
// copy), so a dictionary shared with other pages is left alone. prefix names the resource
// ("/BrvOcr" gives /BrvOcr1, ...).
void overlayForm(QPDF& pdf, QPDFPageObjectHelper& page, QPDFObjectHandle form, const std::string& prefix);

// The PDF with its document information's title and author set (Unicode text strings;
// an empty one is left out). Throws core::UserError when the PDF cannot be read.
QByteArray withInfo(const QByteArray& pdf, const QString& title, const QString& author = {});

}  // namespace brv::engines::qpdf_util
