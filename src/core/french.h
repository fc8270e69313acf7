#pragma once
#include <QDateTime>
#include <QLocale>
#include <QString>

class QAbstractProxyModel;
class QObject;

// French throughout: the numbers, sizes and dates the program formats itself, and Qt's
// own texts (standard buttons, the file chooser) in French whatever the system's language.
namespace brv::core {

// French (France), numbers without a group separator ("1024,5").
QLocale french_locale();

// A number with that many decimals: "4,9".
QString french_number(double value, int decimals);

// A size in bytes: "1023 o", "1,0 Ko", "4,9 Mo", "1,2 Go" (binary multiples, one decimal).
QString french_size(qint64 bytes);

// "21 décembre 2026 à 03:10": day without a leading zero, the month's French name with its
// accents, the year, "à", hour and minute; in the date's own time zone.
QString french_date_time(const QDateTime& dt);

// Loads Qt's French translations (qtbase_fr from Qt's translations folder, else from the
// packaged application's "translations" folder) into the application and makes the French
// locale the default one. Returns whether the translation was found. Call once, after the
// application object exists.
bool install_french_translations();

// A proxy for Qt's file chooser: its size, type and date columns in French (the chooser
// formats them in the system's locale, which may be English or "C"). Owned by parent.
QAbstractProxyModel* french_file_columns(QObject* parent);

}  // namespace brv::core
