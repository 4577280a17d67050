#include "kestrune/app/dialogs/CServicesShutdownDlg.h"
#include "platform/ui/testing/QtTestApp.h"

#include <QDialog>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include <thread>

namespace kestrune {
namespace {

using namespace ui::testing;

class ShutdownDialogTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureQtApplication(); }
    void TearDown() override { ProcessGuiEvents(); }
};

TEST_F(ShutdownDialogTest, CountsTheIdleSecondsUntilTheWaitingCallerEndsIt) {
    auto dialog = ShowServicesShutdownDialog();
    ASSERT_TRUE(dialog);
    ASSERT_NE(dialog->Window(), nullptr);
    EXPECT_TRUE(dialog->Window()->isVisible());
    EXPECT_EQ(dialog->Window()->windowTitle(), "Kestrune");
    EXPECT_FALSE(dialog->IsCancelled());

    // The wait runs on another thread; positions reach the bar.
    std::thread waiter([&] {
        dialog->SetRange(1, 10);
        dialog->SetPos(4);
    });
    waiter.join();
    ProcessGuiEvents();
    EXPECT_EQ(dialog->ProgressBar()->minimum(), 1);
    EXPECT_EQ(dialog->ProgressBar()->maximum(), 10);
    EXPECT_EQ(dialog->ProgressBar()->value(), 4);

    std::thread([&] {
        if (!dialog->IsCancelled())
            dialog->EndDialog(1);
    }).join();
    ProcessGuiEvents();
    EXPECT_EQ(dialog->Window(), nullptr);
    EXPECT_EQ(dialog->EndCode(), 1);
    EXPECT_FALSE(dialog->IsCancelled());
}

// "Close" ends the wait at once; the caller sees the flag and does not end
// the dialog again; later positions go nowhere.
TEST_F(ShutdownDialogTest, CloseEndsTheWaitAtOnce) {
    auto dialog = ShowServicesShutdownDialog();
    ASSERT_TRUE(dialog);
    dialog->Window()->findChild<QPushButton*>()->click();
    EXPECT_TRUE(dialog->IsCancelled());
    EXPECT_EQ(dialog->EndCode(), CServicesShutdownDlg::IDC_CLOSE);
    ProcessGuiEvents();
    EXPECT_EQ(dialog->Window(), nullptr);
    dialog->SetPos(5); // nothing to show it on; must not fail
    ProcessGuiEvents();
}

TEST_F(ShutdownDialogTest, TheCloseBoxCountsAsClose) {
    auto dialog = ShowServicesShutdownDialog();
    ASSERT_TRUE(dialog);
    dialog->Window()->close();
    EXPECT_TRUE(dialog->IsCancelled());
}

// Asked for from another thread, the dialog is made on the GUI thread; until
// it is up the counter reports itself cancelled.
TEST_F(ShutdownDialogTest, MadeFromAnotherThreadReportsCancelledUntilItIsUp) {
    std::shared_ptr<CServicesShutdownDlg> dialog;
    std::thread([&] { dialog = ShowServicesShutdownDialog(); }).join();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->IsCancelled());
    ProcessGuiEvents();
    EXPECT_FALSE(dialog->IsCancelled());
    dialog->EndDialog(1);
    ProcessGuiEvents();
    EXPECT_EQ(dialog->Window(), nullptr);
}

} // namespace
} // namespace kestrune
