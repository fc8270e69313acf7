#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <map>
#include <string>
#include <vector>

namespace brv::test {

// A small PDF whose page i (from 1) shows the text "<label><i>" (e.g. "A1") in Helvetica.
QByteArray makeTextPdf(const QString& label, int pages);
// A one-page PDF holding a large noisy RGB image stored without compression (what
// compression makes much smaller).
QByteArray makeImagePdf(int w = 1600, int h = 1200);
// A one-page PDF carrying an electronic signature: an AcroForm field /FT /Sig whose value
// is a signature dictionary with its /ByteRange and /Contents (the bytes are not a real
// signature; what matters is that the file says it is signed).
QByteArray makeSignedPdf();
// Text of a PDF as pdftotext reads it, one entry per page (form feeds split pages).
QStringList pdfPageTexts(const QString& path);
// Page count as pdfinfo reports it (-1 when it cannot read the file).
int pdfInfoPages(const QString& path);

// Per page, the raw (still encoded) bytes of every image the page draws, by name.
std::vector<std::map<std::string, std::string>> pdfRawImages(const QString& path);
// Per page, the raw bytes of each of its content streams, in order.
std::vector<std::vector<std::string>> pdfRawContents(const QString& path);
// pdfimages -list without its object number columns (a copy numbers its objects anew).
QStringList pdfImageList(const QString& path);

}  // namespace brv::test
