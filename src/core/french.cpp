#include "core/french.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLibraryInfo>
#include <QTranslator>

#include "core/log.h"
#include "core/paths.h"

namespace brv::core {

QLocale french_locale()
{
    QLocale l(QLocale::French, QLocale::France);
    l.setNumberOptions(QLocale::OmitGroupSeparator);
    return l;
}

QString french_number(double value, int decimals) { return french_locale().toString(value, 'f', decimals); }

QString french_size(qint64 bytes)
{
    constexpr double kKo = 1024.0, kMo = kKo * 1024.0, kGo = kMo * 1024.0;
    const double b = double(bytes);
    if (bytes < 1024)
        return QStringLiteral("%1 o").arg(bytes);
    if (b < kMo)
        return french_number(b / kKo, 1) + QStringLiteral(" Ko");
    if (b < kGo)
        return french_number(b / kMo, 1) + QStringLiteral(" Mo");
    return french_number(b / kGo, 1) + QStringLiteral(" Go");
}

QString french_date_time(const QDateTime& dt)
{
    static const char* const months[] = {"janvier", "février", "mars",      "avril",   "mai",      "juin",
                                         "juillet", "août",    "septembre", "octobre", "novembre", "décembre"};
    const QDate d = dt.date();
    return QStringLiteral("%1 %2 %3 à %4")
        .arg(d.day())
        .arg(QString::fromUtf8(months[d.month() - 1]))
        .arg(d.year(), 4, 10, QLatin1Char('0'))
        .arg(dt.time().toString(QStringLiteral("HH:mm")));
}

bool install_french_translations()
{
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    auto* app = QCoreApplication::instance();
    if (!app)
        return false;
    // Kept for the life of the application.
    static QTranslator* qtFrench = nullptr;
    if (qtFrench)
        return true;
    auto* t = new QTranslator(app);
    const QString packaged = packaged_resources_dir();
    QStringList dirs{QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
    if (!packaged.isEmpty())
        dirs << QDir(packaged).filePath(QStringLiteral("translations"));
    for (const QString& dir : dirs) {
        if (t->load(QStringLiteral("qtbase_fr"), dir)) {
            QCoreApplication::installTranslator(t);
            qtFrench = t;
            return true;
        }
    }
    qCWarning(lcCore) << "Qt's French translation (qtbase_fr.qm) not found in" << dirs;
    delete t;
    return false;
}

namespace {

// The file chooser's model is a QFileSystemModel: 0 name, 1 size, 2 type, 3 date.
class FrenchFileColumns : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role == Qt::DisplayRole && index.column() >= 1 && index.column() <= 3) {
            if (auto* fs = qobject_cast<QFileSystemModel*>(sourceModel())) {
                const QModelIndex src = mapToSource(index);
                const QFileInfo info = fs->fileInfo(src);
                switch (index.column()) {
                case 1:
                    return info.isDir() ? QString() : french_size(info.size());
                case 2:
                    if (info.isDir())
                        return QStringLiteral("Dossier");
                    if (info.isSymLink())
                        return QStringLiteral("Raccourci");
                    return info.suffix().isEmpty() ? QStringLiteral("Fichier")
                                                   : QStringLiteral("Fichier %1").arg(info.suffix().toUpper());
                case 3:
                    return french_locale().toString(info.lastModified(), QLocale::ShortFormat);
                }
            }
        }
        return QIdentityProxyModel::data(index, role);
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        if (o == Qt::Horizontal && role == Qt::DisplayRole) {
            switch (section) {
            case 0: return QStringLiteral("Nom");
            case 1: return QStringLiteral("Taille");
            case 2: return QStringLiteral("Type");
            case 3: return QStringLiteral("Date de modification");
            }
        }
        return QIdentityProxyModel::headerData(section, o, role);
    }
};

}  // namespace

QAbstractProxyModel* french_file_columns(QObject* parent) { return new FrenchFileColumns(parent); }

}  // namespace brv::core
