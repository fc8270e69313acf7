#pragma once
#include <QString>
#include <QStringList>
#include <exception>

#include "core/progress.h"

class QWidget;

namespace brv::toolbox {

// What compile_pdfs may do with a file already at the destination.
enum class ExistingDestination {
    Replace,  // the user confirmed it (save dialog, --replace): replaced by a rename
    Refuse,   // never replaced: the merge fails when the name is taken, even meanwhile
};

// Joins the PDFs, in order, into destination: every page carried over unchanged. The
// result goes to a temporary file beside the destination and takes its name only once
// the merge has succeeded, so a failed merge, or a destination that is one of the
// sources, never destroys a file; a link at the destination is replaced, never written
// through. With Replace, a destination that another writer changed while the sources
// were read is left alone and the merge fails (no result is lost silently).
// Throws core::UserError with the failing file named. With a progress, the sources
// joined are counted on it ("n / m") and a cancel request stops the merge before anything
// is published (CompilationCancelled).
void compile_pdfs(const QStringList& sources, const QString& destination,
                  ExistingDestination existing = ExistingDestination::Replace, core::JobProgress* progress = nullptr);

// A compilation stopped with "Annuler": nothing was written.
struct CompilationCancelled : std::exception {
    const char* what() const noexcept override { return "Compilation annulée"; }
};
inline const QString kCompilationCancelledText = QStringLiteral("Compilation annulée : aucun fichier n'a été écrit.");

// The "📎 Compilation PDF" window; each call opens another one. Returns the window.
QWidget* ouvrir_compilation_pdf();

}  // namespace brv::toolbox
