#pragma once
#include <QString>
#include <QStringList>

class QWidget;

namespace brv::toolbox {

// Joins the PDFs, in order, into destination: every page carried over unchanged. The
// result goes to a temporary file beside the destination and replaces it only once the
// merge has succeeded, so a failed merge, or a destination that is one of the sources,
// never destroys a file. Throws core::UserError with the failing file named.
void compile_pdfs(const QStringList& sources, const QString& destination);

// The "📎 Compilation PDF" window; each call opens another one. Returns the window.
QWidget* ouvrir_compilation_pdf();

}  // namespace brv::toolbox
