#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace brv::test {

// A small PDF whose page i (from 1) shows the text "<label><i>" (e.g. "A1") in Helvetica.
QByteArray makeTextPdf(const QString& label, int pages);
// Text of a PDF as pdftotext reads it, one entry per page (form feeds split pages).
QStringList pdfPageTexts(const QString& path);
// Page count as pdfinfo reports it (-1 when it cannot read the file).
int pdfInfoPages(const QString& path);

}  // namespace brv::test
