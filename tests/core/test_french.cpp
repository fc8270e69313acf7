// French throughout: Qt's own texts, the file chooser's columns, numbers, sizes and dates.
#include <QAbstractProxyModel>
#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QTimer>
#include <QTimeZone>
#include <QTreeView>
#include <gtest/gtest.h>

#include "core/dialogs.h"
#include "core/french.h"
#include "support/fixtures.h"

using namespace brv;

namespace {

class FrenchTest : public test::PrivateHomeTest {};

TEST_F(FrenchTest, NumbersSizesAndDates)
{
    EXPECT_EQ(core::french_number(4.9, 1), "4,9");
    EXPECT_EQ(core::french_number(12345.25, 2), "12345,25");
    struct Case { qint64 n; const char* text; } sizes[] = {
        {0, "0 o"}, {1023, "1023 o"}, {1024, "1,0 Ko"}, {5 * 1024 * 1024 - 100 * 1024, "4,9 Mo"},
        {qint64(3) << 30, "3,0 Go"},
    };
    for (const auto& c : sizes)
        EXPECT_EQ(core::french_size(c.n), QString::fromUtf8(c.text)) << c.n;
    const QDateTime d(QDate(2026, 12, 21), QTime(3, 10), QTimeZone(3600));
    EXPECT_EQ(core::french_date_time(d), "21 décembre 2026 à 03:10");
    EXPECT_EQ(core::french_date_time(QDateTime(QDate(2026, 8, 1), QTime(23, 5), QTimeZone(-7 * 3600))),
              "1 août 2026 à 23:05");   // the date's own zone
    EXPECT_EQ(core::french_date_time(QDateTime(QDate(2027, 2, 3), QTime(0, 0), QTimeZone::utc())),
              "3 février 2027 à 00:00");
}

TEST_F(FrenchTest, QtTextsAndTheFileChooserAreFrench)
{
    ASSERT_TRUE(core::install_french_translations()) << "qt6-translations-l10n is missing";
    EXPECT_EQ(QLocale().language(), QLocale::French);
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Annuler");
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), "Voir dans :");

    // The chooser on a folder with a 5000-byte file: size, type, date and headers in French,
    // the date column as wide as its header.
    writeFile(home() + "/note.pdf", QByteArray(5000, 'x'));
    QString size, type, date, header;
    int dateWidth = 0, headerWidth = 0;
    QTimer::singleShot(0, [&] {
        auto* fd = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(fd, nullptr);
        auto* view = fd->findChild<QTreeView*>("treeView");
        ASSERT_NE(view, nullptr);
        auto* model = view->model();
        QElapsedTimer t;
        t.start();
        for (QModelIndex i; t.elapsed() < 5000; QCoreApplication::processEvents(QEventLoop::AllEvents, 20)) {
            for (int r = 0; r < model->rowCount(view->rootIndex()); ++r) {
                const QModelIndex name = model->index(r, 0, view->rootIndex());
                if (name.data().toString() == "note.pdf")
                    i = name;
            }
            if (i.isValid()) {
                size = i.siblingAtColumn(1).data().toString();
                type = i.siblingAtColumn(2).data().toString();
                date = i.siblingAtColumn(3).data().toString();
                break;
            }
        }
        header = model->headerData(3, Qt::Horizontal).toString();
        view->header()->resizeSections(QHeaderView::ResizeToContents);
        dateWidth = view->header()->sectionSize(3);
        headerWidth = view->header()->fontMetrics().horizontalAdvance(header);
        fd->reject();
    });
    EXPECT_EQ(core::dialogs().chooseFile(nullptr, "Choisir", home(), "PDF (*.pdf)"), QString());
    EXPECT_EQ(size, "4,9 Ko");
    EXPECT_EQ(type, "Fichier PDF");
    EXPECT_EQ(header, "Date de modification");
    EXPECT_EQ(date, QLocale(QLocale::French, QLocale::France).toString(QFileInfo(home() + "/note.pdf").lastModified(),
                                                                          QLocale::ShortFormat));
    EXPECT_GE(dateWidth, headerWidth);
}

}  // namespace
