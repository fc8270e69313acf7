// Opening an attachment by a double click in the selection dialog leaves its tick as it was.
#include <QApplication>
#include <QCheckBox>
#include <QMouseEvent>
#include <gtest/gtest.h>

#include "filing/attachment_selection_dialog.h"
#include "mail/mail_record.h"
#include "support/fixtures.h"
#include "support/scripted_dialogs.h"

using namespace brv;

namespace {

class SelectionDoubleClickTest : public test::PrivateHomeTest {
protected:
    test::ScriptedDialogs dialogs_;
};

// A double click as the window system delivers it: press, release, double click, release.
void doubleClick(QWidget* w)
{
    const QPointF p(5, 5);
    for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                           QEvent::MouseButtonRelease}) {
        QMouseEvent e(t, p, w->mapToGlobal(p), Qt::LeftButton,
                      t == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
}

TEST_F(SelectionDoubleClickTest, OpensWithoutChangingTheTick)
{
    std::vector<mail::AttachmentRecord> atts(2);
    atts[0].filename = "plafond.jpg";
    atts[0].data = QByteArray("jpeg");
    atts[1].filename = "bail.pdf";
    atts[1].data = QByteArray("%PDF");
    filing::AttachmentSelectionDialog d(nullptr, atts, "m1");
    d.show();
    d.box(1)->setChecked(true);

    doubleClick(d.box(0));
    doubleClick(d.box(1));

    EXPECT_FALSE(d.box(0)->isChecked());
    EXPECT_TRUE(d.box(1)->isChecked());
    EXPECT_EQ(dialogs_.callsOf("open").size(), 2u);
    // A plain click still ticks.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), d.box(0)->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), d.box(0)->mapToGlobal(QPointF(5, 5)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(d.box(0), &press);
    QApplication::sendEvent(d.box(0), &release);
    EXPECT_TRUE(d.box(0)->isChecked());
}

}  // namespace
