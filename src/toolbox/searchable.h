#pragma once

namespace brv::toolbox {

// The "🔍 PDF cherchable" tool: asks for a PDF, writes its searchable copy beside it
// ("<stem>_CHERCHABLE.pdf", numbered when taken) with a page-by-page progress dialog,
// then tells where it is (title "PDF cherchable").
void pdf_cherchable();

}  // namespace brv::toolbox
