#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include "core/app_state.h"
#include "core/dialogs.h"
#include "support/fixtures.h"

using namespace brv;
using brv::test::PrivateHomeTest;

namespace {

class ModalFocusTest : public PrivateHomeTest {};

TEST_F(ModalFocusTest, DialogStaysOpenAfterTheStayOnTopPeriod)
{
    QWidget root;
    root.show();
    core::appState().rootWindow = &root;
    QDialog dlg;
    core::_modal_focus(&dlg);
    EXPECT_EQ(dlg.parentWidget(), &root);
    EXPECT_TRUE(dlg.windowFlags() & Qt::WindowStaysOnTopHint);
    bool stillOpenAfter300 = false;
    QTimer::singleShot(300, &dlg, [&] {
        stillOpenAfter300 = dlg.isVisible();
        dlg.accept();
    });
    EXPECT_EQ(dlg.exec(), QDialog::Accepted);
    EXPECT_TRUE(stillOpenAfter300);
    EXPECT_FALSE(dlg.windowHandle()->flags() & Qt::WindowStaysOnTopHint);
}

TEST_F(ModalFocusTest, ParentRuleFollowsTheToolboxWindow)
{
    QWidget root, toolbox, preferred;
    core::appState().rootWindow = &root;
    EXPECT_EQ(core::_ui_dialog_parent(), &root);
    core::appState().toolboxWindow = &toolbox;
    toolbox.show();
    EXPECT_EQ(core::_ui_dialog_parent(), &toolbox);
    EXPECT_EQ(core::_ui_dialog_parent(&preferred), &preferred);
    toolbox.close();
    EXPECT_EQ(core::_ui_dialog_parent(), &root);
}

TEST(SaveChooser, DefaultSuffixComesFromTheFirstFilter)
{
    EXPECT_EQ(core::defaultSuffixOf("PDF (*.pdf)"), "pdf");
    EXPECT_EQ(core::defaultSuffixOf("Texte (*.txt);;Tous les fichiers (*.*)"), "txt");
    EXPECT_EQ(core::defaultSuffixOf("Tous les fichiers (*)"), "");
    EXPECT_EQ(core::defaultSuffixOf(""), "");
}

}  // namespace
