#pragma once
#include <QString>
#include <QStringList>

namespace brv::engines {

// Time LibreOffice gets for one document; tests shorten it.
int& officeTimeoutMs();   // 90 000 by default

// Total wall time spent waiting for soffice in this process, in milliseconds (benchmarks).
qint64 officeTimeSpentMs();

// The private LibreOffice profile folder of the program (under the support folder),
// shared by all its conversions and never by the user's own LibreOffice.
QString officeProfileDir();

// The soffice arguments for one conversion into outDir.
QStringList officeConvertArguments(const QString& outDir, const QString& source);

// Converts source with soffice into outDir (LibreOffice names the PDF after the source's
// stem). Waits at most officeTimeoutMs(); on expiry the whole process group is killed.
// Returns the PDF's path; throws core::UserError when LibreOffice does not start, runs
// out of time or produces no PDF.
QString officeConvertToPdf(const QString& soffice, const QString& source, const QString& outDir);

}  // namespace brv::engines
